#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

// Installation settings. Each is fixed at build time (CMake cache variable) and
// can be overridden at run time by the environment variable of the same name.
namespace corvane::settings {

// CORVANE_PORTAL_URL: scheme and host of the portal, no trailing slash.
[[nodiscard]] std::string portalBaseURL();
// CORVANE_PORTAL_CERT: the portal server certificate (DER). The environment
// variable names a file; the build may embed one. Error when neither is there.
[[nodiscard]] Result<std::vector<std::uint8_t>> portalServerCert();
// Where portalServerCert() reads from, for the progress log:
// "CORVANE_PORTAL_CERT <path>", "빌드 설정", or empty when nothing is
// configured (the login then takes the certificate of the portal's TLS handshake).
[[nodiscard]] std::string portalServerCertOrigin();
// CORVANE_DATASET_NS: the Nexacro dataset namespace of request documents.
[[nodiscard]] std::string datasetNamespace();

// The seven per-installation values of the gds_userInfo row of SSV requests.
struct UserInfo {
  std::string BRCH_CD, CRTF_SERIAL, SERVER_NAME, USER_NM, USER_ID, BRCH_NM, USER_IP;
};
// CORVANE_BRCH_CD, CORVANE_CRTF_SERIAL, ... CORVANE_USER_IP.
[[nodiscard]] UserInfo userInfo();

}  // namespace corvane::settings
