# The release archive of the Windows build, `cmake --build --preset windows
# --target dist` (scripts/build-windows.sh --dist):
# dist/corvane-<version>-windows-amd64.zip holding one folder with corvane.exe,
# the result document's schema, README.txt and the licence texts of every
# library linked into the exe.
set(_dist_name "corvane-${CORVANE_VERSION_TEXT}")
set(CORVANE_DIST_ZIP "${PROJECT_SOURCE_DIR}/dist/${_dist_name}.zip")
set(_stage "${PROJECT_BINARY_DIR}/dist-stage")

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
set(_copies COMMAND ${CMAKE_COMMAND} -E copy "${_texts}/README.txt" "${_stage}/${_dist_name}/")
foreach(entry ${_licences})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 from)
  if(NOT EXISTS "${from}")
    message(FATAL_ERROR "licence text ${from} not found")
  endif()
  _corvane_crlf("${from}" "${_texts}/licenses/${name}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${from}")
endforeach()

add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${_stage}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_stage}/${_dist_name}" "${PROJECT_SOURCE_DIR}/dist"
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:corvane> "${_stage}/${_dist_name}/"
  COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/docs/result.schema.json"
          "${_stage}/${_dist_name}/result.schema.json"
  ${_copies}
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${_texts}/licenses" "${_stage}/${_dist_name}/licenses"
  COMMAND ${CMAKE_COMMAND} -E rm -f "${CORVANE_DIST_ZIP}"
  COMMAND ${CMAKE_COMMAND} -E chdir "${_stage}" ${CMAKE_COMMAND} -E tar cf "${CORVANE_DIST_ZIP}"
          --format=zip "${_dist_name}"
  DEPENDS corvane
  COMMENT "Writing ${CORVANE_DIST_ZIP}"
  VERBATIM)
