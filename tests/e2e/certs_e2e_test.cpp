// Whole runs with certificates at the edges of their validity: the refusals
// before anything reaches the portal, and the warning a month before expiry.
#include <openssl/x509.h>
#include <time.h>

#include <ctime>
#include <iterator>

#include "tests/e2e/corvane_fixture.h"
#include "tests/e2e/suite_ca.h"
#include "tools/npki_fixtures/npki_fixtures.h"

namespace corvane::e2e {
namespace {

constexpr long kDay = 24L * 3600;
constexpr const char* kUserSoon = "11111111111";
constexpr const char* kUserLater = "22222222222";

constexpr const char* kExpiredCn = "단기보호()0012345678903456";
constexpr const char* kFutureCn = "주야간보호()0012345678909012";
constexpr const char* kSoonCn = "요양원()0012345678901234";
constexpr const char* kLaterCn = "방문요양센터()0012345678905678";

// Half a day to spare at the end, so that the whole days left do not depend
// on when in the second the run starts.
fixtures::Validity period(long from_days, long to_days) {
  return {from_days * kDay, to_days * kDay + kDay / 2};
}

// The local date of a certificate time, YYYY-MM-DD, worked out here from the
// certificate with OpenSSL and the C library.
std::string localDate(const ASN1_TIME* t) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return "?";
  const std::time_t at = ::timegm(&tm);
  std::tm local{};
  ::localtime_r(&at, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

// Its own simulator: the certificates come from a CA made for the suite,
// which the simulator is told to trust, and two of them are registered.
class CertificateDatesE2eTest : public CorvaneE2eTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto made = makeSuiteCa("corvane dates CA", dir_->file("ca.der"));
    ASSERT_TRUE(made) << made.error().text();
    struct Made {
      const char* cn;
      fixtures::Validity validity;
      bool legacy;
    };
    for (const Made& m :
         {Made{kExpiredCn, period(-375, -11), false}, Made{kFutureCn, period(10, 375), false},
          Made{kSoonCn, period(-345, 20), false}, Made{kLaterCn, period(-325, 40), true}}) {
      auto written = fixtures::writeCredential(
          certDir(m.cn),
          fixtures::Credential::of(m.cn, 0x4001, m.validity, m.legacy, made->key.get()), kPassword,
          made->ca.get(), made->caKey.get());
      ASSERT_TRUE(written) << written.error().text();
    }
    const std::string npki = testdataPath("npki");
    sim_ = Simulator::start({"--server-key", npki + "/server/portal-key.pem", "--server-cert",
                             npki + "/server/portal.der", "--ca", dir_->file("ca.der"),
                             "--institution", certDir(kSoonCn) + ":" + kUserSoon, "--institution",
                             certDir(kLaterCn) + ":" + kUserLater})
               .release();
  }
  static void TearDownTestSuite() {
    CorvaneE2eTest::TearDownTestSuite();
    delete dir_;
    dir_ = nullptr;
  }

  // <tmp>/<CA>/USER/<subject folder>, as certificate programs keep them.
  static std::string certDir(const char* cn) {
    return dir_->file("corvaneCA/USER/" + fixtures::npkiFolderName(cn));
  }

  // The local date on which the certificate's period ends (or starts).
  static std::string certDate(const char* cn, bool start = false) {
    std::ifstream in(certDir(cn) + "/signCert.der", std::ios::binary);
    const std::string der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return "?";
    return localDate(start ? X509_get0_notBefore(cert.get()) : X509_get0_notAfter(cert.get()));
  }

  static inline TempDir* dir_ = nullptr;
};

TEST_F(CertificateDatesE2eTest, CertificateOutsideItsPeriodIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* cn;
    std::string error;
  };
  const Case cases[] = {
      {kExpiredCn, std::string("인증 초기화 실패: 인증서 유효기간 만료: ") + kExpiredCn +
                       " (만료 " + certDate(kExpiredCn) + ")"},
      {kFutureCn, std::string("인증 초기화 실패: 인증서 유효기간 시작 전: ") + kFutureCn +
                      " (시작 " + certDate(kFutureCn, true) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cn);
    sim_->reset();
    // Asking the simulator is itself a connection: what one question costs.
    const long asked = sim_->counter("tls_handshakes");
    const long per_question = sim_->counter("tls_handshakes") - asked;
    const long before = asked + per_question;
    Run r;
    r.certDir = certDir(c.cn);
    r.userNo = kUserSoon;
    r.mode = "beneficiaries";
    RunResult res = corvane(r);
    expectFailure(res, "AUTH_INIT_FAILED", c.error);
    EXPECT_EQ(errorOf(res.out), c.error);
    // Not decrypted, and not a byte to the portal: no connection at all.
    EXPECT_EQ(res.err.find("인증서 포맷"), std::string::npos) << res.err;
    // Two questions since: the fixture's secret check and this one.
    EXPECT_EQ(sim_->counter("tls_handshakes"), before + 2 * per_question);
    EXPECT_EQ(sim_->counter("requests"), 0);
  }
}

TEST_F(CertificateDatesE2eTest, WarnsWithinThirtyDaysOfExpiryAndLogsIn) {
  Run r;
  r.certDir = certDir(kSoonCn);
  r.userNo = kUserSoon;
  RunResult res = corvane(r);
  EXPECT_EQ(res.status, 0) << res.out << res.err << sim_->statText("last_login_error");
  EXPECT_EQ(res.out, kAuthOnlySuccess);
  const std::string warning = std::string(" ⚠️ 인증서 만료 임박: ") + kSoonCn +
                              " (만료 " + certDate(kSoonCn) + ", 20일 남음)\n";
  const auto at = res.err.find(warning);
  ASSERT_NE(at, std::string::npos) << res.err;
  EXPECT_EQ(res.err.find("인증서 만료 임박", at + warning.size()), std::string::npos) << res.err;
  EXPECT_EQ(sim_->counter("logins_accepted"), 1);
}

TEST_F(CertificateDatesE2eTest, NoWarningWithMoreThanThirtyDaysLeft) {
  Run r;
  r.certDir = certDir(kLaterCn);
  r.userNo = kUserLater;
  RunResult res = corvane(r);
  EXPECT_EQ(res.status, 0) << res.out << res.err << sim_->statText("last_login_error");
  EXPECT_EQ(res.err.find("인증서 만료 임박"), std::string::npos) << res.err;
  EXPECT_EQ(sim_->counter("logins_accepted"), 1);
}

}  // namespace
}  // namespace corvane::e2e
