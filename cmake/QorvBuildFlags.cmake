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
