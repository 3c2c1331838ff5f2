# Build flags shared by every target of the project.
#
#   qorv_target(<target>)          warnings (+ sanitizers when QORV_SANITIZE is on; + the
#                                  fuzzer's coverage when QORV_FUZZ is on)
#   qorv_target(<target> PLAIN)    warnings only: for code that outside programs load
#                                  (the simulated module), which must stay uninstrumented

add_library(qorv_warnings INTERFACE)
target_compile_options(qorv_warnings INTERFACE -Wall -Wextra $<$<BOOL:${QORV_WERROR}>:-Werror>)

add_library(qorv_sanitize INTERFACE)
if(QORV_SANITIZE OR QORV_FUZZ)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(QORV_FUZZ)
    list(APPEND _san -fsanitize=fuzzer-no-link)
  endif()
  target_compile_options(qorv_sanitize INTERFACE ${_san})
  target_link_options(qorv_sanitize INTERFACE ${_san})
endif()

function(qorv_target target)
  cmake_parse_arguments(ARG "PLAIN" "" "" ${ARGN})
  target_link_libraries(${target} PRIVATE qorv_warnings)
  if(NOT ARG_PLAIN)
    target_link_libraries(${target} PRIVATE qorv_sanitize)
  endif()
endfunction()

# Hardening of every target: a stack protector, format-string checks, position-independent
# executables, relocations read-only and bound at start (full RELRO), and, in optimised builds
# without the sanitizers, glibc's checked memory and string functions (the sanitizers check
# those calls themselves, and the checked variants would bypass their interceptors).
include(CheckPIESupported)
check_pie_supported()
add_compile_options(-fstack-protector-strong -Wformat -Wformat-security)
add_link_options(LINKER:-z,relro,-z,now)
if(NOT QORV_SANITIZE AND NOT QORV_FUZZ)
  # Undefined first: the compiler or CXXFLAGS may define it already, at another level.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
