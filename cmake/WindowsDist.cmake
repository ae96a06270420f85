# The release archive of the Windows build, `cmake --build --preset windows
# --target dist` (scripts/build-windows.sh --dist):
# dist/corvane-<version>-windows-amd64.zip holding one folder with corvane.exe
# (signed when a key is configured), the result document's schema, the setup
# guide in English and Korean (README.txt, README-ko.txt), the typed bindings,
# the Task Scheduler task of the nightly run (packaging/windows/corvane-task.xml,
# as UTF-16), the licence texts of every library linked into the exe and the bill of
# materials (cmake/windows_dist.py).
set(_dist_name "corvane-${CORVANE_VERSION_TEXT}")
set(CORVANE_DIST_ZIP "${PROJECT_SOURCE_DIR}/dist/${_dist_name}.zip")

# licences/<file in the archive> <- where the text comes from
set(_licences
  "OpenSSL.txt=${CORVANE_WINDOWS_PREFIX}/share/licenses/OpenSSL/LICENSE.txt"
  "OpenSSL-Debian.txt=${CORVANE_WINDOWS_PREFIX}/share/licenses/OpenSSL/debian-copyright"
  "curl.txt=${CORVANE_WINDOWS_PREFIX}/share/licenses/curl/COPYING"
  "curl-Debian.txt=${CORVANE_WINDOWS_PREFIX}/share/licenses/curl/debian-copyright"
  "zlib.txt=/usr/share/doc/libz-mingw-w64-dev/copyright"
  "fmt.txt=/usr/share/doc/libfmt-dev/copyright"
  "MinGW-w64-runtime-winpthreads.txt=/usr/share/doc/mingw-w64-x86-64-dev/copyright"
  "GCC-runtime-libstdc++.txt=/usr/share/doc/gcc-mingw-w64-base/copyright")

# The OpenSSL and curl built in, named in README.txt: the versions their
# headers give, and the Debian source package versions they were built from
# (scripts/build-windows.sh passes those).
set(CORVANE_WINDOWS_OPENSSL_VERSION "" CACHE STRING "Debian's openssl source version in the prefix")
set(CORVANE_WINDOWS_CURL_VERSION "" CACHE STRING "Debian's curl source version in the prefix")
function(_corvane_library_line out name header macro package debian_version)
  file(STRINGS "${header}" line REGEX "^# *define +${macro} +\"")
  string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" version "${line}")
  set(text "${name} ${version}")
  if(debian_version)
    string(APPEND text " (Debian's source package ${package} ${debian_version})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${header}")
endfunction()
_corvane_library_line(CORVANE_DIST_OPENSSL OpenSSL
  "${CORVANE_WINDOWS_PREFIX}/include/openssl/opensslv.h" OPENSSL_FULL_VERSION_STR openssl
  "${CORVANE_WINDOWS_OPENSSL_VERSION}")
_corvane_library_line(CORVANE_DIST_CURL curl "${CORVANE_WINDOWS_PREFIX}/include/curl/curlver.h"
  LIBCURL_VERSION curl "${CORVANE_WINDOWS_CURL_VERSION}")

# Text files with Windows line ends, so that every editor shows them right.
function(_corvane_crlf from to)
  file(READ "${from}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${to}" "${text}")
endfunction()

set(_texts "${PROJECT_BINARY_DIR}/dist-texts")
file(REMOVE_RECURSE "${_texts}")
configure_file("${PROJECT_SOURCE_DIR}/docs/windows-README.txt.in" "${_texts}/README.lf" @ONLY)
_corvane_crlf("${_texts}/README.lf" "${_texts}/README.txt")
configure_file("${PROJECT_SOURCE_DIR}/docs/windows-README-ko.txt.in" "${_texts}/README-ko.lf" @ONLY)
_corvane_crlf("${_texts}/README-ko.lf" "${_texts}/README-ko.txt")
set(_files --file "README.txt=${_texts}/README.txt" --file "README-ko.txt=${_texts}/README-ko.txt"
           --file "result.schema.json=${PROJECT_SOURCE_DIR}/docs/result.schema.json"
           --utf16-file "corvane-task.xml=${PROJECT_SOURCE_DIR}/packaging/windows/corvane-task.xml")
# The typed bindings as the repository holds them: the generated types and the
# runners (tests/windows/windows_checks.py names the same list).
foreach(binding csharp/CorvaneResult.cs csharp/Runner.cs python/corvane_result.py
                python/corvane_runner.py typescript/corvane-result.ts typescript/runner.ts)
  list(APPEND _files --file "bindings/${binding}=${PROJECT_SOURCE_DIR}/bindings/${binding}")
endforeach()
foreach(entry ${_licences})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 from)
  if(NOT EXISTS "${from}")
    message(FATAL_ERROR "licence text ${from} not found")
  endif()
  _corvane_crlf("${from}" "${_texts}/licenses/${name}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${from}")
  list(APPEND _files --file "licenses/${name}=${_texts}/licenses/${name}")
endforeach()

# What is built into corvane.exe, for the archive's bill of materials:
# name | Debian package (a binary package installed here, whose source package
# and version dpkg gives) or source=version (the two the script built) | where
# the build's own headers give the upstream version | SPDX licence expression.
set(_mingw /usr/x86_64-w64-mingw32/include)
set(CORVANE_DIST_COMPONENTS
  "OpenSSL|openssl=${CORVANE_WINDOWS_OPENSSL_VERSION}|string:${CORVANE_WINDOWS_PREFIX}/include/openssl/opensslv.h:OPENSSL_FULL_VERSION_STR|Apache-2.0"
  "curl|curl=${CORVANE_WINDOWS_CURL_VERSION}|string:${CORVANE_WINDOWS_PREFIX}/include/curl/curlver.h:LIBCURL_VERSION|curl"
  "zlib|libz-mingw-w64-dev|string:${_mingw}/zlib.h:ZLIB_VERSION|Zlib"
  "fmt|libfmt-dev|fmt:${_fmt_include}/fmt/core.h|MIT"
  "MinGW-w64 runtime|mingw-w64-x86-64-dev|mingw:${_mingw}/_mingw_mac.h|ZPL-2.1 AND MIT"
  # Debian's MinGW compiler calls itself 12 (12.0.0 to CMake); the package's
  # version names the GCC release it is.
  "libstdc++|g++-mingw-w64-x86-64-posix|debian:g++-mingw-w64-x86-64-posix|GPL-3.0-or-later WITH GCC-exception-3.1")
set(_components)
foreach(c ${CORVANE_DIST_COMPONENTS})
  list(APPEND _components --component "${c}")
endforeach()

find_program(CORVANE_PYTHON3 python3 HINTS /usr/bin REQUIRED)
add_custom_target(dist
  COMMAND ${CORVANE_PYTHON3} "${PROJECT_SOURCE_DIR}/cmake/windows_dist.py"
          --exe $<TARGET_FILE:corvane> --version "${CORVANE_VERSION_TEXT}"
          --vendor "${CORVANE_VENDOR}" --source-dir "${PROJECT_SOURCE_DIR}"
          ${_files} ${_components} --out "${CORVANE_DIST_ZIP}"
  DEPENDS corvane
  COMMENT "Writing ${CORVANE_DIST_ZIP}"
  VERBATIM)
