// Quiet runs (-quiet): a run without news writes nothing on standard error,
// and each warning that concerns the result is the one line it writes, also
// when the run succeeds.
#include <openssl/x509.h>
#include <sys/stat.h>
#include <time.h>

#include <ctime>
#include <iterator>
#include <regex>
#include <sstream>

#include "tests/e2e/corvane_fixture.h"
#include "tests/e2e/suite_ca.h"
#include "tools/npki_fixtures/npki_fixtures.h"

namespace corvane::e2e {
namespace {

constexpr long kDay = 24L * 3600;
constexpr const char* kUserSoon = "33333333333";
constexpr const char* kUserLong = "44444444444";
constexpr const char* kSoonCn = "요양원()0012345678907777";
constexpr const char* kLongCn = "방문요양센터()0012345678908888";
constexpr const char* kDetailPath = "/npbs/s/a/201/selectEdaFrToDt.do";
constexpr const char* kRfidTagsPath = "/npbs/f/c/529/selectTagBcnList.do";

// Its own simulator and CA: one certificate twenty days before its end, one
// with most of its year ahead, and a small institution of three.
class QuietE2eTest : public CorvaneE2eTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto made = makeSuiteCa("corvane quiet CA", dir_->file("ca.der"));
    ASSERT_TRUE(made) << made.error().text();
    // Half a day to spare at the end, so that the whole days left do not
    // depend on when in the second the run starts.
    const fixtures::Validity soon{-345 * kDay, 20 * kDay + kDay / 2};
    const fixtures::Validity later{-65 * kDay, 300 * kDay};
    for (auto [cn, validity] : {std::pair{kSoonCn, soon}, std::pair{kLongCn, later}}) {
      auto written = fixtures::writeCredential(
          certDir(cn), fixtures::Credential::of(cn, 0x5001, validity, false, made->key.get()),
          kPassword, made->ca.get(), made->caKey.get());
      ASSERT_TRUE(written) << written.error().text();
    }
    const std::string npki = testdataPath("npki");
    sim_ = Simulator::start({"--server-key", npki + "/server/portal-key.pem", "--server-cert",
                             npki + "/server/portal.der", "--ca", dir_->file("ca.der"),
                             "--institution", certDir(kSoonCn) + ":" + kUserSoon, "--institution",
                             certDir(kLongCn) + ":" + kUserLong, "--beneficiaries", "3"})
               .release();
  }
  static void TearDownTestSuite() {
    CorvaneE2eTest::TearDownTestSuite();
    delete dir_;
    dir_ = nullptr;
  }

  static std::string certDir(const char* cn) {
    return dir_->file("quietCA/USER/" + fixtures::npkiFolderName(cn));
  }

  // The local date on which the certificate's period ends, YYYY-MM-DD.
  static std::string expiry(const char* cn) {
    std::ifstream in(certDir(cn) + "/signCert.der", std::ios::binary);
    const std::string der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    std::tm tm{};
    if (!cert || ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &tm) != 1) return "?";
    const std::time_t at = ::timegm(&tm);
    std::tm local{};
    ::localtime_r(&at, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
  }

  static inline TempDir* dir_ = nullptr;
};

// The lines of a log without their "YYYY/MM/DD HH:MM:SS " prefix; a line
// without the prefix is kept whole, so that it shows up in a mismatch.
std::vector<std::string> unstamped(const std::string& log) {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::regex_replace(line, stamp, "", std::regex_constants::format_first_only));
  }
  return lines;
}

TEST_F(QuietE2eTest, EachKeptWarningIsTheOneLineOfASuccessfulRun) {
  TempDir files;
  const std::string password_file = files.file("password");
  { std::ofstream(password_file) << kPassword << "\n"; }
  ASSERT_EQ(::chmod(password_file.c_str(), 0644), 0);

  struct Case {
    const char* what;
    const char* cn;
    const char* user;
    const char* mode;
    std::string faults;
    std::vector<std::string> args;
    std::string line;  // empty: nothing at all on standard error
  };
  const Case cases[] = {
      {"clean run", kLongCn, kUserLong, "beneficiary-detail", "", {}, ""},
      {"changed screen",
       kLongCn,
       kUserLong,
       "beneficiaries",
       std::string("drop-column=BDAY&only=") + kRoster,
       {},
       "⚠️ 포털 응답 형식 변경 의심: CncrAllList 응답에 컬럼 없음: BDAY"},
      {"certificate about to expire",
       kSoonCn,
       kUserSoon,
       "auth-only",
       "",
       {},
       std::string("⚠️ 인증서 만료 임박: ") + kSoonCn + " (만료 " + expiry(kSoonCn) +
           ", 20일 남음)"},
      {"soft failure",
       kLongCn,
       kUserLong,
       "full",
       std::string("http-500=1&only=") + kRfidTagsPath,
       {},
       "⚠️ RFID 태그 조회 실패 (계속 진행): TagBcnList 응답이 데이터가 "
       "아님: "
       "HTTP "
       "500"},
      // the simulator's second beneficiary is 이은은
      {"skipped detail",
       kLongCn,
       kUserLong,
       "beneficiary-detail",
       std::string("http-500=1&from=2&times=1&only=") + kDetailPath,
       {},
       "  ⚠️ 요청 건너뜀: EdaFrToDt — 이은은 (" + ltcMgmtNo(1) + "), " +
           monthBefore(0) + ": EdaFrToDt[2/3] 응답이 데이터가 아님: HTTP 500"},
      {"password file others can read",
       kLongCn,
       kUserLong,
       "auth-only",
       "",
       {"-password-file", password_file},
       "⚠️ 비밀번호 파일을 그룹 또는 다른 사용자가 읽을 수 있음: " +
           password_file + " (권한 0644, chmod 600 권장)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_->reset();
    if (!c.faults.empty()) sim_->setFaults(c.faults);
    Run r;
    r.certDir = certDir(c.cn);
    r.userNo = c.user;
    r.mode = c.mode;
    r.passwordFlag = c.args.empty();
    r.extraArgs = c.args;
    r.extraArgs.push_back("-quiet");
    RunResult res = corvane(r);
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_TRUE(res.out.starts_with("{\n  \"success\": true")) << res.out;
    if (c.line.empty()) {
      EXPECT_EQ(res.err, "");
    } else {
      EXPECT_EQ(unstamped(res.err), std::vector<std::string>{c.line}) << res.err;
    }
  }
}

}  // namespace
}  // namespace corvane::e2e
