# Every outside library the project uses, found once and named as an imported target.

find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)              # OpenSSL::Crypto, OpenSSL::SSL
find_package(CURL REQUIRED)                     # CURL::libcurl
find_package(nlohmann_json 3 REQUIRED)          # nlohmann_json::nlohmann_json
find_package(PkgConfig REQUIRED)
pkg_check_modules(FIDO2 REQUIRED IMPORTED_TARGET libfido2)      # PkgConfig::FIDO2
pkg_check_modules(CBOR REQUIRED IMPORTED_TARGET libcbor)        # PkgConfig::CBOR
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib) # PkgConfig::HTTPLIB

find_package(wxWidgets 3.2 REQUIRED COMPONENTS html adv core base)
add_library(deps_wxbase INTERFACE)    # wxBase only: loader and non-GUI code
add_library(deps_wxgui INTERFACE)     # the whole toolkit: the program and GUI tests
block()
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS base)
  target_include_directories(deps_wxbase SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(deps_wxbase INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(deps_wxbase INTERFACE ${wxWidgets_CXX_FLAGS})
  target_link_libraries(deps_wxbase INTERFACE ${wxWidgets_LIBRARIES})
endblock()
target_include_directories(deps_wxgui SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(deps_wxgui INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(deps_wxgui INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(deps_wxgui INTERFACE ${wxWidgets_LIBRARIES})
add_library(deps::wxbase ALIAS deps_wxbase)
add_library(deps::wxgui ALIAS deps_wxgui)

# mbed TLS 2.28 ships no CMake or pkg-config file on Debian 12.
find_path(MBEDTLS_INCLUDE_DIR mbedtls/version.h REQUIRED)
find_library(MBEDTLS_LIB mbedtls REQUIRED)
find_library(MBEDX509_LIB mbedx509 REQUIRED)
find_library(MBEDCRYPTO_LIB mbedcrypto REQUIRED)
add_library(deps_mbedtls INTERFACE)
target_include_directories(deps_mbedtls SYSTEM INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(deps_mbedtls INTERFACE ${MBEDTLS_LIB} ${MBEDX509_LIB} ${MBEDCRYPTO_LIB})
add_library(deps::mbedtls ALIAS deps_mbedtls)

# Cryptoki 2.40 types and constants: p11-kit's single-file header (#include <p11-kit/pkcs11.h>).
find_path(PKCS11_INCLUDE_DIR p11-kit/pkcs11.h PATH_SUFFIXES p11-kit-1 REQUIRED)
add_library(deps_pkcs11 INTERFACE)
target_include_directories(deps_pkcs11 SYSTEM INTERFACE ${PKCS11_INCLUDE_DIR})
add_library(deps::pkcs11 ALIAS deps_pkcs11)

# Outside tools that tests and benchmarks compare against or drive.
set(QORV_SOFTHSM2_MODULE /usr/lib/softhsm/libsofthsm2.so CACHE FILEPATH "SoftHSM2's PKCS#11 module")
set(QORV_P11_ENGINE /usr/lib/x86_64-linux-gnu/engines-3/pkcs11.so CACHE FILEPATH "libp11's OpenSSL engine")

if((QORV_BUILD_TESTS AND NOT QORV_FUZZ) OR QORV_BUILD_BENCH)
  find_package(GTest REQUIRED)                  # GTest::gtest, GTest::gtest_main, GTest::gmock
  include(GoogleTest)
endif()
