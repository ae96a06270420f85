# Generates build_info.h: the version text and the build-time settings.
string(TOLOWER "${CMAKE_SYSTEM_NAME}" _os)
set(_arch "${CMAKE_SYSTEM_PROCESSOR}")
if(_arch STREQUAL "x86_64" OR _arch STREQUAL "AMD64")
  set(_arch "amd64")
elseif(_arch STREQUAL "aarch64")
  set(_arch "arm64")
endif()
set(CORVANE_VERSION_TEXT "${PROJECT_VERSION}-${_os}-${_arch}")

# The embedded portal certificate, as a byte list (empty when none was given).
set(CORVANE_PORTAL_CERT_BYTES "")
if(CORVANE_PORTAL_CERT)
  file(READ "${CORVANE_PORTAL_CERT}" _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," CORVANE_PORTAL_CERT_BYTES "${_hex}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CORVANE_PORTAL_CERT}")
endif()

set(CORVANE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_info.h.in" "${CORVANE_GENERATED_DIR}/build_info.h" @ONLY)

# The release's names for the packaging scripts (scripts/package-deb.sh reads
# it): one source for the version, the vendor, the maintainer and the
# description.
file(WRITE "${CMAKE_BINARY_DIR}/release.env"
     "CORVANE_VERSION='${PROJECT_VERSION}'\n"
     "CORVANE_VENDOR='${CORVANE_VENDOR}'\n"
     "CORVANE_MAINTAINER='${CORVANE_MAINTAINER}'\n"
     "CORVANE_COPYRIGHT='${CORVANE_COPYRIGHT}'\n"
     "CORVANE_DESCRIPTION='${CORVANE_DESCRIPTION}'\n")
