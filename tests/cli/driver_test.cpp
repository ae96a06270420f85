#include "cli/driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "build_info.h"
#include "cli/password.h"
#include "cli/schema.h"
#include "refusing_stream.h"
#include "test_files.h"
#include "tests/support/fakes.h"

namespace corvane::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kPassword[] = "pw-Secret-123";
constexpr char kSessionID[] = "JSESSION-SECRET-ID";
constexpr char kCcsession[] = "CC-SECRET";
constexpr char kWmonid[] = "WMONID-SECRET";

constexpr char kRosterPath[] = "/npbs/i/a/101/selectCncrAllList.do";
constexpr char kContractsPath[] = "/npbs/i/a/104/selectContnDtlList.do";
constexpr char kSchedulesPath[] = "/npbs/i/a/108/selectVisDyprList.do";
constexpr char kTargetListPath[] = "/npbs/s/a/201/selectEntOutTgtList.do";

constexpr char kRosterAnswer[] =
    "<Root><Parameters><Parameter id=\"ErrorCode\" type=\"string\">0</Parameter></Parameters>"
    "<Dataset id=\"ds_list\"><Rows><Row>\n<Col id=\"LTC_MGMT_NO\">L0000000001</Col>\n"
    "<Col id=\"FNM\">홍길동</Col>\n</Row></Rows></Dataset></Root>";
constexpr char kNoRows[] = "<Root><Dataset id=\"ds_result\"><Rows></Rows></Dataset></Root>";

std::string businessErrorAnswer(std::string_view msg) {
  return fmt::format(
      "<Root><Parameters><Parameter id=\"ErrorCode\" type=\"string\">-1</Parameter>"
      "<Parameter id=\"ErrorMsg\" type=\"string\">{}</Parameter></Parameters></Root>",
      msg);
}

// What the fake portal saw and what it answers: the login is scripted, every
// data request goes through the real fetches to the scripted transport.
struct Script {
  std::optional<Error> newClientError;
  std::function<Result<void>(const Deadline&)> login = [](const Deadline&) -> Result<void> {
    return {};
  };
  test::ScriptedTransport transport;
  std::vector<std::string> calls;

  Script() {
    transport.answer(kRosterPath, kRosterAnswer);
    transport.answer(kContractsPath, kNoRows);
    transport.answer(kSchedulesPath, kNoRows);
    transport.answer(kTargetListPath, kNoRows);
  }
};

class FakeClient final : public PortalClient {
 public:
  explicit FakeClient(Script& s) : s_(s) {}
  Result<void> Login(const Deadline& deadline, const std::string& user_no) override {
    s_.calls.push_back("Login " + user_no);
    return s_.login(deadline);
  }
  std::string GetSessionID() const override { return kSessionID; }
  std::string GetCcsession() const override { return kCcsession; }
  std::string GetWmonid() const override { return kWmonid; }
  npbs::Transport& transport() override { return s_.transport; }

 private:
  Script& s_;
};

Portal fakePortal(Script& s, npbs::Sleeper* sleeper) {
  Portal p;
  p.NewAuthClient = [&s](const std::string& cert_dir,
                         std::string_view password) -> Result<std::unique_ptr<PortalClient>> {
    s.calls.push_back("NewAuthClient " + cert_dir + (password == kPassword ? " pw" : " ?"));
    if (s.newClientError) return std::unexpected(*s.newClientError);
    return std::make_unique<FakeClient>(s);
  };
  p.sleeper = sleeper;
  return p;
}

struct Outcome {
  int status;
  std::string out, err;
};

class DriverRun : public ::testing::Test {
 protected:
  Outcome runWith(std::vector<std::string> args) {
    std::ostringstream out, err;
    int status = run(args, out, err, fakePortal(script_, &sleeper_));
    Outcome o{status, out.str(), err.str()};
    for (const char* secret : {kPassword, kSessionID, kCcsession, kWmonid}) {
      EXPECT_THAT(o.out, Not(HasSubstr(secret)));
      EXPECT_THAT(o.err, Not(HasSubstr(secret)));
    }
    return o;
  }
  // The three arguments every run needs, then `more`.
  Outcome runMode(std::vector<std::string> more) {
    std::vector<std::string> args{"-cert-dir", "/certs",   "-password",
                                  kPassword,   "-user-no", "12345678901"};
    args.insert(args.end(), more.begin(), more.end());
    return runWith(args);
  }

  static std::string failure(std::string_view error, std::string_view code) {
    return fmt::format(
        "{{\n  \"success\": false,\n  \"error\": \"{}\",\n  \"errorCode\": \"{}\"\n}}\n", error,
        code);
  }

  Script script_;
  test::CountingSleeper sleeper_{&script_.transport};
};

TEST_F(DriverRun, VersionIgnoresMissingArguments) {
  Outcome o = runWith({"-version", "-mode", "billing"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, fmt::format("corvane {}\n", build::kVersionText));
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(script_.calls, IsEmpty());
}

TEST_F(DriverRun, SchemaNeedsNothingElse) {
  // No credentials, a mode that does not exist: the schema is printed all the same.
  Outcome o = runWith({"-schema", "-mode", "no-such-mode", "-timeout", "1"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, resultSchema());
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(script_.calls, IsEmpty());
}

TEST_F(DriverRun, MissingRequiredArgumentNeedsNoNetwork) {
  Outcome o = runWith({"--cert-dir=/certs", "--password", kPassword, "-mode", "auth-only"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            failure("필수 파라미터 누락: --cert-dir, --password, --user-no", "INVALID_ARGS"));
  EXPECT_THAT(script_.calls, IsEmpty());
}

TEST_F(DriverRun, RefusedCommandLineWritesNoDocument) {
  Outcome o = runWith({"-nosuchflag"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(o.err, StartsWith("flag provided but not defined: -nosuchflag\nUsage of corvane:\n"));
  EXPECT_EQ(runWith({"-timeout", "soon"}).status, 2);
}

TEST_F(DriverRun, HelpPrintsUsageAndSucceeds) {
  Outcome o = runWith({"-h"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(o.err, StartsWith("Usage of corvane:\n"));
}

TEST_F(DriverRun, ClientCreationFailure) {
  script_.newClientError = Error::wrap("인증서 로드 실패", Error("open /certs/signCert.der"));
  Outcome o = runMode({});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure("인증 초기화 실패: 인증서 로드 실패: open /certs/signCert.der",
                           "AUTH_INIT_FAILED"));
  EXPECT_THAT(script_.calls, ElementsAre("NewAuthClient /certs pw"));
}

// The login of the fake fails like the real one: at once when the deadline
// has passed, otherwise with the portal's refusal.
Result<void> realisticLogin(const Deadline& d) {
  if (d.passed()) return std::unexpected(Error::wrap("context canceled", d.error()));
  return std::unexpected(makeLoginError(200, "", "<html>"));
}

TEST_F(DriverRun, LoginFailureAfterTheDeadlineIsATimeout) {
  script_.login = [](const Deadline& d) {
    std::this_thread::sleep_until(d.at());
    return realisticLogin(d);
  };
  Outcome o = runMode({"-timeout", "1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            failure("로그인 실패: context canceled: context deadline exceeded", "AUTH_TIMEOUT"));
}

// curl's own timer is set to the time left and can give up a moment before
// the deadline reads as passed: the chain still says it was the deadline.
TEST_F(DriverRun, LoginThatTimedOutJustBeforeTheDeadlineIsATimeout) {
  script_.login = [](const Deadline&) -> Result<void> {
    return std::unexpected(Error::wrap("로그인 요청 실패",
                                       Error::wrap("Operation timed out", makeDeadlineExceeded())));
  };
  Outcome o = runMode({"-timeout", "30"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            failure("로그인 실패: 로그인 요청 실패: Operation timed out: context deadline exceeded",
                    "AUTH_TIMEOUT"));
}

TEST_F(DriverRun, LoginRefusedByThePortal) {
  script_.login = realisticLogin;
  Outcome o = runMode({"-timeout", "30"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure("로그인 실패: 로그인 실패: 예상 상태코드 302, 실제 200",
                           "AUTH_SITE_LOGIN_FAILED"));
}

// Under -retry a login that met a passing fault is made again after the
// back-off; a refusal is not, and without -retry nothing is.
TEST_F(DriverRun, LoginIsMadeAgainOnlyAfterAPassingFault) {
  const Error server_page = makeLoginError(500, "", "<html>");
  const Error no_connection =
      Error::wrap("로그인 요청 실패", Error("Connection refused"), TransientFault{});
  const Error refused = makeLoginError(200, "", "<script>alert('x')</script>");
  struct Case {
    const char* what;
    std::vector<Error> failures;  // the logins that fail, in turn; then one succeeds
    const char* retry;
    std::size_t logins;
    const char* code;  // empty: logged in
  };
  const Case cases[] = {
      {"500 page, -retry 1", {server_page}, "1", 2, ""},
      {"500 page, no -retry", {server_page}, "0", 1, "AUTH_SITE_LOGIN_FAILED"},
      {"no connection twice, -retry 1",
       {no_connection, no_connection},
       "1",
       2,
       "AUTH_SITE_LOGIN_FAILED"},
      {"no connection twice, -retry 2", {no_connection, no_connection}, "2", 3, ""},
      {"alert page, -retry 2", {refused}, "2", 1, "AUTH_SITE_LOGIN_FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_.calls.clear();
    sleeper_.pauses.clear();
    std::size_t made = 0;
    script_.login = [&](const Deadline&) -> Result<void> {
      if (made < c.failures.size()) return std::unexpected(c.failures[made++]);
      ++made;
      return {};
    };
    Outcome o = runMode({"-mode", "auth-only", "-retry", c.retry, "-retry-wait", "5"});
    EXPECT_EQ(made, c.logins);
    if (*c.code == '\0') {
      EXPECT_EQ(o.status, 0) << o.out;
      // 1 s, then 2 s: the back-off of a request
      std::vector<test::CountingSleeper::Pause> waits;
      for (std::size_t i = 1; i < c.logins; ++i) {
        waits.push_back({0, std::chrono::seconds(1LL << (i - 1))});
      }
      EXPECT_EQ(sleeper_.pauses, waits);
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_THAT(o.out, HasSubstr(c.code));
    }
  }
}

TEST_F(DriverRun, HugeTimeoutDoesNotExpireAtOnce) {
  script_.login = realisticLogin;
  Outcome o = runMode({"-timeout", "9223372036854775807"});
  EXPECT_THAT(o.out, HasSubstr("AUTH_SITE_LOGIN_FAILED"));
}

TEST_F(DriverRun, AuthOnlyIsSuccessAlone) {
  Outcome o = runMode({"-mode", "auth-only"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{\n  \"success\": true\n}\n");
  EXPECT_THAT(script_.calls, ElementsAre("NewAuthClient /certs pw", "Login 12345678901"));
}

TEST_F(DriverRun, AllFetchesBothLists) {
  Outcome o = runMode({});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(script_.calls, ElementsAre("NewAuthClient /certs pw", "Login 12345678901"));
  EXPECT_THAT(script_.transport.paths(), ElementsAre(kRosterPath, kContractsPath));
  EXPECT_THAT(script_.transport.requests[0].body, HasSubstr(">12345678901</Col>"));
  EXPECT_THAT(o.out, StartsWith("{\n  \"success\": true,\n  \"beneficiaries\": {\n    \"data\": [\n"
                                "      {\n        \"ltc_mgmt_no\": \"L0000000001\",\n"
                                "        \"name\": \"홍길동\","));
  EXPECT_THAT(o.out,
              HasSubstr("\n  \"contracts\": {\n    \"data\": [],\n    \"total_count\": 0,\n"));
}

// The fetches through the request sender carry this session in the Referer.
TEST_F(DriverRun, SessionReachesTheRequestSender) {
  Outcome o = runMode({"-mode", "schedule"});
  EXPECT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(script_.transport.requests.size(), 1u);
  bool referer_found = false;
  for (const auto& [name, value] : script_.transport.requests[0].headers) {
    if (name != "Referer") continue;
    referer_found = true;
    EXPECT_TRUE(value.ends_with(std::string("/npbs/xui/manage.html?SESSIONCHECK!") + kSessionID));
  }
  EXPECT_TRUE(referer_found);
  EXPECT_THAT(o.out, HasSubstr("\n  \"schedules\": {\n    \"data\": [],\n"));
}

TEST_F(DriverRun, BusinessErrorLaterInTheModeDropsEarlierSections) {
  script_.transport.answer(kSchedulesPath, businessErrorAnswer("세션이 만료되었습니다 &amp; 다시"));
  Outcome o = runMode({"-mode", "full"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure("세션이 만료되었습니다 \\u0026 다시", "NPBS_BUSINESS_ERROR"));
}

TEST_F(DriverRun, HardFailureStopsTheMode) {
  script_.transport.on(kRosterPath, [](const npbs::HttpRequest&) {
    return test::ScriptedTransport::unreachable("connection refused");
  });
  Outcome o = runMode({"-mode", "all"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure("수급자 조회 실패: 요청 실패: connection refused",
                           "CRAWL_BENEFICIARIES_FAILED"));
  EXPECT_THAT(script_.transport.paths(), ElementsAre(kRosterPath));
}

struct UnknownModeCase {
  std::string_view name;
  std::string mode;
  std::string_view error;
};

class DriverUnknownMode : public DriverRun,
                          public ::testing::WithParamInterface<UnknownModeCase> {};

// A typo used to log in and report success with no section, which the caller
// could not tell from an institution without data.
TEST_P(DriverUnknownMode, IsRefusedBeforeTheKeyIsLoaded) {
  Outcome o = runMode({"-mode", GetParam().mode, "-timeout", "5"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure(GetParam().error, "INVALID_ARGS"));
  EXPECT_THAT(script_.calls, IsEmpty());
  EXPECT_THAT(script_.transport.requests, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverUnknownMode,
    ::testing::Values(UnknownModeCase{"typo", "beneficiarie", "알 수 없는 실행 모드: beneficiarie"},
                      UnknownModeCase{"upper_case", "Full", "알 수 없는 실행 모드: Full"},
                      UnknownModeCase{"empty", "", "알 수 없는 실행 모드: "},
                      UnknownModeCase{"leading_blank", " all", "알 수 없는 실행 모드:  all"},
                      UnknownModeCase{"markup_escaped", "<all>",
                                      "알 수 없는 실행 모드: \\u003call\\u003e"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverRun, MissingArgumentsComeBeforeAnUnknownMode) {
  Outcome o = runWith({"-cert-dir", "/certs", "-password", kPassword, "-mode", "Full"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            failure("필수 파라미터 누락: --cert-dir, --password, --user-no", "INVALID_ARGS"));
}

struct ModeArgsCase {
  std::string_view name;
  std::vector<std::string> args;
  std::string_view error;
};

class DriverModeArguments : public DriverRun, public ::testing::WithParamInterface<ModeArgsCase> {};

// Argument checks come after the login; modes whose fetches are not in this
// build are refused rather than reported as empty successes.
TEST_P(DriverModeArguments, AreCheckedAfterLogin) {
  Outcome o = runMode(GetParam().args);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure(GetParam().error, "INVALID_ARGS"));
  EXPECT_THAT(script_.calls, ElementsAre("NewAuthClient /certs pw", "Login 12345678901"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverModeArguments,
    ::testing::Values(ModeArgsCase{"claim_summary_without_month",
                                   {"-mode", "claim-summary", "-ltc-mgmt-no", "L1"},
                                   "claim-summary mode 필수 인자 누락: --ltc-mgmt-no, --month"},
                      ModeArgsCase{"treatimp_exm_without_to",
                                   {"-mode", "treatimp-exm", "-from", "202401"},
                                   "treatimp-exm: --from, --to 필수"},
                      ModeArgsCase{"schedule_type_weekly",
                                   {"-mode", "evaluation-schedule", "-schedule-type", "weekly"},
                                   "evaluation-schedule mode 잘못된 인자: --schedule-type weekly "
                                   "(regular, anytime, all)"},
                      ModeArgsCase{"schedule_type_empty",
                                   {"-mode", "evaluation-schedule", "-schedule-type", ""},
                                   "evaluation-schedule mode 잘못된 인자: --schedule-type  "
                                   "(regular, anytime, all)"},
                      ModeArgsCase{"schedule_type_upper_case",
                                   {"-mode", "evaluation-schedule", "-schedule-type", "ALL"},
                                   "evaluation-schedule mode 잘못된 인자: --schedule-type ALL "
                                   "(regular, anytime, all)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lists of modes that cannot run are refused like an unknown name: before
// the key is loaded.
TEST_F(DriverRun, RefusedListsNeedNoKeyAndNoNetwork) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"beneficiaries,nope", "알 수 없는 실행 모드: nope"},
      {"beneficiaries,", "알 수 없는 실행 모드: "},
      {"schedule,auth-only", "auth-only 모드는 다른 모드와 함께 실행할 수 없음"},
      {"claim-summary,billing",
       "함께 실행할 수 없는 모드: claim-summary, billing (claim_summaries)"},
  };
  for (const auto& [list, error] : cases) {
    SCOPED_TRACE(list);
    Outcome o = runMode({"-mode", list, "-ltc-mgmt-no", "L1", "-month", "202501"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, failure(error, "INVALID_ARGS"));
    EXPECT_THAT(script_.calls, IsEmpty());
    EXPECT_THAT(script_.transport.requests, IsEmpty());
  }
}

TEST_F(DriverRun, EveryListedModesArgumentsBeforeTheFirstFetch) {
  Outcome o = runMode({"-mode", "schedule,all,usage-plan"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure("usage-plan mode 필수 인자 누락: --ltc-mgmt-no", "INVALID_ARGS"));
  EXPECT_THAT(script_.calls, ElementsAre("NewAuthClient /certs pw", "Login 12345678901"));
  EXPECT_THAT(script_.transport.requests, IsEmpty());
}

TEST_F(DriverRun, ListRunsEachModeAfterOneLogin) {
  Outcome o = runMode({"-mode", "schedule,contracts,all"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(script_.calls, ElementsAre("NewAuthClient /certs pw", "Login 12345678901"));
  // all's contract notices were fetched for contracts
  EXPECT_THAT(script_.transport.paths(), ElementsAre(kSchedulesPath, kContractsPath, kRosterPath));
  // the document's own order, whatever the list's
  const auto beneficiaries = o.out.find("\n  \"beneficiaries\": {");
  const auto contracts = o.out.find("\n  \"contracts\": {");
  const auto schedules = o.out.find("\n  \"schedules\": {");
  EXPECT_LT(beneficiaries, contracts);
  EXPECT_LT(contracts, schedules);
  EXPECT_NE(schedules, std::string::npos) << o.out;
  const auto first = o.err.find(" [1/3] schedule\n");
  const auto second = o.err.find(" [2/3] contracts\n");
  const auto third = o.err.find(" [3/3] all\n");
  EXPECT_LT(first, second) << o.err;
  EXPECT_LT(second, third) << o.err;
  EXPECT_NE(third, std::string::npos) << o.err;
}

// A document with the sections' stamps blanked: two runs may straddle a second.
std::string unstamped(std::string doc) {
  constexpr std::string_view kStamp = "\"extracted_at\": \"";
  for (auto at = doc.find(kStamp); at != std::string::npos; at = doc.find(kStamp, at + 1)) {
    const auto from = at + kStamp.size();
    doc.erase(from, doc.find('"', from) - from);
  }
  return doc;
}

TEST_F(DriverRun, ListOfOneModeWritesThatModesDocument) {
  Outcome single = runMode({"-mode", "all"});
  script_.transport.requests.clear();
  Outcome repeated = runMode({"-mode", "all,all"});
  EXPECT_EQ(repeated.status, 0);
  EXPECT_THAT(single.out, HasSubstr("\"extracted_at\": \"2"));
  EXPECT_EQ(unstamped(repeated.out), unstamped(single.out));
  EXPECT_THAT(script_.transport.paths(), ElementsAre(kRosterPath, kContractsPath));
  EXPECT_THAT(repeated.err, Not(HasSubstr(" [1/1] all\n")));
}

TEST_F(DriverRun, UnwritableDocumentFailsTheRun) {
  RefusingBuf buf;
  std::ostream out(&buf);
  std::ostringstream err;
  std::vector<std::string> args{"-cert-dir", "/c", "-password", "p",
                                "-user-no",  "1",  "-mode",     "auth-only"};
  EXPECT_EQ(run(args, out, err, fakePortal(script_, &sleeper_)), 1);
  EXPECT_THAT(err.str(), StartsWith("JSON 출력 실패: write"));
  // the run's last line says so, also when the document said success
  EXPECT_THAT(err.str(), ::testing::EndsWith(" ❌ 실행 결과: 실패, 결과 문서를 쓰지 못함: write "
                                             "failed (문서: 성공)\n"));
}

// The log's last line without its time prefix ("YYYY/MM/DD HH:MM:SS ").
std::string lastLogLine(const std::string& err) {
  if (err.empty()) return "";
  const auto from = err.rfind('\n', err.size() - 2);
  const std::string line = err.substr(from == std::string::npos ? 0 : from + 1);
  return line.size() > 20 ? line.substr(20) : line;
}

// Every run ends its log with how it ended; a quiet run keeps that line
// unless the run succeeded.
TEST_F(DriverRun, LastLogLineTellsHowTheRunEnded) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool refuse_roster;
    const char* roster_answer;  // nullptr: the usual one
    const char* last_line;      // "": nothing written at all
  };
  const Case cases[] = {
      {"success", {}, false, nullptr, "✅ 실행 결과: 성공, beneficiaries 1건, contracts 0건\n"},
      {"quiet success", {"-quiet"}, false, nullptr, ""},
      {"login alone", {"-mode", "auth-only"}, false, nullptr, "✅ 실행 결과: 성공\n"},
      {"failed fetch",
       {"-mode", "beneficiaries"},
       true,
       nullptr,
       "❌ 실행 결과: 실패 [CRAWL_BENEFICIARIES_FAILED] 수급자 조회 실패: 요청 실패: connection "
       "refused\n"},
      {"quiet failed fetch",
       {"-mode", "beneficiaries", "-quiet"},
       true,
       nullptr,
       "❌ 실행 결과: 실패 [CRAWL_BENEFICIARIES_FAILED] 수급자 조회 실패: 요청 실패: connection "
       "refused\n"},
      {"portal message over lines",
       {"-mode", "beneficiaries", "-quiet"},
       false,
       "<Root><Parameters><Parameter id=\"ErrorCode\" type=\"string\">-1</Parameter>"
       "<Parameter id=\"ErrorMsg\" type=\"string\">권한이\r\n없습니다</Parameter>"
       "</Parameters></Root>",
       "❌ 실행 결과: 실패 [NPBS_BUSINESS_ERROR] 권한이  없습니다\n"},
      {"refused mode",
       {"-mode", "nope", "-quiet"},
       false,
       nullptr,
       "❌ 실행 결과: 실패 [INVALID_ARGS] 알 수 없는 실행 모드: nope\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_.transport.answer(kRosterPath, c.roster_answer ? c.roster_answer : kRosterAnswer);
    if (c.refuse_roster) {
      script_.transport.on(kRosterPath, [](const npbs::HttpRequest&) {
        return test::ScriptedTransport::unreachable("connection refused");
      });
    }
    Outcome o = runMode(c.args);
    EXPECT_EQ(lastLogLine(o.err), c.last_line) << o.err;
    if (std::ranges::find(c.args, "-quiet") != c.args.end() && *c.last_line != '\0') {
      EXPECT_EQ(std::ranges::count(o.err, '\n'), 1) << o.err;  // the line alone
    }
  }
}

// Answers to a question, not runs: no outcome line.
TEST_F(DriverRun, AnswersWithoutARunWriteNoOutcomeLine) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-version"}, {"-schema"}, {"-h"}, {"-list-certs", "-cert-root", "/nonexistent"}}) {
    SCOPED_TRACE(args.front());
    Outcome o = runWith(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_THAT(o.err, Not(HasSubstr("실행 결과"))) << o.err;
  }
}

TEST_F(DriverRun, ProgressLogGoesToTheRunsErrorStream) {
  script_.login = [](const Deadline&) -> Result<void> {
    log::line("🔐 로그인 시도");
    return {};
  };
  Outcome o = runMode({"-mode", "auth-only"});
  EXPECT_THAT(o.err, HasSubstr(" 🔐 로그인 시도\n"));
}

// A quiet run keeps the warnings about the result and drops the rest; the
// document is the same as without -quiet.
TEST_F(DriverRun, QuietRunKeepsOnlyWarnings) {
  script_.login = [](const Deadline&) -> Result<void> {
    log::line("🔐 로그인 시도");
    log::warn("⚠️ 인증서 만료 임박: {}", "test");
    return {};
  };
  Outcome loud = runMode({"-mode", "auth-only"});
  Outcome quiet = runMode({"-mode", "auth-only", "-quiet"});
  EXPECT_THAT(loud.err, HasSubstr(" 🔐 로그인 시도\n"));
  EXPECT_THAT(quiet.err, Not(HasSubstr("로그인 시도")));
  EXPECT_THAT(quiet.err, HasSubstr(" ⚠️ 인증서 만료 임박: test\n"));
  EXPECT_EQ(quiet.out, loud.out);
  EXPECT_EQ(quiet.status, loud.status);
}

// The password's sources, in order: -password, the first line of
// -password-file, CORVANE_PASSWORD. The fake client says " pw" only when it
// got kPassword, so each case gives that to the source that must win.
class PasswordSources : public DriverRun {
 protected:
  void SetUp() override { ::unsetenv("CORVANE_PASSWORD"); }
  void TearDown() override { ::unsetenv("CORVANE_PASSWORD"); }
  std::string file(const std::string& name, const std::string& content) {
    return folder_.file(name, content);
  }
  TestFolder folder_{"corvane-pw"};
  const std::filesystem::path& dir_ = folder_.path();
};

TEST_F(PasswordSources, FirstNonEmptySourceWins) {
  const std::string right = std::string(kPassword) + "\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* env;  // nullptr: unset
  };
  const std::string good = file("good", right);
  const std::string crlf = file("crlf", std::string(kPassword) + "\r\nsecond line\n");
  const std::string empty_first = file("empty-first", "\n" + right);
  const std::string missing = (dir_ / "missing").string();
  const Case cases[] = {
      {"flag before file and environment",
       {"-password", kPassword, "-password-file", missing},
       "wrong-env"},
      {"file before environment", {"-password-file", good}, "wrong-env"},
      {"file with a Windows line end", {"--password-file=" + crlf}, nullptr},
      {"an empty flag counts as none", {"-password=", "-password-file", good}, "wrong-env"},
      {"environment alone", {}, kPassword},
      {"file with an empty first line gives way to the environment",
       {"-password-file", empty_first},
       kPassword},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script_.calls.clear();
    if (c.env != nullptr) {
      ::setenv("CORVANE_PASSWORD", c.env, 1);
    } else {
      ::unsetenv("CORVANE_PASSWORD");
    }
    std::vector<std::string> args{"-cert-dir", "/certs", "-user-no", "1", "-mode", "auth-only"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = runWith(args);
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_THAT(script_.calls, ElementsAre("NewAuthClient /certs pw", "Login 1"));
    EXPECT_THAT(o.err, Not(HasSubstr("wrong-env")));
    EXPECT_THAT(o.err, Not(HasSubstr("second line")));
  }
}

TEST_F(PasswordSources, FirstLineWithoutItsLineEnd) {
  struct Case {
    const char* what;
    std::string content;
    std::string password;
  };
  const Case cases[] = {
      {"line feed", "pw 1\n", "pw 1"},
      {"carriage return and line feed", "pw\r\n", "pw"},
      {"no line end", "pw", "pw"},
      {"later lines ignored", "pw\nother\n", "pw"},
      {"blanks kept: the password is used byte for byte", " pw \t\n", " pw \t"},
      {"only the last carriage return", "pw\r\r\n", "pw\r"},
      {"empty first line", "\npw\n", ""},
      {"empty file", "", ""},
      {"long line across reads", std::string(10000, 'p') + "\nq", std::string(10000, 'p')},
      // UTF-16: the line ends at a line feed unit, not at a 0x0A byte inside
      // another character (U+AC0A is 0A AC in UTF-16LE).
      {"UTF-16LE, a unit holding a 0x0A byte", utf16(u"\uFEFF\uAC0Apw\r\nsecond\r\n", true),
       "\uAC0Apw"},
      {"UTF-16BE, a unit holding a 0x0A byte", utf16(u"\uFEFF\u0A05pw\n", false), "\u0A05pw"},
      {"UTF-16LE line across reads, 0x0A bytes in the first",
       utf16(u"\uFEFF" + std::u16string(3000, u'\uAC0A') + u"\r\n", true),
       [] {
         std::string s;
         for (int i = 0; i < 3000; ++i) s += "\uAC0A";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = readPasswordFile(file("f", c.content));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->view(), c.password);
  }
  for (const std::string& content :
       {std::string(70000, 'p'), utf16(u"\uFEFF" + std::u16string(70000, u'p'), true)}) {
    auto too_long = readPasswordFile(file("long", content));
    ASSERT_FALSE(too_long);
    EXPECT_THAT(too_long.error().text(), HasSubstr("첫 줄이 너무 김"));
  }
  auto directory = readPasswordFile(dir_.string());
  ASSERT_FALSE(directory);
  // Worded the same on Windows, which refuses to open a directory as a file.
  EXPECT_EQ(directory.error().text(), "read " + dir_.string() + ": Is a directory");
}

// The texts Windows tools write for "pw": Notepad, PowerShell, cmd.
TEST(PasswordText, WindowsEncodingsGiveTheFirstLine) {
  struct Case {
    const char* what;
    std::string text;
    std::string password;
  };
  const Case cases[] = {
      {"UTF-8 with a byte order mark (Notepad)", "\xEF\xBB\xBFpw\r\n", "pw"},
      {"UTF-8 byte order mark, Korean", "\xEF\xBB\xBF비밀번호1\n", "비밀번호1"},
      {"UTF-16LE with a byte order mark (PowerShell 5.1 > and Out-File)",
       utf16(u"\uFEFFpw\r\n", true), "pw"},
      {"UTF-16BE with a byte order mark", utf16(u"\uFEFFpw\r\n", false), "pw"},
      {"UTF-16LE, Korean and a character outside the BMP",
       utf16(u"\uFEFF비밀\U0001F510번호\r\nnext\r\n", true), "비밀\U0001F510번호"},
      {"UTF-16LE without a line end", utf16(u"\uFEFFpw", true), "pw"},
      {"UTF-16LE, only a line end", utf16(u"\uFEFF\r\n", true), ""},
      {"UTF-16LE, the byte order mark alone", "\xFF\xFE", ""},
      {"UTF-16, what follows the first line is not read", utf16(u"\uFEFFpw\n", true) + "\x00",
       "pw"},
      {"cmd's echo pw > file: the blank is kept", "pw \r\n", "pw "},
      {"a byte order mark inside the text is a character", "pw\xEF\xBB\xBF\n", "pw\xEF\xBB\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = passwordFromText(c.text, "pw.txt");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->view(), c.password);
  }
}

TEST(PasswordText, WhatIsNotTextIsRefusedWithItsSource) {
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"UTF-16LE without a byte order mark", utf16(u"pw\r\n", true),
       "C:\\pw.txt: 텍스트 파일이 아님 (NUL 바이트 포함)"},
      {"a NUL after a UTF-8 byte order mark", "\xEF\xBB\xBFp\0w\n"s,
       "C:\\pw.txt: 텍스트 파일이 아님 (NUL 바이트 포함)"},
      {"a NUL after the first line", "pw\n\0"s, "C:\\pw.txt: 텍스트 파일이 아님 (NUL 바이트 포함)"},
      {"a UTF-16 NUL character", utf16(u"\uFEFFp\0w"s, true),
       "C:\\pw.txt: 텍스트 파일이 아님 (잘못된 UTF-16LE)"},
      {"a UTF-16 file of odd length", utf16(u"\uFEFFpw", false) + "x",
       "C:\\pw.txt: 텍스트 파일이 아님 (잘못된 UTF-16BE)"},
      {"a lone high surrogate", utf16(u"\uFEFF", true) + "\x3D\xD8p\x00",
       "C:\\pw.txt: 텍스트 파일이 아님 (잘못된 UTF-16LE)"},
      {"a lone low surrogate", utf16(u"\uFEFF", true) + "\x10\xDC",
       "C:\\pw.txt: 텍스트 파일이 아님 (잘못된 UTF-16LE)"},
      {"a high surrogate at the line end", utf16(u"\uFEFF", true) + "\x3D\xD8\n\x00",
       "C:\\pw.txt: 텍스트 파일이 아님 (잘못된 UTF-16LE)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = passwordFromText(c.text, "C:\\pw.txt");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST_F(PasswordSources, FileThatIsNotTextGivesTheInvalidArgumentDocument) {
  ::setenv("CORVANE_PASSWORD", kPassword, 1);
  const std::string path = file("utf16-no-bom", utf16(u"pw\r\n", true));
  Outcome o = runWith({"-cert-dir", "/certs", "-user-no", "1", "-password-file", path});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            failure("비밀번호 파일 읽기 실패: " + path + ": 텍스트 파일이 아님 (NUL 바이트 포함)",
                    "INVALID_ARGS"));
  EXPECT_THAT(script_.calls, IsEmpty());
}

// cmd's `echo pw > file` writes "pw ": the key fails to decrypt and nothing
// else would show why.
TEST_F(PasswordSources, BlankAtTheFileLinesEndIsNamedWhenTheKeyDoesNotDecrypt) {
  const Error pbes2 = Error::wrap(
      "인증서 로드 실패", Error::wrap("개인키 복호화 실패", Error("invalid PKCS#7 padding: 77")));
  const Error legacy =
      Error::wrap("인증서 로드 실패", Error::wrap("복호화된 PKCS#8 파싱 실패", Error("bad der")));
  const Error missing_cert =
      Error::wrap("인증서 로드 실패", Error::wrap("인증서 파일 읽기 실패", Error("open x")));
  struct Case {
    const char* what;
    std::string content;
    bool use_flag;  // the same text given with -password instead
    Error error;
    bool warns;
  };
  const Case cases[] = {
      {"space, PBES2 key", "pw \r\n", false, pbes2, true},
      {"tab, legacy key", "pw\t\n", false, legacy, true},
      {"no blank at the end", "pw\r\n", false, pbes2, false},
      {"blank in front only", " pw\n", false, pbes2, false},
      {"not a decryption failure", "pw \n", false, missing_cert, false},
      {"the flag, not a file", "pw ", true, pbes2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script_.calls.clear();
    script_.newClientError = c.error;
    std::vector<std::string> args{"-cert-dir", "/certs", "-user-no", "1"};
    if (c.use_flag) {
      args.insert(args.end(), {"-password", c.content});
    } else {
      args.insert(args.end(), {"-password-file", file("pw", c.content)});
    }
    Outcome o = runWith(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, failure("인증 초기화 실패: " + c.error.text(), "AUTH_INIT_FAILED"));
    const std::string line = " ⚠️ 비밀번호 파일의 첫 줄 끝에 공백이 있음\n";
    if (c.warns) {
      const auto at = o.err.find(line);
      ASSERT_NE(at, std::string::npos) << o.err;
      EXPECT_EQ(o.err.find(line, at + 1), std::string::npos) << "once: " << o.err;
    } else {
      EXPECT_THAT(o.err, Not(HasSubstr("공백")));
    }
  }
}

TEST_F(PasswordSources, NoneGivesTheMissingArgumentDocument) {
  const std::string empty = file("empty", "");
  for (const std::vector<std::string>& more :
       {std::vector<std::string>{}, std::vector<std::string>{"-password-file", empty}}) {
    std::vector<std::string> args{"-cert-dir", "/certs", "-user-no", "1"};
    args.insert(args.end(), more.begin(), more.end());
    Outcome o = runWith(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out,
              failure("필수 파라미터 누락: --cert-dir, --password, --user-no", "INVALID_ARGS"));
    EXPECT_THAT(script_.calls, IsEmpty());
  }
}

TEST_F(PasswordSources, UnreadableFileFailsWithoutFallingBack) {
  ::setenv("CORVANE_PASSWORD", kPassword, 1);
  const std::string missing = (dir_ / "missing").string();
  Outcome o = runWith({"-cert-dir", "/certs", "-user-no", "1", "-password-file", missing});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            failure("비밀번호 파일 읽기 실패: open " + missing + ": No such file or directory",
                    "INVALID_ARGS"));
  EXPECT_THAT(script_.calls, IsEmpty());
}

TEST_F(PasswordSources, FileOthersMayReadIsUsedWithAWarning) {
  const std::string path = file("shared", std::string(kPassword) + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  Outcome o = runWith(
      {"-cert-dir", "/certs", "-user-no", "1", "-mode", "auth-only", "-password-file", path});
  EXPECT_EQ(o.status, 0);
  EXPECT_THAT(script_.calls, ElementsAre("NewAuthClient /certs pw", "Login 1"));
  EXPECT_THAT(
      o.err,
      HasSubstr(
          " ⚠️ 비밀번호 파일을 그룹 또는 다른 사용자가 읽을 수 있음: " +
          path + " (권한 0640, chmod 600 권장)\n"));
}

}  // namespace
}  // namespace corvane::cli

namespace corvane::cli {
namespace {

// "@FILE" arguments: judged as if typed, the password flag in one making it a
// password file.
using ResponseFileRun = PasswordSources;

TEST_F(ResponseFileRun, GivesTheSameRunAsTheCommandLine) {
  const std::vector<std::string> typed{"-cert-dir", "/certs",        "-password",
                                       kPassword,   "-user-no",      "12345678901",
                                       "-mode",     "beneficiaries", "-timeout=60"};
  const Outcome direct = runWith(typed);
  const std::vector<std::string> direct_calls = script_.calls;
  ASSERT_EQ(direct.status, 0) << direct.out;
  script_.calls.clear();

  const std::string args =
      file("nightly.args", "\xEF\xBB\xBF# nightly\r\n-cert-dir\r\n/certs\r\n-password\r\n" +
                               std::string(kPassword) + "\r\n\r\n-user-no\r\n12345678901\r\n");
  const Outcome from_file = runWith({"@" + args, "-mode", "beneficiaries", "-timeout=60"});
  EXPECT_EQ(from_file.status, 0);
  EXPECT_EQ(from_file.out, direct.out);
  EXPECT_EQ(script_.calls, direct_calls);
  EXPECT_THAT(from_file.err, Not(HasSubstr("⚠️")));
}

TEST_F(ResponseFileRun, OneHoldingThePasswordIsCheckedLikeAPasswordFile) {
  struct Case {
    const char* what;
    std::string content;
    bool quiet;
    bool warns;
  };
  const std::string pw = kPassword;
  const std::string password_file = file("pw", pw + "\n");
  const Case cases[] = {
      {"the flag and its value", "-password\n" + pw + "\n", false, true},
      {"after an equals sign, two dashes", "--password=" + pw + "\n", false, true},
      {"kept by a quiet run", "-password\n" + pw + "\n", true, true},
      {"no password in it", "-mode\nauth-only\n-password-file\n" + password_file + "\n", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_.calls.clear();
    const std::string path = file("task.args", c.content);
    std::filesystem::permissions(path, std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    std::vector<std::string> args{"-cert-dir", "/certs", "-user-no", "1", "-mode", "auth-only"};
    if (c.quiet) args.push_back("-quiet");
    args.push_back("@" + path);
    Outcome o = runWith(args);
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_THAT(script_.calls, ElementsAre("NewAuthClient /certs pw", "Login 1"));
    const std::string warning =
        " ⚠️ 비밀번호 파일을 그룹 또는 다른 사용자가 읽을 수 있음: " +
        path + " (권한 0640, chmod 600 권장)\n";
    if (c.warns) {
      EXPECT_THAT(o.err, HasSubstr(warning));
    } else {
      EXPECT_THAT(o.err, Not(HasSubstr("⚠️ 비밀번호 파일을")));
    }
  }
}

TEST_F(ResponseFileRun, RefusedBeforeAnythingElse) {
  const std::string missing = (dir_ / "missing.args").string();
  const std::string nested = file("nested.args", "-mode\nall\n@" + missing + "\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"missing, with -version",
       {"-version", "@" + missing},
       "응답 파일 읽기 실패: open " + missing + ": No such file or directory"},
      {"naming another",
       {"-cert-dir", "/certs", "@" + nested},
       nested +
           " 3번째 줄: 응답 파일 안에서 다른 응답 파일(@)을 쓸 수 없음 (@로 시작하는 값은 @@로)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = runWith(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, failure(c.error, "INVALID_ARGS"));
    EXPECT_THAT(script_.calls, IsEmpty());
  }
}

// A file written by hand: an indented line is its flag; what is left over
// (a mode list split over two lines, a word after a boolean flag) refuses the
// command line instead of dropping the flags after it.
TEST_F(ResponseFileRun, IndentedLinesAreTheirArgumentsAndStraysAreRefused) {
  struct Case {
    const char* what;
    std::string content;
    int status;
    std::string err_start;
  };
  const Case cases[] = {
      {"indented", "  -mode\n    beneficiaries  \n\t-timeout=60\n", 0, ""},
      {"a mode list over two lines", "-mode\nbeneficiaries,\nlimit-check\n-o\nresult.json\n", 2,
       "argument 9 is not a flag (after -mode)\nUsage of corvane:\n"},
      {"a word after a boolean flag", "-quiet\nyes\n-timeout\n0\n", 2,
       "argument 8 is not a flag (after -quiet)\nUsage of corvane:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_.calls.clear();
    const std::string path = file("task.args", c.content);
    Outcome o =
        runWith({"-cert-dir", "/certs", "-password", kPassword, "-user-no", "1", "@" + path});
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.status == 0) {
      EXPECT_THAT(o.out, HasSubstr("\"beneficiaries\": {")) << o.out;
      EXPECT_THAT(script_.calls, ElementsAre("NewAuthClient /certs pw", "Login 1"));
    } else {
      EXPECT_EQ(o.out, "");
      EXPECT_THAT(o.err, StartsWith(c.err_start));
      EXPECT_THAT(script_.calls, IsEmpty());
    }
  }
}

TEST_F(ResponseFileRun, AFlagItHoldsIsParsedAsTyped) {
  const std::string args = file("bad.args", "-timeout\nsoon\n");
  Outcome o = runWith({"@" + args});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(o.err, StartsWith("invalid value \"soon\" for flag -timeout: parse error\n"));
}

}  // namespace
}  // namespace corvane::cli
