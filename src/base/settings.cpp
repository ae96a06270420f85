/*
 * Resolves each installation setting from the environment first and from the value built into the
 * program second. portalServerCert() and portalServerCertOrigin() test CORVANE_PORTAL_CERT in the
 * same way, so the origin text names the same source the certificate is read from.
 */
#include "base/settings.h"

#include <iterator>

#include "base/platform.h"
#include "build_info.h"

namespace corvane::settings {
namespace {

// Whatever the environment returns wins over built_in, including an empty string; built_in is used
// only when the variable is absent.
std::string setting(const char* env_name, const char* built_in) {
  return platform::environment(env_name).value_or(built_in);
}

}  // namespace

std::string portalBaseURL() {
  std::string url = setting("CORVANE_PORTAL_URL", build::kPortalUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

Result<std::vector<std::uint8_t>> portalServerCert() {
  // Unlike setting(), an empty variable counts as unset here, and the build's certificate is used
  // instead.
  if (auto path = platform::environment("CORVANE_PORTAL_CERT"); path && !path->empty()) {
    auto der = platform::readFile(*path);
    if (!der) return failf("포털 서버 인증서 읽기 실패: {}", *path);
    return std::vector<std::uint8_t>(der->begin(), der->end());
  }
  if (!build::kHasPortalCert) {
    return fail("포털 서버 인증서 미설정: CORVANE_PORTAL_CERT");
  }
  // Copies every element of the built-in array except the last one.
  return std::vector<std::uint8_t>(std::begin(build::kPortalCert),
                                   std::end(build::kPortalCert) - 1);
}

std::string portalServerCertOrigin() {
  if (auto path = platform::environment("CORVANE_PORTAL_CERT"); path && !path->empty()) {
    return "CORVANE_PORTAL_CERT " + *path;
  }
  return build::kHasPortalCert ? "빌드 설정" : "";
}

std::string datasetNamespace() {
  return setting("CORVANE_DATASET_NS", build::kDatasetNs);
}

UserInfo userInfo() {
  return UserInfo{
      setting("CORVANE_BRCH_CD", build::kBrchCd),
      setting("CORVANE_CRTF_SERIAL", build::kCrtfSerial),
      setting("CORVANE_SERVER_NAME", build::kServerName),
      setting("CORVANE_USER_NM", build::kUserNm),
      setting("CORVANE_USER_ID", build::kUserId),
      setting("CORVANE_BRCH_NM", build::kBrchNm),
      setting("CORVANE_USER_IP", build::kUserIp),
  };
}

}  // namespace corvane::settings
