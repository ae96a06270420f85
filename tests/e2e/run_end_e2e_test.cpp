// How a run ends and where it says so: every document in the -o file,
// failures included; the outcome line on standard error when the log is a
// file; a run stopped by a signal; -o targets that cannot be replaced.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/corvane_fixture.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

class RunEndE2eTest : public CorvaneE2eTest {
 protected:
  static void SetUpTestSuite() {
    const std::string npki = testdataPath("npki");
    sim_ = Simulator::start({"--server-key", npki + "/server/portal-key.pem", "--server-cert",
                             npki + "/server/portal.der", "--ca", npki + "/ca.der", "--institution",
                             npki + "/pbes2:" + kUserPbes2, "--beneficiaries", "3"})
               .release();
  }

  // corvane's arguments and environment for a run against the simulator, as
  // corvane() gives them, for runs started here.
  static std::vector<std::string> argumentsOf(const Run& r) {
    std::vector<std::string> args = {"-cert-dir", r.certDir};
    if (r.passwordFlag) args.insert(args.end(), {"-password", kPassword});
    args.insert(args.end(), {"-user-no", r.userNo, "-mode", r.mode});
    args.insert(args.end(), r.extraArgs.begin(), r.extraArgs.end());
    return args;
  }
  static std::map<std::string, std::string> environmentOf(const Run& r) {
    std::map<std::string, std::string> env = {
        {"CORVANE_PORTAL_URL", sim_->baseUrl()},
        {"CORVANE_PORTAL_CERT", testdataPath("npki/server/portal.der")},
        {"SSL_CERT_FILE", sim_->caPath()}};
    for (const auto& [k, v] : r.env) env[k] = v;
    return env;
  }
  static void expectNoSecrets(const RunResult& result) {
    std::vector<std::string> secrets = sim_->issuedSecrets();
    secrets.push_back(kPassword);
    for (const auto& s : secrets) {
      EXPECT_EQ(result.out.find(s), std::string::npos) << "a secret reached stdout";
      EXPECT_EQ(result.err.find(s), std::string::npos) << "a secret reached stderr";
    }
  }

  // Waits until the simulator's counter reaches `at_least`; false after 60 s.
  static bool awaitCounter(const std::string& name, long at_least) {
    for (int i = 0; i < 600; ++i) {
      if (sim_->counter(name) >= at_least) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

std::string readAll(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text's lines without the log's time prefix.
std::string withoutTimes(const std::string& text) {
  return std::regex_replace(text, std::regex("(^|\n)\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "),
                            "$1");
}

// The last line of a log, without its time prefix.
std::string lastLine(const std::string& log) {
  const std::string lines = withoutTimes(log);
  if (lines.size() < 2) return lines;
  const auto from = lines.rfind('\n', lines.size() - 2);
  return lines.substr(from == std::string::npos ? 0 : from + 1);
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::u8path(dir))) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

constexpr const char* kLastNight =
    "{\n  \"success\": true,\n  \"beneficiaries\": \"last night\"\n}\n";

// Every check after -o's own writes its failure document into the -o file,
// so that last night's success there is never read as tonight's.
TEST_F(RunEndE2eTest, FailuresAfterTheOutputCheckReplaceLastNightsDocument) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* code;
    const char* error_start;
  };
  TempDir dir;
  fs::create_directory(dir.file("log folder"));
  const Case cases[] = {
      {"log cannot be opened",
       {"-log", dir.file("log folder")},
       "INVALID_ARGS",
       "-log: 로그 파일을 열 수 없음: "},
      {"unknown mode", {"-mode", "nonesuch"}, "INVALID_ARGS", ""},
      {"retry count", {"-retry", "-1"}, "INVALID_ARGS", "-retry, -retry-wait: "},
      {"timeout", {"-timeout", "0"}, "INVALID_ARGS", "-timeout: "},
      {"certificate folder",
       {"-cert-dir", dir.file("no certificate")},
       "AUTH_INIT_FAILED",
       "인증 초기화 실패: "},
      {"mode argument, after the login", {"-mode", "claim-detail"}, "INVALID_ARGS", ""},
  };
  const std::string target = dir.file("result.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(target, std::ios::binary) << kLastNight;
    Run r;
    r.mode = "beneficiaries";
    r.extraArgs = c.args;
    r.extraArgs.insert(r.extraArgs.end(), {"-o", target});
    RunResult res = corvane(r);
    EXPECT_EQ(res.status, 1) << res.err;
    EXPECT_EQ(res.out, "");
    const std::string doc = readAll(target);
    EXPECT_TRUE(doc.starts_with("{\n  \"success\": false,")) << doc;
    EXPECT_EQ(errorCodeOf(doc), c.code) << doc;
    EXPECT_TRUE(errorOf(doc).starts_with(c.error_start)) << doc;
    EXPECT_TRUE(lastLine(res.err).starts_with(fmt::format("❌ 실행 결과: 실패 [{}] ", c.code)))
        << res.err;
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"log folder", "result.json"}));
  }
}

// With -log, the outcome line reaches standard error too (a service manager's
// journal), under the log's own rule for -quiet: kept unless the run succeeded.
TEST_F(RunEndE2eTest, OutcomeLineAlsoGoesToStandardErrorWhenTheLogIsAFile) {
  struct Case {
    const char* name;
    std::string faults;
    bool quiet;
    const char* outcome;  // on standard error; empty: nothing there
  };
  const Case cases[] = {
      {"success", "", false, "✅ 실행 결과: 성공, beneficiaries 3건\n"},
      {"quiet success", "", true, ""},
      {"failure", std::string("business-error=1&only=") + kRoster, false,
       "❌ 실행 결과: 실패 [NPBS_BUSINESS_ERROR] <기관> 권한 없음\n"},
      {"quiet failure", std::string("business-error=1&only=") + kRoster, true,
       "❌ 실행 결과: 실패 [NPBS_BUSINESS_ERROR] <기관> 권한 없음\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string log = dir.file("corvane.log");
    sim_->setFaults(c.faults);
    Run r;
    r.mode = "beneficiaries";
    r.extraArgs = {"-log", log, "-o", dir.file("result.json")};
    if (c.quiet) r.extraArgs.push_back("-quiet");
    RunResult res = corvane(r);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(withoutTimes(res.err), c.outcome);
    // the same line, last in the log
    if (*c.outcome != '\0') {
      EXPECT_EQ(lastLine(readAll(log)), c.outcome) << readAll(log);
    }
  }
}

bool ignoredHere(int signal) {
  struct sigaction now {};
  return ::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

// A run stopped while it waits (an answer that is slow to come, a pause
// before a request is repeated, the login) ends within a second or two: its
// failure document says it was stopped and by which signal, where the run's
// document goes, and so does the log's last line; exit status 1.
TEST_F(RunEndE2eTest, StoppedRunWritesItsFailureDocumentAndOutcomeAtOnce) {
  struct Case {
    const char* name;
    std::string faults;
    std::vector<std::string> args;
    const char* awaited;  // the simulator's counter that shows the run waiting
    int signal;
    bool to_files;  // -o and -log, else standard output and error
    const char* code;
    const char* error_start;
  };
  const std::string slow_roster = std::string("delay-ms=20000&only=") + kRoster;
  const Case cases[] = {
      {"slow answer, SIGTERM, files",
       slow_roster,
       {},
       "data_requests",
       SIGTERM,
       true,
       "CRAWL_BENEFICIARIES_FAILED",
       "수급자 조회 실패: "},
      {"slow answer, SIGINT, standard streams",
       slow_roster,
       {},
       "data_requests",
       SIGINT,
       false,
       "CRAWL_BENEFICIARIES_FAILED",
       "수급자 조회 실패: "},
      {"pause before a repeat",
       std::string("rate-limit=notice&only=") + kRoster,
       {"-retry", "3", "-retry-wait", "60"},
       "data_requests",
       SIGTERM,
       true,
       "CRAWL_BENEFICIARIES_FAILED",
       "수급자 조회 실패: "},
      {"slow login",
       "login-delay-ms=20000",
       {},
       "logins",
       SIGTERM,
       true,
       "AUTH_SITE_LOGIN_FAILED",
       "로그인 실패: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string signal_name = c.signal == SIGTERM ? "SIGTERM" : "SIGINT";
    if (ignoredHere(c.signal)) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << signal_name
                << " is ignored in this process, and so in corvane\n";
      continue;
    }
    sim_->reset();
    sim_->setFaults(c.faults);
    TempDir dir;
    const std::string target = dir.file("result.json");
    const std::string log = dir.file("corvane.log");
    std::ofstream(target, std::ios::binary) << kLastNight;
    Run r;
    r.mode = "beneficiaries";
    r.extraArgs = c.args;
    if (c.to_files) r.extraArgs.insert(r.extraArgs.end(), {"-o", target, "-log", log});
    auto child = Child::start(binaryPath("src/corvane"), argumentsOf(r), environmentOf(r));
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(awaitCounter(c.awaited, 1));
    // into the wait itself, past what the request's arrival shows
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(child->pid(), c.signal), 0);
    RunResult res = child->finish(30);
    const auto took = std::chrono::steady_clock::now() - sent;
    expectNoSecrets(res);

    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 3000);
    EXPECT_EQ(res.status, 1) << res.err;
    const std::string doc = c.to_files ? readAll(target) : res.out;
    if (!c.to_files) {
      EXPECT_EQ(readAll(target), kLastNight);
    }
    const std::string stopped = "중단됨: " + signal_name + " 신호 수신";
    EXPECT_EQ(errorCodeOf(doc), c.code) << doc;
    EXPECT_TRUE(errorOf(doc).starts_with(c.error_start)) << doc;
    EXPECT_TRUE(errorOf(doc).ends_with(stopped)) << doc;
    const std::string outcome = lastLine(c.to_files ? readAll(log) : res.err);
    EXPECT_EQ(outcome, fmt::format("❌ 실행 결과: 실패 [{}] {}\n", c.code, errorOf(doc))) << outcome;
    if (c.to_files) {
      EXPECT_EQ(res.out, "");
      EXPECT_EQ(withoutTimes(res.err), outcome);
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"corvane.log", "result.json"}));
    }
  }
}

// A target the final rename cannot replace, found only at the end (here it
// became a folder during the run): the finished document is kept under one
// name beside it, the next such document replaces it, and nothing else is
// left there.
TEST_F(RunEndE2eTest, DocumentThatCannotBePutInPlaceIsKeptUnderOneName) {
  TempDir dir;
  const std::string target = dir.file("result.json");
  const std::string kept = target + ".unsaved";
  struct Case {
    const char* mode;
    std::string faults;
    const char* awaited;
    const char* document_start;
  };
  const Case cases[] = {
      {"beneficiaries", std::string("delay-ms=1500&only=") + kRoster, "data_requests",
       "{\n  \"success\": true,\n  \"beneficiaries\""},
      {"auth-only", "login-delay-ms=1500", "logins", kAuthOnlySuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    sim_->reset();
    sim_->setFaults(c.faults);
    fs::remove_all(fs::u8path(target));
    std::ofstream(target, std::ios::binary) << kLastNight;
    Run r;
    r.mode = c.mode;
    r.extraArgs = {"-o", target, "-quiet"};
    auto child = Child::start(binaryPath("src/corvane"), argumentsOf(r), environmentOf(r));
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(awaitCounter(c.awaited, 1));
    fs::remove(fs::u8path(target));
    fs::create_directory(fs::u8path(target));
    RunResult res = child->finish(60);
    expectNoSecrets(res);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_TRUE(readAll(kept).starts_with(c.document_start)) << readAll(kept);
    EXPECT_EQ(entries(dir.path()),
              (std::vector<std::string>{"result.json", "result.json.unsaved"}));
    EXPECT_EQ(
        withoutTimes(res.err),
        fmt::format(
            "⚠️ 결과 문서를 {0}(으)로 옮기지 못해 {1}에 남김: {0}: 일반 "
            "파일이 "
            "아님 "
            "(디렉터리)\n"
            "❌ 실행 결과: 실패, 결과 문서를 쓰지 못함: {0}에 두지 못하고 {1}에 "
            "남김 (문서: {2})\n",
            target, kept, std::string(c.mode) == "auth-only" ? "성공" : "성공, beneficiaries 3건"));
  }
}

// A target bind-mounted as a single file (a container volume): rename would
// refuse it at the end (EBUSY), so the run is refused before the key is
// loaded. The mount lives in a mount namespace of its own (unshare -m).
TEST_F(RunEndE2eTest, MountPointAsOutputIsRefusedBeforeTheKeyIsLoaded) {
  TempDir dir;
  const std::string target = dir.file("result.json");
  const std::string source = dir.file("volume.json");
  std::ofstream(target, std::ios::binary) << kLastNight;
  std::ofstream(source, std::ios::binary) << "what the mount shows\n";
  RunResult probe = run("/usr/bin/unshare",
                        {"-m", "--propagation", "private", "mount", "--bind", source, target}, {});
  if (probe.status != 0) {
    GTEST_SKIP() << "no private mount namespace with a bind mount here (unshare -m: status "
                 << probe.status << ", " << probe.err << "): needs root and mount namespaces";
  }
  Run r;
  r.certDir = "/nonexistent/cert";  // loading it would give AUTH_INIT_FAILED
  r.mode = "beneficiaries";
  r.extraArgs = {"-o", target};
  std::vector<std::string> args = {
      "-m",      "--propagation",
      "private", "/bin/sh",
      "-c",      "mount --bind \"$1\" \"$2\" || exit 97; shift 2; exec \"$@\"",
      "sh",      source,
      target,    binaryPath("src/corvane")};
  for (const std::string& a : argumentsOf(r)) args.push_back(a);
  RunResult res = run("/usr/bin/unshare", args, environmentOf(r));
  expectNoSecrets(res);
  const std::string error =
      fmt::format("-o: 결과 파일을 쓸 수 없음: {}: 마운트 지점이라 바꿀 수 없음", target);
  expectFailure(res, "INVALID_ARGS", error);
  EXPECT_EQ(lastLine(res.err), "❌ 실행 결과: 실패 [INVALID_ARGS] " + error + "\n");
  EXPECT_EQ(sim_->counter("logins"), 0);
  EXPECT_EQ(readAll(target), kLastNight);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"result.json", "volume.json"}));
}

// A missing -o folder is named as the target's, not by a temporary name.
TEST_F(RunEndE2eTest, MissingOutputFolderIsReportedByTheTargetsName) {
  TempDir dir;
  const std::string target = dir.file("없는 폴더/결과.json");
  Run r;
  r.certDir = "/nonexistent/cert";
  r.extraArgs = {"-o", target};
  RunResult res = corvane(r);
  expectFailure(res, "INVALID_ARGS", "");
  EXPECT_EQ(errorOf(res.out), fmt::format("-o: 결과 파일을 쓸 수 없음: {}: 폴더가 없음 ({})",
                                          target, dir.file("없는 폴더")));
  EXPECT_EQ(sim_->counter("logins"), 0);
}

}  // namespace
}  // namespace corvane::e2e
