#include "cli/driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/log.h"
#include "build_info.h"
#include "refusing_stream.h"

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

// What the fake portal saw and what it answers.
struct Script {
  std::optional<Error> newClientError;
  std::function<Result<void>(const Deadline&)> login = [](const Deadline&) -> Result<void> {
    return {};
  };
  std::optional<Error> beneficiariesError;
  std::optional<Error> contractsError;

  std::vector<std::string> calls;
  std::vector<npbs::PortalSession> sessions;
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
  npbs::HttpClient* httpClient() override { return nullptr; }

 private:
  Script& s_;
};

Portal fakePortal(Script& s) {
  Portal p;
  p.NewAuthClient = [&s](const std::string& cert_dir,
                         const std::string& password) -> Result<std::unique_ptr<PortalClient>> {
    s.calls.push_back("NewAuthClient " + cert_dir + (password == kPassword ? " pw" : " ?"));
    if (s.newClientError) return std::unexpected(*s.newClientError);
    return std::make_unique<FakeClient>(s);
  };
  p.FetchBeneficiaries = [&s](const FetchContext& c) -> Result<std::vector<npbs::Beneficiary>> {
    s.calls.push_back("FetchBeneficiaries");
    s.sessions.push_back(c.session);
    if (s.beneficiariesError) return std::unexpected(*s.beneficiariesError);
    npbs::Beneficiary b;
    b.LtcMgmtNo = "L0000000001";
    b.Name = "홍길동";
    return std::vector{b};
  };
  p.FetchContracts = [&s](const FetchContext&) -> Result<std::vector<npbs::Contract>> {
    s.calls.push_back("FetchContracts");
    if (s.contractsError) return std::unexpected(*s.contractsError);
    return std::vector<npbs::Contract>{};
  };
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
    int status = run(args, out, err, fakePortal(script_));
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
};

TEST_F(DriverRun, VersionIgnoresMissingArguments) {
  Outcome o = runWith({"-version", "-mode", "billing"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, fmt::format("corvane {}\n", build::kVersionText));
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
  script_.login = realisticLogin;
  Outcome o = runMode({"-timeout", "0"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            failure("로그인 실패: context canceled: context deadline exceeded", "AUTH_TIMEOUT"));
}

TEST_F(DriverRun, LoginRefusedByThePortal) {
  script_.login = realisticLogin;
  Outcome o = runMode({"-timeout", "30"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure("로그인 실패: 로그인 실패: 예상 상태코드 302, 실제 200",
                           "AUTH_SITE_LOGIN_FAILED"));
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

TEST_F(DriverRun, AllFetchesBothListsWithTheSession) {
  Outcome o = runMode({});
  EXPECT_EQ(o.status, 0);
  EXPECT_THAT(script_.calls, ElementsAre("NewAuthClient /certs pw", "Login 12345678901",
                                         "FetchBeneficiaries", "FetchContracts"));
  ASSERT_EQ(script_.sessions.size(), 1u);
  const npbs::PortalSession& s = script_.sessions[0];
  EXPECT_FALSE(s.saveRawResponses);
  EXPECT_TRUE(s.verbose);
  EXPECT_EQ(s.userNo, "12345678901");
  EXPECT_EQ(s.sessionID, kSessionID);
  EXPECT_EQ(s.ccsession, kCcsession);
  EXPECT_EQ(s.wmonid, kWmonid);
  EXPECT_THAT(o.out, StartsWith("{\n  \"success\": true,\n  \"beneficiaries\": {\n    \"data\": [\n"
                                "      {\n        \"ltc_mgmt_no\": \"L0000000001\",\n"
                                "        \"name\": \"홍길동\","));
  EXPECT_THAT(o.out,
              HasSubstr("\n  \"contracts\": {\n    \"data\": [],\n    \"total_count\": 0,\n"));
}

TEST_F(DriverRun, BusinessErrorLaterInTheModeDropsEarlierSections) {
  script_.contractsError =
      Error::wrap("계약 요청", makeBusinessError("-1", "세션이 만료되었습니다 & 다시"));
  Outcome o = runMode({"-mode", "all"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure("세션이 만료되었습니다 \\u0026 다시", "NPBS_BUSINESS_ERROR"));
}

TEST_F(DriverRun, HardFailureStopsTheMode) {
  script_.beneficiariesError = Error::wrap("context canceled before fetch", makeDeadlineExceeded());
  Outcome o = runMode({"-mode", "all"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, failure("수급자 조회 실패: context canceled before fetch: context deadline "
                           "exceeded",
                           "CRAWL_BENEFICIARIES_FAILED"));
  EXPECT_THAT(script_.calls, Not(::testing::Contains("FetchContracts")));
}

TEST_F(DriverRun, UnknownModeSucceedsWithoutSections) {
  for (std::string mode : {"Full", "beneficiary", ""}) {
    Outcome o = runMode({"-mode", mode});
    EXPECT_EQ(o.status, 0) << mode;
    EXPECT_EQ(o.out, "{\n  \"success\": true\n}\n") << mode;
  }
  EXPECT_THAT(script_.calls, Not(::testing::Contains("FetchBeneficiaries")));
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
    ::testing::Values(
        ModeArgsCase{"claim_summary_without_month",
                     {"-mode", "claim-summary", "-ltc-mgmt-no", "L1"},
                     "claim-summary mode 필수 인자 누락: --ltc-mgmt-no, --month"},
        ModeArgsCase{"treatimp_exm_without_to",
                     {"-mode", "treatimp-exm", "-from", "202401"},
                     "treatimp-exm: --from, --to 필수"},
        ModeArgsCase{"claim_summary_not_built",
                     {"-mode", "claim-summary", "-ltc-mgmt-no", "L1", "-month", "2025-03"},
                     "아직 지원하지 않는 모드: claim-summary"},
        ModeArgsCase{"full_partly_built", {"-mode", "full"}, "아직 지원하지 않는 모드: full"},
        ModeArgsCase{"schedule_type_all",
                     {"-mode", "evaluation-schedule", "-schedule-type", "all"},
                     "아직 지원하지 않는 모드: evaluation-schedule"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverRun, ScheduleTypeMatchingNothingFetchesNothing) {
  Outcome o = runMode({"-mode", "evaluation-schedule", "-schedule-type", "weekly"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{\n  \"success\": true\n}\n");
}

TEST_F(DriverRun, UnwritableDocumentFailsTheRun) {
  RefusingBuf buf;
  std::ostream out(&buf);
  std::ostringstream err;
  std::vector<std::string> args{"-cert-dir", "/c", "-password", "p",
                                "-user-no",  "1",  "-mode",     "auth-only"};
  EXPECT_EQ(run(args, out, err, fakePortal(script_)), 1);
  EXPECT_THAT(err.str(), StartsWith("JSON 출력 실패: write"));
}

TEST_F(DriverRun, ProgressLogGoesToTheRunsErrorStream) {
  script_.login = [](const Deadline&) -> Result<void> {
    log::line("🔐 로그인 시도");
    return {};
  };
  Outcome o = runMode({"-mode", "auth-only"});
  EXPECT_THAT(o.err, HasSubstr(" 🔐 로그인 시도\n"));
}

}  // namespace
}  // namespace corvane::cli
