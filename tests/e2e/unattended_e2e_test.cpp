// Whole runs for unattended use: requests repeated after passing faults
// (-retry, -retry-wait), the document and the log written to files (-o,
// -log), and the password store flags where there is no store (Linux).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/e2e/corvane_fixture.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// A small institution, so that the billing sweep's runs stay short.
class UnattendedE2eTest : public CorvaneE2eTest {
 protected:
  static void SetUpTestSuite() {
    const std::string npki = testdataPath("npki");
    sim_ = Simulator::start({"--server-key", npki + "/server/portal-key.pem", "--server-cert",
                             npki + "/server/portal.der", "--ca", npki + "/ca.der", "--institution",
                             npki + "/pbes2:" + kUserPbes2, "--beneficiaries", "3"})
               .release();
  }
};

std::string masked(const std::string& doc) {
  return std::regex_replace(doc, std::regex("\"extracted_at\": \"[^\"]*\""),
                            "\"extracted_at\": \"\"");
}

std::string readAll(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Family {
  const char* name;
  const char* mode;
  const char* only;  // the endpoint the faults hit
  int from;          // which of its requests first
  bool ssv = false;  // needs the installation values of the SSV user-info row
};

const std::map<std::string, std::string> kSsvSettings = {
    {"CORVANE_BRCH_CD", "1234"},       {"CORVANE_CRTF_SERIAL", "0a1b2c3d"},
    {"CORVANE_SERVER_NAME", "npbs02"}, {"CORVANE_USER_NM", "행복재가센터"},
    {"CORVANE_USER_ID", "user01"},     {"CORVANE_BRCH_NM", "서울강남지사"},
    {"CORVANE_USER_IP", "10.0.0.7"}};

// One of each kind of request: the roster and the contract notices (their
// own sender), a plain list in the session family, the N+1 details, the
// billing sweep and the SSV list.
constexpr Family kFamilies[] = {
    {"roster", "beneficiaries", kRoster, 1},
    {"contracts", "contracts", kContracts, 1},
    {"plain list", "limit-check", "/npbs/i/a/116/selectMmLmtExcsPrsList.do", 1},
    {"details N+1", "beneficiary-detail", "/npbs/s/a/201/selectEdaFrToDt.do", 2},
    {"billing sweep", "billing", "/npbs/i/a/103/selectPaymtUtilList.do", 2},
    {"SSV list", "care-plan-list", "/npbs/b/a/410/selectPofPlnppMgmtList.do", 1, true},
};

constexpr const char* kPassingFaults[] = {"rate-limit=notice", "rate-limit=code",
                                          "http-500=1",        "drop=1",
                                          "end-session=1",     "maintenance=1"};

TEST_F(UnattendedE2eTest, EachFamilyOfRequestSurvivesOnePassingFaultWithOneRetry) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    sim_->reset();
    Run clean;
    clean.mode = f.mode;
    if (f.ssv) clean.env = kSsvSettings;
    RunResult expected = corvane(clean);
    ASSERT_EQ(expected.status, 0) << expected.err << expected.out;
    const long clean_requests = sim_->counter("data_requests");

    for (const char* fault : kPassingFaults) {
      SCOPED_TRACE(fault);
      sim_->reset();
      sim_->setFaults(fmt::format("{}&only={}&from={}&times=1", fault, f.only, f.from));
      Run r;
      r.mode = f.mode;
      r.env = clean.env;
      r.extraArgs = {"-retry", "1", "-retry-wait", "1"};
      RunResult res = corvane(r);
      ASSERT_EQ(res.status, 0) << res.err << res.out;
      EXPECT_EQ(masked(res.out), masked(expected.out));
      EXPECT_EQ(sim_->counter("refusals"), 0) << sim_->statText("last_refusal");
      // the one request sent again, nothing else
      EXPECT_EQ(sim_->counter("data_requests"), clean_requests + 1);
      EXPECT_TRUE(contains(res.err, "후 재시도 1/1")) << res.err;
      const bool session_ended = std::string_view(fault) == "end-session=1";
      EXPECT_EQ(sim_->counter("logins_accepted"), session_ended ? 2 : 1);
      if (session_ended) {
        EXPECT_TRUE(contains(res.err, "다시 로그인 후 재시도 1/1")) << res.err;
      }
    }
  }
}

TEST_F(UnattendedE2eTest, NoticeThatNeverClearsIsSentOncePlusTheRepeatsThenFails) {
  struct Case {
    const char* retry;
    long requests;
  };
  for (const Case& c : {Case{"0", 1}, Case{"2", 3}}) {
    SCOPED_TRACE(c.retry);
    sim_->reset();
    sim_->setFaults(std::string("rate-limit=notice&only=") + kRoster);
    Run r;
    r.mode = "beneficiaries";
    r.extraArgs = {"-retry", c.retry, "-retry-wait", "1"};
    RunResult res = corvane(r);
    expectFailure(res, "CRAWL_BENEFICIARIES_FAILED", "rate limiting detected");
    EXPECT_EQ(sim_->counter("data_requests"), c.requests);
    EXPECT_EQ(contains(res.err, "재시도 2/2"), c.requests == 3) << res.err;
    EXPECT_FALSE(contains(res.err, "재시도 3/")) << res.err;
  }
}

// What the portal meant, and a wait the deadline cannot hold, are not repeated.
TEST_F(UnattendedE2eTest, RefusalsAndWaitsPastTheDeadlineAreNotRepeated) {
  struct Case {
    const char* name;
    std::string faults;
    std::vector<std::string> args;
    const char* code;
    const char* error_part;
  };
  const std::string only = std::string("&only=") + kRoster;
  const Case cases[] = {
      {"business error", "business-error=1" + only, {}, "NPBS_BUSINESS_ERROR", "권한 없음"},
      {"missing column",
       "drop-column=BDAY" + only,
       {"-strict"},
       "CRAWL_BENEFICIARIES_FAILED",
       "BDAY"},
      {"wait past the deadline",
       "rate-limit=notice" + only,
       {"-retry-wait", "600", "-timeout", "60"},
       "CRAWL_BENEFICIARIES_FAILED",
       "rate limiting detected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->reset();
    sim_->setFaults(c.faults);
    Run r;
    r.mode = "beneficiaries";
    r.extraArgs = {"-retry", "3"};
    r.extraArgs.insert(r.extraArgs.end(), c.args.begin(), c.args.end());
    RunResult res = corvane(r);
    expectFailure(res, c.code, c.error_part);
    EXPECT_EQ(sim_->counter("data_requests"), 1);
    EXPECT_FALSE(contains(res.err, "후 재시도")) << res.err;
  }
}

TEST_F(UnattendedE2eTest, RetryFlagsAreCheckedBeforeTheKeyIsLoaded) {
  struct Case {
    const char* flag;
    const char* error;
  };
  const Case cases[] = {
      {"-retry=-1", "-retry, -retry-wait: -retry는 0 이상, -retry-wait는 1 이상의 정수여야 함"},
      {"-retry-wait=-5",
       "-retry, -retry-wait: -retry는 0 이상, -retry-wait는 1 이상의 정수여야 함"},
      // no wait at all would send a rate-limited portal its repeats at once
      {"-retry-wait=0", "-retry, -retry-wait: -retry는 0 이상, -retry-wait는 1 이상의 정수여야 함"},
      {"-timeout=-5", "-timeout: 1 이상의 정수여야 함"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    Run r;
    r.certDir = "/nonexistent/cert";  // loading it would give AUTH_INIT_FAILED
    r.extraArgs = {c.flag};
    RunResult res = corvane(r);
    expectFailure(res, "INVALID_ARGS", c.error);
    EXPECT_EQ(errorOf(res.out), c.error);
  }
  EXPECT_EQ(sim_->counter("logins"), 0);
}

// The gateway's maintenance page (status 200, HTML) is no data: without
// -retry a request family of one request fails as for a 500 page, and so
// does a loop, which it ends: every later item would get the same page (with
// -retry 1 each gets through, above).
TEST_F(UnattendedE2eTest, MaintenancePageWithoutRetryIsNoData) {
  const std::map<std::string, const char*> expected = {
      {"roster", "CRAWL_BENEFICIARIES_FAILED"},
      {"contracts", "CRAWL_CONTRACTS_FAILED"},
      {"plain list", "CRAWL_LIMIT_CHECK_FAILED"},
      {"SSV list", "CRAWL_CARE_PLAN_LIST_FAILED"},
      {"details N+1", "CRAWL_BENEFICIARY_DETAILS_FAILED"},
      {"billing sweep", "CRAWL_BILLING_FAILED"},
  };
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    sim_->reset();
    sim_->setFaults(fmt::format("maintenance=1&only={}&from={}&times=1", f.only, f.from));
    Run r;
    r.mode = f.mode;
    if (f.ssv) r.env = kSsvSettings;
    RunResult res = corvane(r);
    EXPECT_FALSE(contains(res.err, "후 재시도")) << res.err;
    EXPECT_FALSE(contains(res.err, "요청 건너뜀")) << res.err;
    expectFailure(res, expected.at(f.name),
                  "응답이 데이터가 아님: HTTP 200, text/html;charset=UTF-8, 제목 "
                  "\\\"시스템 점검 중입니다\\\"");
  }
}

// A login that met a passing fault is made again under -retry; a refused one
// never is.
TEST_F(UnattendedE2eTest, LoginFaultsPassWithRetryAndRefusalsAreNotRepeated) {
  struct Case {
    const char* faults;
    const char* retry;
    const char* error;  // nullptr: logged in
    long logins;
  };
  const Case cases[] = {
      {"login-fault=http-500", "0", "로그인 실패: 로그인 실패: 예상 상태코드 302, 실제 500", 1},
      {"login-fault=http-500", "1", nullptr, 2},
      {"login-fault=drop", "0", "로그인 실패: 로그인 응답 읽기 실패: ", 1},
      {"login-fault=drop", "1", nullptr, 2},
      // the gateway's maintenance page in place of the login's answer
      {"login-fault=maintenance", "0",
       "로그인 실패: 로그인 실패: 예상 상태코드 302, 실제 200: 로그인 결과가 아닌 페이지, 제목 "
       "\\\"시스템 점검 중입니다\\\"",
       1},
      {"login-fault=maintenance", "1", nullptr, 2},
      {"login=alert", "2", "로그인 실패: 로그인 실패: 예상 상태코드 302, 실제 200", 1},
      {"login=elsewhere", "2", "로그인 실패: 로그인 실패: 예상치 못한 리다이렉트 위치 - ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.faults) + " -retry " + c.retry);
    sim_->reset();
    sim_->setFaults(c.faults);
    Run r;
    r.mode = "auth-only";
    r.extraArgs = {"-retry", c.retry, "-retry-wait", "1"};
    RunResult res = corvane(r);
    EXPECT_EQ(sim_->counter("logins"), c.logins);
    if (c.error == nullptr) {
      EXPECT_EQ(res.status, 0) << res.err << res.out;
      EXPECT_EQ(res.out, kAuthOnlySuccess);
      EXPECT_TRUE(contains(res.err, "🔁 [로그인] ")) << res.err;
      EXPECT_TRUE(contains(res.err, "→ 1s 후 재시도 1/1\n")) << res.err;
      continue;
    }
    expectFailure(res, "AUTH_SITE_LOGIN_FAILED", c.error);
    EXPECT_TRUE(errorOf(res.out).starts_with(c.error)) << res.out;
    EXPECT_FALSE(contains(res.err, "재시도")) << res.err;
  }
}

TEST_F(UnattendedE2eTest, DocumentAndLogGoToFilesUnderKoreanNames) {
  TempDir dir;
  const std::string sub = dir.file("야간 동기화");
  fs::create_directory(fs::u8path(sub));
  const std::string doc = sub + "/결과.json";
  const std::string log = sub + "/실행 로그.txt";
  std::ofstream(fs::u8path(doc)) << "the previous night's document\n";
  // A second name for that file keeps it: the new document is a new file
  // renamed into place, not the old one rewritten.
  const std::string yesterday = sub + "/어제.json";
  fs::create_hard_link(fs::u8path(doc), fs::u8path(yesterday));

  Run r;
  r.mode = "beneficiaries";
  r.extraArgs = {"-o", doc, "-log", log};
  RunResult first = corvane(r);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "");
  // only the outcome, which also goes to the log
  EXPECT_TRUE(first.err.ends_with(" ✅ 실행 결과: 성공, beneficiaries 3건\n")) << first.err;
  EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 1) << first.err;
  EXPECT_EQ(readAll(yesterday), "the previous night's document\n");
  EXPECT_TRUE(readAll(log).ends_with(" ✅ 실행 결과: 성공, beneficiaries 3건\n")) << readAll(log);
  const std::string written = readAll(doc);
  EXPECT_TRUE(written.starts_with("{\n  \"success\": true,\n  \"beneficiaries\"")) << written;
  struct stat st {};
  ASSERT_EQ(::stat(doc.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(contains(readAll(log), "=== 수급자 데이터 추출 ===")) << readAll(log);

  // A failure document goes to the file too; the log grows.
  const auto log_size = readAll(log).size();
  sim_->setFaults(std::string("business-error=1&only=") + kRoster);
  RunResult second = corvane(r);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(errorCodeOf(readAll(doc)), "NPBS_BUSINESS_ERROR");
  EXPECT_GT(readAll(log).size(), log_size);
  EXPECT_TRUE(readAll(log).starts_with(readAll(log).substr(0, log_size)));
  // the portal's message as it sent it, not as the document escapes it
  EXPECT_TRUE(readAll(log).ends_with(" ❌ 실행 결과: 실패 [NPBS_BUSINESS_ERROR] <기관> 권한 없음\n"))
      << readAll(log);
  // nothing left beside them
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::u8path(sub))) ++entries;
  EXPECT_EQ(entries, 3);
}

// What an entry is, as lstat sees it: its kind, its device numbers, and for a
// link where it points.
std::string describe(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::string text = fmt::format("mode {:o} rdev {}", st.st_mode, st.st_rdev);
  if (S_ISLNK(st.st_mode)) text += " -> " + fs::read_symlink(path).string();
  return text;
}

// The log's last line without its time prefix.
std::string lastLogLine(const std::string& err) {
  if (err.size() < 2) return err;
  const auto from = err.rfind('\n', err.size() - 2);
  const std::string line = err.substr(from == std::string::npos ? 0 : from + 1);
  return line.size() > 20 ? line.substr(20) : line;
}

// -o over a FIFO that a consumer reads from, a link, a device node: refused
// before the key is loaded, and left exactly as they were.
TEST_F(UnattendedE2eTest, OutputOverWhatIsNoRegularFileIsRefusedAndLeftAsItWas) {
  TempDir dir;
  const std::string pointee = dir.file("pointee.json");
  std::ofstream(pointee) << "the file the link points to\n";
  struct Case {
    const char* name;
    const char* kind;
    std::function<bool(const std::string&)> make;
  };
  const Case cases[] = {
      {"fifo", "FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"link", "심볼릭 링크",
       [&](const std::string& p) { return ::symlink(pointee.c_str(), p.c_str()) == 0; }},
      {"null device", "문자 장치",
       [](const std::string& p) {
         return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir.file(std::string("nightly ") + c.name);
    if (!c.make(target)) {
      ASSERT_EQ(errno, EPERM) << std::strerror(errno);
      std::cout << "[  SKIPPED ] " << c.name << ": making it needs root\n";
      continue;
    }
    const std::string before = describe(target);
    Run r;
    r.certDir = "/nonexistent/cert";  // loading it would give AUTH_INIT_FAILED
    r.mode = "beneficiaries";
    r.extraArgs = {"-o", target};
    RunResult res = corvane(r);
    const std::string error =
        fmt::format("-o: 결과 파일을 쓸 수 없음: {}: 일반 파일이 아님 ({})", target, c.kind);
    expectFailure(res, "INVALID_ARGS", error);
    EXPECT_EQ(lastLogLine(res.err), "❌ 실행 결과: 실패 [INVALID_ARGS] " + error + "\n");
    EXPECT_EQ(sim_->counter("logins"), 0);
    EXPECT_EQ(describe(target), before);
  }
  EXPECT_EQ(readAll(pointee), "the file the link points to\n");
}

TEST_F(UnattendedE2eTest, OutputsThatCannotBeWrittenEndTheRunBeforeTheKeyIsLoaded) {
  TempDir dir;
  struct Case {
    const char* flag;
    std::string path;
    const char* error_part;
  };
  const Case cases[] = {
      {"-o", dir.file("없는 폴더/결과.json"), "-o: 결과 파일을 쓸 수 없음"},
      {"-o", dir.path(), "-o: 결과 파일을 쓸 수 없음"},
      {"-log", dir.file("없는 폴더/로그.txt"), "-log: 로그 파일을 열 수 없음"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Run r;
    r.certDir = "/nonexistent/cert";
    r.extraArgs = {c.flag, c.path};
    RunResult res = corvane(r);
    expectFailure(res, "INVALID_ARGS", c.error_part);
    EXPECT_EQ(sim_->counter("logins"), 0);
  }
}

// A scheduled task's arguments in a file, as Windows PowerShell 5.1 writes it
// (UTF-16LE with a byte order mark, CRLF), with a comment, a blank line and a
// certificate folder whose name holds blanks.
TEST_F(UnattendedE2eTest, ResponseFileGivesTheDocumentOfTheSameCommandLine) {
  TempDir dir;
  const std::string cert_dir =
      dir.file("NPKI/yessign/USER/cn=요양원 (주)0012345678901234,ou=테스트");
  fs::create_directories(fs::u8path(cert_dir));
  fs::copy(fs::u8path(testdataPath("npki/pbes2")), fs::u8path(cert_dir));
  const std::vector<std::string> arguments{"-cert-dir", cert_dir,   "-password",
                                           kPassword,   "-user-no", kUserPbes2};
  std::u16string text = u"\uFEFF# corvane nightly\r\n\r\n";
  for (const std::string& a : arguments) {
    text += std::filesystem::u8path(a).u16string() + u"\r\n";
  }
  std::string bytes;
  for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  const std::string args_file = dir.file("nightly.args");
  {
    std::ofstream out(fs::u8path(args_file), std::ios::binary);
    out << bytes;
  }
  fs::permissions(fs::u8path(args_file), fs::perms::owner_read | fs::perms::owner_write);

  const std::map<std::string, std::string> env = {
      {"CORVANE_PORTAL_URL", sim_->baseUrl()},
      {"CORVANE_PORTAL_CERT", testdataPath("npki/server/portal.der")},
      {"SSL_CERT_FILE", sim_->caPath()}};
  std::vector<std::string> typed_args = arguments;
  typed_args.insert(typed_args.end(), {"-mode", "all"});
  RunResult typed = run(binaryPath("src/corvane"), typed_args, env);
  RunResult from_file = run(binaryPath("src/corvane"), {"@" + args_file, "-mode", "all"}, env);
  keepDocument(from_file.out);
  ASSERT_EQ(typed.status, 0) << typed.out << typed.err;
  EXPECT_EQ(from_file.status, 0) << from_file.out << from_file.err;
  EXPECT_EQ(masked(from_file.out), masked(typed.out));
  EXPECT_TRUE(contains(from_file.out, "\"beneficiaries\"")) << from_file.out;
  EXPECT_FALSE(contains(from_file.err, "⚠️ 비밀번호 파일을")) << from_file.err;
  for (const RunResult* r : {&typed, &from_file}) {
    EXPECT_FALSE(contains(r->out + r->err, kPassword));
  }
}

TEST_F(UnattendedE2eTest, PasswordStoreFlagsPointToAFileOrTheServiceManagerOnLinux) {
  for (const char* flag : {"-save-password", "-forget-password"}) {
    SCOPED_TRACE(flag);
    Run r;
    r.passwordFlag = false;
    r.extraArgs = {flag};
    RunResult res = corvane(r);
    expectFailure(res, "INVALID_ARGS", "LoadCredential=");
    EXPECT_TRUE(contains(errorOf(res.out), "-password-file")) << res.out;
  }
}

}  // namespace
}  // namespace corvane::e2e
