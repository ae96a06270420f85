# The libraries of the Windows cross build (see cmake/mingw-w64-x86_64.cmake):
# everything linked statically, so that corvane.exe needs no DLL beside it.
# Defines the same targets as the Linux build finds.

# Static archives only: MinGW's zlib also ships an import library (.dll.a),
# which would make the exe load zlib1.dll.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# A new prefix (a moved pin) must not keep the paths found in the old one.
if(NOT "${CORVANE_WINDOWS_PREFIX}" STREQUAL "${CORVANE_WINDOWS_PREFIX_FOUND}")
  foreach(_var LIB_EAY SSL_EAY OPENSSL_INCLUDE_DIR OPENSSL_CRYPTO_LIBRARY OPENSSL_SSL_LIBRARY
               CORVANE_CURL_LIBRARY CORVANE_CURL_INCLUDE_DIR)
    unset(${_var} CACHE)
  endforeach()
  set(CORVANE_WINDOWS_PREFIX_FOUND "${CORVANE_WINDOWS_PREFIX}" CACHE INTERNAL "")
endif()

# OpenSSL with its legacy provider (SEED) inside libcrypto.
set(OPENSSL_ROOT_DIR "${CORVANE_WINDOWS_PREFIX}")
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 advapi32
                                                                             user32 bcrypt)
find_package(ZLIB REQUIRED)

# curl, HTTP and HTTPS only, built against that OpenSSL and MinGW's zlib.
find_library(CORVANE_CURL_LIBRARY NAMES curl REQUIRED)
find_path(CORVANE_CURL_INCLUDE_DIR curl/curl.h REQUIRED)
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${CORVANE_CURL_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${CORVANE_CURL_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;ws2_32;crypt32;bcrypt")

# fmt header-only, from Debian's libfmt-dev. /usr/include itself holds glibc's
# headers and must stay off the MinGW include path, so only fmt's directory is
# copied into the build tree.
set(_fmt_source /usr/include/fmt)
if(NOT EXISTS "${_fmt_source}/format.h")
  message(FATAL_ERROR "${_fmt_source}/format.h not found: install libfmt-dev")
endif()
set(_fmt_include "${CMAKE_BINARY_DIR}/fmt-include")
file(REMOVE_RECURSE "${_fmt_include}")
file(COPY "${_fmt_source}" DESTINATION "${_fmt_include}")
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_fmt_include}"
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

# GoogleTest from the sources in Debian's googletest package.
if(CORVANE_BUILD_TESTS)
  set(_gtest_source /usr/src/googletest)
  if(NOT EXISTS "${_gtest_source}/CMakeLists.txt")
    message(FATAL_ERROR "${_gtest_source} not found: install googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory("${_gtest_source}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  foreach(_lib gtest gtest_main gmock gmock_main)
    # Its sources are not ours: built without the project's -Werror, and, as
    # test code, at -O1.
    target_compile_options(${_lib} PRIVATE -w -O1)
    if(NOT TARGET GTest::${_lib})
      add_library(GTest::${_lib} ALIAS ${_lib})
    endif()
  endforeach()
endif()
