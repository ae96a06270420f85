// Whole runs of the real corvane binary against the portal simulator: the
// login proofs, the session and the data requests are all checked by the
// simulator, and every run must keep the password and the session values off
// standard output and standard error.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/corvane_fixture.h"
#include "tools/testing/tls_certs.h"

namespace corvane::e2e {
namespace {

// Tests each key scheme with its own institution, resetting before each so logins_accepted counts
// only that run.
TEST_F(CorvaneE2eTest, AuthOnlySucceedsWithEitherKeyScheme) {
  const std::pair<const char*, const char*> schemes[] = {{"npki/pbes2", kUserPbes2},
                                                         {"npki/legacy", kUserLegacy}};
  for (auto [dir, user] : schemes) {
    SCOPED_TRACE(dir);
    sim_->reset();
    Run r;
    r.certDir = testdataPath(dir);
    r.userNo = user;
    RunResult res = corvane(r);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, kAuthOnlySuccess);
    EXPECT_EQ(sim_->counter("logins_accepted"), 1) << sim_->statText("last_login_error");
  }
}

// Covers login answers the simulator bends: a redirect to another place, an alert page sent with
// 200, and a 302 without a Location header.
TEST_F(CorvaneE2eTest, LoginAnswersOtherThanTheExpectedRedirectFail) {
  struct Case {
    const char* faults;
    const char* error;
  };
  // Pairs each login fault with the detail corvane reports after its doubled failure prefix.
  const Case cases[] = {
      {"login=elsewhere", "예상치 못한 리다이렉트 위치 - /npbs/auth/login/loginForm.web"},
      {"login=alert", "예상 상태코드 302, 실제 200"},
      {"login=no-location", "예상 상태코드 302, 실제 302"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    sim_->reset();
    sim_->setFaults(c.faults);
    RunResult res = corvane(Run{});
    expectFailure(res, "AUTH_SITE_LOGIN_FAILED",
                  std::string("로그인 실패: 로그인 실패: ") + c.error);
  }
}

// The alert line of a refused login must appear on standard error, besides the failure code in the
// document.
TEST_F(CorvaneE2eTest, AlertLinesOfARefusedLoginReachTheLog) {
  sim_->setFaults("login=alert");
  RunResult res = corvane(Run{});
  expectFailure(res, "AUTH_SITE_LOGIN_FAILED", "실제 200");
  EXPECT_NE(res.err.find("에러: alert("), std::string::npos) << res.err;
}

TEST_F(CorvaneE2eTest, ProofsTheSimulatorCannotAcceptFailTheLogin) {
  struct Case {
    const char* name;
    Run run;
    const char* simulatorSays;
  };
  Run wrong_server;
  // Sets the portal certificate to the CA's certificate, so the proof is sealed for the wrong
  // server; the simulator names VID in its refusal.
  wrong_server.env["CORVANE_PORTAL_CERT"] = testdataPath("npki/ca.der");
  Run other_institution;
  // Uses the legacy institution's user number with the run's default certificate folder, which
  // belongs to another institution.
  other_institution.userNo = kUserLegacy;
  Run unknown;
  // Uses a user number the simulator has registered with no institution.
  unknown.userNo = "55555555555";
  const Case cases[] = {
      {"VID sealed for another server", wrong_server, "VID"},
      {"certificate of another institution", other_institution, "registered certificate"},
      {"unregistered institution", unknown, "not registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->reset();
    RunResult res = corvane(c.run);
    expectFailure(res, "AUTH_SITE_LOGIN_FAILED", "로그인 실패: ");
    // No case may log in, and last_login_error must name each case's own reason.
    EXPECT_EQ(sim_->counter("logins_accepted"), 0);
    EXPECT_NE(sim_->statText("last_login_error").find(c.simulatorSays), std::string::npos)
        << sim_->statText("last_login_error");
  }
}

// A run that could not send a request is no time-out: the command line is wrong.
TEST_F(CorvaneE2eTest, ZeroTimeoutIsRefusedBeforeAnyRequest) {
  Run r;
  r.extraArgs = {"-timeout", "0"};
  RunResult res = corvane(r);
  expectFailure(res, "INVALID_ARGS", "-timeout: 1 이상의 정수여야 함");
  // The refusal comes before any login, so the simulator counted none.
  EXPECT_EQ(sim_->counter("logins"), 0);
}

TEST_F(CorvaneE2eTest, SlowLoginAnswerEndsAtTheDeadline) {
  // Holds the login answer for 60 s, far beyond the run's -timeout of 2.
  sim_->setFaults("login-delay-ms=60000");
  Run r;
  r.extraArgs = {"-timeout", "2"};
  auto started = std::chrono::steady_clock::now();
  RunResult res = corvane(r);
  expectFailure(res, "AUTH_TIMEOUT", "로그인 실패: ");
  // A generous guard only: the run must not wait for the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
}

TEST_F(CorvaneE2eTest, UntrustedServerCertificateIsRefused) {
  TempDir dir;
  // Trusts only a CA unrelated to the simulator's certificate, so the TLS handshake fails and no
  // login reaches the simulator.
  auto other = testing::makeTlsMaterial("some other CA");
  ASSERT_TRUE(other);
  ASSERT_TRUE(testing::writePrivateFile(dir.file("other-ca.pem"), other->caCertPem));
  Run r;
  r.env["SSL_CERT_FILE"] = dir.file("other-ca.pem");
  RunResult res = corvane(r);
  expectFailure(res, "AUTH_SITE_LOGIN_FAILED", "로그인 요청 실패");
  EXPECT_EQ(sim_->counter("logins"), 0);
}

// Each mode and the sections it must fill; "all" fills both.
TEST_F(CorvaneE2eTest, DataModesFillTheirSections) {
  struct Case {
    const char* mode;
    bool beneficiaries, contracts;
  };
  const Case cases[] = {
      {"beneficiaries", true, false}, {"contracts", false, true}, {"all", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    sim_->reset();
    Run r;
    r.mode = c.mode;
    RunResult res = corvane(r);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_TRUE(res.out.starts_with("{\n  \"success\": true,\n")) << res.out;
    // totalCount gives -1 for a section the document does not hold.
    EXPECT_EQ(totalCount(res.out, "beneficiaries"), c.beneficiaries ? kBeneficiaries : -1);
    EXPECT_EQ(totalCount(res.out, "contracts"), c.contracts ? kBeneficiaries : -1);
    // The third synthetic name holds "&<>", escaped in the answer and in the document.
    EXPECT_NE(res.out.find("\"name\": \"한\\u0026\\u003c솔\\u003e\""), std::string::npos);
    EXPECT_EQ(sim_->counter("refusals"), 0) << sim_->statText("last_refusal");
    // There is one data request per section asked for, so "all" makes two.
    EXPECT_EQ(sim_->counter("data_requests"), (c.beneficiaries ? 1 : 0) + (c.contracts ? 1 : 0));
  }
}

TEST_F(CorvaneE2eTest, RunKeepsOneConnection) {
  Run r;
  r.mode = "all";
  RunResult res = corvane(r);
  EXPECT_EQ(res.status, 0) << res.err;
  // Login and both fetches of "all" must share a single connection.
  EXPECT_EQ(sim_->counter("connections"), 1) << sim_->stats();
}

TEST_F(CorvaneE2eTest, SessionFoundWhereverThePortalShowsIt) {
  // Covers every place the portal can show the session, plus gzip answers; each must still yield
  // the full roster with no refusal.
  for (const char* faults : {"login=portal-page", "session-check=location", "session-check=manage",
                             "session-check=none", "gzip=1"}) {
    SCOPED_TRACE(faults);
    sim_->reset();
    sim_->setFaults(faults);
    Run r;
    r.mode = "beneficiaries";
    RunResult res = corvane(r);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(totalCount(res.out, "beneficiaries"), kBeneficiaries) << res.out;
    EXPECT_EQ(sim_->counter("refusals"), 0) << sim_->statText("last_refusal");
  }
}

TEST_F(CorvaneE2eTest, GzipAnswersAreAskedForAndDecoded) {
  sim_->setFaults("gzip=1");
  Run r;
  r.mode = "all";
  RunResult res = corvane(r);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(totalCount(res.out, "contracts"), kBeneficiaries);
  // At least two gzip answers, one for each data section.
  EXPECT_GE(sim_->counter("gzip_answers"), 2);
}

TEST_F(CorvaneE2eTest, RateLimitOnAHardFetchFailsTheRun) {
  struct Case {
    const char* faults;
    const char* mode;
    const char* code;
    const char* context;
  };
  // &only= limits the fault to one request path, so in the "all" case the roster fetch succeeds
  // and only the contracts fetch fails.
  const std::string roster = std::string("&only=") + kRoster;
  const std::string contracts = std::string("&only=") + kContracts;
  const Case cases[] = {
      {"rate-limit=notice", "beneficiaries", "CRAWL_BENEFICIARIES_FAILED", "수급자 조회 실패: "},
      {"rate-limit=code", "beneficiaries", "CRAWL_BENEFICIARIES_FAILED", "수급자 조회 실패: "},
      {"rate-limit=code", "all", "CRAWL_CONTRACTS_FAILED", "계약 조회 실패: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.faults) + " " + c.mode);
    sim_->reset();
    // The expected error code decides which path the fault targets.
    bool on_contracts = std::string(c.code) == "CRAWL_CONTRACTS_FAILED";
    sim_->setFaults(c.faults + (on_contracts ? contracts : roster));
    Run r;
    r.mode = c.mode;
    RunResult res = corvane(r);
    expectFailure(
        res, c.code,
        std::string(c.context) + "rate limiting detected: 30초-1분 대기 후 다시 시도해주세요");
    // A failure document replaces the sections fetched before it.
    EXPECT_EQ(res.out.find("\"beneficiaries\""), std::string::npos);
  }
}

// Covers transport failures during the roster fetch; the delayed answer waits 60 s against a 6 s
// timeout.
TEST_F(CorvaneE2eTest, BrokenTransportOnAFetchFailsTheRun) {
  struct Case {
    const char* faults;
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      // The answer's headers arrive, then the connection ends.
      {"drop=1", {}, "수급자 조회 실패: 응답 읽기 실패: "},
      {"delay-ms=60000", {"-timeout", "6"}, "수급자 조회 실패: 수급자 조회 요청 timeout: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    sim_->reset();
    sim_->setFaults(c.faults);
    Run r;
    r.mode = "beneficiaries";
    r.extraArgs = c.args;
    RunResult res = corvane(r);
    expectFailure(res, "CRAWL_BENEFICIARIES_FAILED", c.error);
  }
}

}  // namespace
}  // namespace corvane::e2e
