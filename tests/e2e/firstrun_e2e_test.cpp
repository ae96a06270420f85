// A first run as an installation without a configured portal certificate
// makes it: the VID message is sealed for the certificate the portal shows in
// its TLS handshake. Also the refusals that happen before or right after the
// login, and the answer bodies under LTC_DEBUG_BODY=1.
#include <gtest/gtest.h>

#include "tests/e2e/corvane_fixture.h"
#include "tools/testing/tls_certs.h"

namespace corvane::e2e {
namespace {

constexpr const char* kHandshakeLine = "🔐 포털 서버 인증서 (TLS 연결): ";

// Nothing of a key or a whole certificate belongs in the log.
void expectNoKeyMaterial(const RunResult& r) {
  for (const char* marker : {"BEGIN", "PRIVATE", "MII"}) {
    EXPECT_EQ(r.err.find(marker), std::string::npos) << marker << " in\n" << r.err;
  }
}

class FirstRunE2eTest : public CorvaneE2eTest {
 protected:
  static Run withoutConfiguredCertificate(Run r = {}) {
    r.env["CORVANE_PORTAL_CERT"] = "";
    return r;
  }
};

TEST_F(FirstRunE2eTest, LoginWithoutConfiguredCertificateUsesTheHandshakes) {
  RunResult res = corvane(withoutConfiguredCertificate());
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out, kAuthOnlySuccess);
  EXPECT_EQ(sim_->counter("logins_accepted"), 1) << sim_->statText("last_login_error");
  // The simulator's TLS certificate: its subject and expiry, nothing more.
  auto at = res.err.find(kHandshakeLine);
  ASSERT_NE(at, std::string::npos) << res.err;
  const std::string line = res.err.substr(at, res.err.find('\n', at) - at);
  EXPECT_NE(line.find("CN=127.0.0.1,O=corvane tests (만료 2"), std::string::npos) << line;
  EXPECT_LT(at, res.err.find("✅ 로그인 성공!"));
  expectNoKeyMaterial(res);
}

TEST_F(FirstRunE2eTest, TheCertificateCostsOneHandshakeAndNoRequest) {
  RunResult configured = corvane(Run{});
  ASSERT_EQ(configured.status, 0) << configured.err;
  const long handshakes = sim_->counter("tls_handshakes");
  const long requests = sim_->counter("requests");
  sim_->reset();
  RunResult fetched = corvane(withoutConfiguredCertificate());
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  EXPECT_EQ(sim_->counter("tls_handshakes"), handshakes + 1);
  EXPECT_EQ(sim_->counter("requests"), requests);
}

TEST_F(FirstRunE2eTest, DataModesRunWithTheHandshakesCertificate) {
  Run r = withoutConfiguredCertificate();
  r.mode = "all";
  RunResult res = corvane(r);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(totalCount(res.out, "beneficiaries"), kBeneficiaries) << res.out;
  EXPECT_EQ(totalCount(res.out, "contracts"), kBeneficiaries) << res.out;
}

TEST_F(FirstRunE2eTest, ConfiguredCertificateWins) {
  struct Case {
    const char* name;
    const char* file;  // under tests/testdata
    const char* subject;
    bool accepted;
  };
  // The CA certificate has an RSA key the simulator cannot open the VID with:
  // the login fails although the handshake's certificate would have done.
  const Case cases[] = {
      {"same key, own certificate", "npki/server/portal.der", "CN=portal.corvane.test", true},
      {"another key", "npki/ca.der", "CN=corvane test CA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->reset();
    Run r;
    r.env["CORVANE_PORTAL_CERT"] = testdataPath(c.file);
    RunResult res = corvane(r);
    const std::string line =
        std::string("🔐 포털 서버 인증서 (CORVANE_PORTAL_CERT ") + testdataPath(c.file) + "): ";
    auto at = res.err.find(line);
    ASSERT_NE(at, std::string::npos) << res.err;
    EXPECT_NE(res.err.find(c.subject, at), std::string::npos) << res.err;
    EXPECT_EQ(res.err.find(kHandshakeLine), std::string::npos);
    expectNoKeyMaterial(res);
    if (c.accepted) {
      EXPECT_EQ(res.status, 0) << res.err;
      EXPECT_EQ(sim_->counter("logins_accepted"), 1);
    } else {
      expectFailure(res, "AUTH_SITE_LOGIN_FAILED", "로그인 실패: ");
      EXPECT_EQ(sim_->counter("logins_accepted"), 0);
    }
  }
}

TEST_F(FirstRunE2eTest, UntrustedPortalGivesNoCertificateAndNoLogin) {
  auto other = testing::makeTlsMaterial("some other CA");
  ASSERT_TRUE(other) << other.error().text();
  TempDir dir;
  ASSERT_TRUE(testing::writePrivateFile(dir.file("ca.pem"), other->caCertPem));
  Run r = withoutConfiguredCertificate();
  r.env["SSL_CERT_FILE"] = dir.file("ca.pem");
  RunResult res = corvane(r);
  expectFailure(res, "AUTH_SITE_LOGIN_FAILED",
                "로그인 실패: VID 메시지 생성 실패: 포털 서버 인증서 받기 실패: ");
  EXPECT_EQ(sim_->counter("requests"), 0);
}

TEST_F(FirstRunE2eTest, RefusedModesSendAsLittleAsTheyMust) {
  struct Case {
    const char* mode;
    std::vector<std::string> extra;
    const char* error;
    long logins;  // an unknown mode loads no key and sends nothing
  };
  const Case cases[] = {
      {"beneficiarie", {}, "알 수 없는 실행 모드: beneficiarie", 0},
      {"evaluation-schedule",
       {"-schedule-type", "weekly"},
       "evaluation-schedule mode 잘못된 인자: --schedule-type weekly (regular, anytime, all)",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    sim_->reset();
    Run r;
    r.mode = c.mode;
    r.extraArgs = c.extra;
    RunResult res = corvane(r);
    expectFailure(res, "INVALID_ARGS", c.error);
    EXPECT_EQ(sim_->counter("logins"), c.logins);
    EXPECT_EQ(sim_->counter("data_requests"), 0);
  }
}

TEST_F(FirstRunE2eTest, DebugBodyShowsTheAnswersOfBothOwnRequests) {
  Run r;
  r.mode = "all";
  r.env["LTC_DEBUG_BODY"] = "1";
  RunResult res = corvane(r);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_NE(res.err.find("  [CncrAllList] body: <?xml"), std::string::npos) << res.err;
  EXPECT_NE(res.err.find("  [ContnDtlList] body: <?xml"), std::string::npos) << res.err;
}

}  // namespace
}  // namespace corvane::e2e
