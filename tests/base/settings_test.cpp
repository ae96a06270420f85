#include "base/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/platform.h"

namespace corvane {
namespace {

// Sets one environment variable for a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    platform::setEnvironment(name, value);
  }
  ~ScopedEnv() { platform::setEnvironment(name_, std::nullopt); }

 private:
  const char* name_;
};

TEST(Settings, PortalURLFromTheEnvironmentLosesTrailingSlashes) {
  ScopedEnv env("CORVANE_PORTAL_URL", "https://127.0.0.1:8443//");
  EXPECT_EQ(settings::portalBaseURL(), "https://127.0.0.1:8443");
}

TEST(Settings, PortalCertificateFileIsReadWhole) {
  auto path = std::filesystem::temp_directory_path() / "corvane_settings_test.der";
  {
    std::ofstream f(path, std::ios::binary);
    f.write("\x30\x00\x01", 3);
  }
  ScopedEnv env("CORVANE_PORTAL_CERT", path.string());
  auto der = settings::portalServerCert();
  std::filesystem::remove(path);
  ASSERT_TRUE(der.has_value()) << der.error().text();
  EXPECT_EQ(*der, (std::vector<std::uint8_t>{0x30, 0x00, 0x01}));
}

TEST(Settings, MissingPortalCertificateFileIsAnError) {
  ScopedEnv env("CORVANE_PORTAL_CERT", "/nonexistent/corvane/portal.der");
  auto der = settings::portalServerCert();
  ASSERT_FALSE(der.has_value());
  EXPECT_EQ(der.error().text(), "포털 서버 인증서 읽기 실패: /nonexistent/corvane/portal.der");
}

}  // namespace
}  // namespace corvane
