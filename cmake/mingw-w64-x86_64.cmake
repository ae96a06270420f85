# Cross compiling for Windows x86-64 with Debian's MinGW-w64 (GCC 12, the
# POSIX thread model, so that std::thread and friends are there). The
# libraries Debian ships no MinGW build of (OpenSSL, curl) come from the
# prefix that scripts/build-windows.sh fills: CORVANE_WINDOWS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_host}-windres)
set(CMAKE_AR ${_host}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_host}-ranlib CACHE FILEPATH "")

if(NOT CORVANE_WINDOWS_PREFIX AND DEFINED ENV{CORVANE_WINDOWS_PREFIX})
  set(CORVANE_WINDOWS_PREFIX "$ENV{CORVANE_WINDOWS_PREFIX}")
endif()
if(NOT CORVANE_WINDOWS_PREFIX)
  message(FATAL_ERROR "CORVANE_WINDOWS_PREFIX is not set: configure through scripts/build-windows.sh, "
                      "which builds OpenSSL and curl for Windows and passes their prefix")
endif()
set(CORVANE_WINDOWS_PREFIX "${CORVANE_WINDOWS_PREFIX}" CACHE PATH
    "OpenSSL and curl built for Windows (scripts/build-windows.sh)")
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_WINDOWS_PREFIX)

# Headers and libraries only from the MinGW sysroot and the prefix; programs
# (the compilers, wine) from the machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_host} "${CORVANE_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must never answer with the machine's own (Linux) libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${CORVANE_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under Wine (Debian's wine64).
find_program(CORVANE_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(CORVANE_WINE wine64)
if(CORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CORVANE_WINE}")
endif()
