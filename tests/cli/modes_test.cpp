/*
 * Checks the command line's mode layer: exact lookup of a mode name in the mode table, the message
 * naming a mode's missing required arguments, and how modeArguments rewrites and defaults month,
 * year and schedule fields against a fixed today. It also checks which operations a mode selects
 * from its arguments and how runOperations walks a list of operations, stopping or continuing by
 * each one's failure kind. The run tests hand their own operation functions to runOperations with
 * a PortalCall built on a scripted transport and a counting sleeper. They capture the log by
 * pointing the log sink at a stream for the fixture's life.
 */
#include "cli/modes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/log.h"
#include "tests/support/fakes.h"
#include "tests/support/param_name.h"

namespace corvane::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One normalizeMonth case: in is the argument, out the expected result; both view string literals,
// so they stay valid for the whole run.
struct MonthCase {
  std::string_view in, out;
};

class NormalizeMonth : public ::testing::TestWithParam<MonthCase> {};

// Only the exact shape of four digits, a hyphen and two digits loses its hyphen; a slash, a
// one-digit month, a full date and the empty string all come back unchanged.
TEST_P(NormalizeMonth, DropsOnlyTheHyphenOfYYYYDashMM) {
  EXPECT_EQ(normalizeMonth(GetParam().in), GetParam().out);
}

// gtest requires every generated name to be non-empty and unique, and that includes the one made
// from the empty input.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeMonth,
    ::testing::Values(MonthCase{"2025-03", "202503"}, MonthCase{"202503", "202503"},
                      MonthCase{"2025/03", "2025/03"}, MonthCase{"2025-3", "2025-3"},
                      MonthCase{"2025-03-01", "2025-03-01"}, MonthCase{"", ""}),
    [](const auto& info) { return test::paramName(info.param.in); });

// A mode name and the exact text missingArguments returns when none of that mode's required
// arguments is set.
struct RequiredCase {
  std::string_view mode;
  std::string_view text;
};

class RequiredArguments : public ::testing::TestWithParam<RequiredCase> {};

// Checks both ends: an empty QueryArgs gets the mode's message naming all its required flags, and
// a fully filled one gets nullopt.
TEST_P(RequiredArguments, MissingOnesGiveTheModeText) {
  const Mode* mode = findMode(GetParam().mode);
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(missingArguments(*mode, QueryArgs{}), GetParam().text);

  // Every field any listed mode requires gets the same placeholder, so the nullopt check passes
  // for a mode only if it needs nothing beyond these seven fields.
  QueryArgs full;
  full.ltcMgmtNo = full.month = full.receiptNo = full.recipientId = full.planId = full.from =
      full.to = "x";
  EXPECT_EQ(missingArguments(*mode, full), std::nullopt);
}

// Two message shapes are expected: the per-mode form listing the flags, and a shorter form for the
// three from/to range modes that names both flags.
INSTANTIATE_TEST_SUITE_P(
    Modes, RequiredArguments,
    ::testing::Values(
        RequiredCase{"claim-summary", "claim-summary mode 필수 인자 누락: --ltc-mgmt-no, --month"},
        RequiredCase{"claim-detail", "claim-detail mode 필수 인자 누락: --receipt-no"},
        RequiredCase{"usage-plan", "usage-plan mode 필수 인자 누락: --ltc-mgmt-no"},
        RequiredCase{"rfid-recipient-detail",
                     "rfid-recipient-detail mode 필수 인자 누락: --recipient-id"},
        RequiredCase{"care-plan-basic", "care-plan-basic mode 필수 인자 누락: --ltc-mgmt-no"},
        RequiredCase{"care-plan-detail", "care-plan-detail mode 필수 인자 누락: --plan-id"},
        RequiredCase{"payment-cost", "payment-cost: --from, --to 필수"},
        RequiredCase{"treatimp-pay", "treatimp-pay: --from, --to 필수"},
        RequiredCase{"treatimp-exm", "treatimp-exm: --from, --to 필수"}),
    [](const auto& info) {
      // gtest parameter names may hold only letters, digits and underscores, so each hyphen
      // becomes an underscore, e.g. claim-summary gives claim_summary.
      std::string name(info.param.mode);
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

// When a mode has two required arguments, either one alone is still a failure; debt requires
// nothing, so an empty QueryArgs passes.
TEST(RequiredArguments, EachOfTwoIsRequired) {
  QueryArgs only_month;
  only_month.month = "202503";
  EXPECT_TRUE(missingArguments(*findMode("claim-summary"), only_month).has_value());
  QueryArgs only_from;
  only_from.from = "202501";
  EXPECT_TRUE(missingArguments(*findMode("payment-cost"), only_from).has_value());
  EXPECT_FALSE(missingArguments(*findMode("debt"), QueryArgs{}).has_value());
}

// Lookup is an exact match: a case difference, an unknown name or a leading blank gives nullptr,
// and each table entry must be found at its own address, so two entries sharing one name could not
// both pass.
TEST(ModeTable, NamesAreExactAndUnique) {
  EXPECT_EQ(findMode("Full"), nullptr);
  EXPECT_EQ(findMode("beneficiary"), nullptr);
  EXPECT_EQ(findMode(" all"), nullptr);
  for (const Mode& m : modeTable()) EXPECT_EQ(findMode(m.name), &m) << m.name;
  // knownMode follows the same exact rule, so a single trailing blank is enough to reject a name.
  EXPECT_TRUE(knownMode("auth-only"));
  EXPECT_FALSE(knownMode("auth-only "));
  EXPECT_FALSE(knownMode("Full"));
}

// Fixed today for modeArguments, so the defaults are predictable: an unset month becomes 202503
// and an unset year 2025.
const LocalDate kToday{2025, 3, 5};

// A named case: given sets the user's arguments, and check tests what modeArguments returned;
// std::function lets each case carry its own lambdas.
struct ArgCase {
  std::string_view name;
  std::string_view mode;
  std::function<void(QueryArgs&)> given;
  std::function<bool(const QueryArgs&)> check;
};

class ModeArguments : public ::testing::TestWithParam<ArgCase> {};

// modeArguments returns a new QueryArgs, so only that returned value is checked, not opts.
TEST_P(ModeArguments, AreNormalisedAndDefaulted) {
  QueryArgs opts;
  GetParam().given(opts);
  QueryArgs args = modeArguments(*findMode(GetParam().mode), opts, kToday);
  EXPECT_TRUE(GetParam().check(args));
}

// Per mode: claim-summary and limit-check normalise month, debt and refund normalise yearMonth,
// and each of these defaults to today's month when unset, e.g. debt gets yearMonth 202503 and
// keeps month empty; revenue and the evaluation modes default year to 2025 but keep a given year
// as written, even 24; evaluation-schedule also defaults scheduleType to all; staff-work,
// claim-detail and the range modes leave their values alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeArguments,
    ::testing::Values(
        ArgCase{"claim_summary_dashed", "claim-summary", [](QueryArgs& o) { o.month = "2025-01"; },
                [](const QueryArgs& o) { return o.month == "202501"; }},
        ArgCase{"claim_summary_one_digit", "claim-summary",
                [](QueryArgs& o) { o.month = "2025-1"; },
                [](const QueryArgs& o) { return o.month == "2025-1"; }},
        ArgCase{"claim_detail_without_month", "claim-detail", [](QueryArgs&) {},
                [](const QueryArgs& o) { return o.month.empty(); }},
        ArgCase{"staff_work_unchanged", "staff-work", [](QueryArgs& o) { o.month = "2025-01"; },
                [](const QueryArgs& o) { return o.month == "2025-01"; }},
        ArgCase{"limit_check_current_month", "limit-check", [](QueryArgs&) {},
                [](const QueryArgs& o) { return o.month == "202503"; }},
        ArgCase{"limit_check_dashed", "limit-check", [](QueryArgs& o) { o.month = "2024-12"; },
                [](const QueryArgs& o) { return o.month == "202412"; }},
        ArgCase{"debt_current_month", "debt", [](QueryArgs&) {},
                [](const QueryArgs& o) { return o.yearMonth == "202503" && o.month.empty(); }},
        ArgCase{"refund_dashed", "refund", [](QueryArgs& o) { o.yearMonth = "2025-02"; },
                [](const QueryArgs& o) { return o.yearMonth == "202502"; }},
        ArgCase{"revenue_current_year", "revenue", [](QueryArgs&) {},
                [](const QueryArgs& o) { return o.year == "2025"; }},
        ArgCase{"evaluation_given_year", "evaluation-bonus", [](QueryArgs& o) { o.year = "2023"; },
                [](const QueryArgs& o) { return o.year == "2023"; }},
        ArgCase{"limit_check_slash_unchanged", "limit-check",
                [](QueryArgs& o) { o.month = "2024/12"; },
                [](const QueryArgs& o) { return o.month == "2024/12"; }},
        ArgCase{"debt_dashed", "debt", [](QueryArgs& o) { o.yearMonth = "2024-11"; },
                [](const QueryArgs& o) { return o.yearMonth == "202411"; }},
        ArgCase{"refund_current_month", "refund", [](QueryArgs&) {},
                [](const QueryArgs& o) { return o.yearMonth == "202503"; }},
        ArgCase{"revenue_given_year_unchanged", "revenue", [](QueryArgs& o) { o.year = "24"; },
                [](const QueryArgs& o) { return o.year == "24"; }},
        ArgCase{"evaluation_schedule_current_year", "evaluation-schedule", [](QueryArgs&) {},
                [](const QueryArgs& o) { return o.year == "2025" && o.scheduleType == "all"; }},
        ArgCase{"evaluation_self_current_year", "evaluation-self", [](QueryArgs&) {},
                [](const QueryArgs& o) { return o.year == "2025"; }},
        ArgCase{"treatimp_month_range_unchanged", "treatimp-exm",
                [](QueryArgs& o) {
                  // treatimp-exm leaves from and to as written even when only one of them is
                  // dashed.
                  o.from = "201701";
                  o.to = "2017-12";
                },
                [](const QueryArgs& o) { return o.from == "201701" && o.to == "2017-12"; }},
        ArgCase{"from_to_unchanged", "payment-cost",
                [](QueryArgs& o) {
                  // payment-cost keeps dashed months in from and to; in these cases only month and
                  // yearMonth are ever normalised.
                  o.from = "2025-01";
                  o.to = "2025-02";
                },
                [](const QueryArgs& o) { return o.from == "2025-01" && o.to == "2025-02"; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Maps the operations selectedOperations picks for a mode to their names, so both the choice and
// its order can be compared with ElementsAre.
std::vector<std::string_view> selected(std::string_view mode, const QueryArgs& args) {
  std::vector<std::string_view> names;
  for (const Operation* op : selectedOperations(*findMode(mode), args)) names.push_back(op->name);
  return names;
}

// One QueryArgs is reused throughout: detail switches evaluation-self from the list fetch to the
// detail fetch; scheduleType all gives both schedule fetches, regular first, anytime gives one,
// and an unknown value such as weekly selects nothing; full gives its seven fetches in a fixed
// order.
TEST(SelectedOperations, FollowDetailAndScheduleType) {
  QueryArgs o;
  EXPECT_THAT(selected("evaluation-self", o), ElementsAre("FetchEvalSelfList"));
  o.detail = true;
  EXPECT_THAT(selected("evaluation-self", o), ElementsAre("FetchEvalSelfDetail"));
  o.scheduleType = "all";
  EXPECT_THAT(selected("evaluation-schedule", o),
              ElementsAre("FetchEvalScheduleRegular", "FetchEvalScheduleAnytime"));
  o.scheduleType = "anytime";
  EXPECT_THAT(selected("evaluation-schedule", o), ElementsAre("FetchEvalScheduleAnytime"));
  o.scheduleType = "weekly";
  EXPECT_THAT(selected("evaluation-schedule", o), ElementsAre());
  EXPECT_THAT(
      selected("full", o),
      ElementsAre("FetchBeneficiaries", "FetchContracts", "FetchBeneficiaryDetails",
                  "FetchSchedules", "FetchAttendance", "FetchContractHistory", "FetchRfidTags"));
}

// The statement, limit and evaluation modes are all served by this build.
TEST(ModeTable, FinanceAndEvaluationModesAreBuilt) {
  // Each operation of these twelve modes must have a run function and be a hard failure, so an
  // error in any of them ends the run instead of being logged and passed over.
  for (std::string_view name : {"limit-check", "payment-cost", "treatimp-pay", "treatimp-exm",
                                "revenue", "account", "debt", "refund", "evaluation-self",
                                "evaluation-result", "evaluation-bonus", "evaluation-schedule"}) {
    const Mode* mode = findMode(name);
    ASSERT_NE(mode, nullptr) << name;
    for (const Operation& op : mode->operations) {
      EXPECT_NE(op.run, nullptr) << name << " " << op.name;
      EXPECT_EQ(op.failure, Failure::Hard) << name << " " << op.name;
    }
  }
}

// Operations of the test's own, to drive the hard and soft paths.
Result<void> fillsBeneficiaries(const npbs::PortalCall&, const QueryArgs&, CorvaneResult& r) {
  // Sets an empty beneficiary section, so a test can tell whether this operation ran by checking
  // r.Beneficiaries.
  r.Beneficiaries = makeEnvelope<BeneficiaryResponse>(std::vector<npbs::Beneficiary>{});
  return {};
}
// Fails with a wrapped error, used to check how the context and cause texts are joined into log
// lines and failure documents.
Result<void> failsPlainly(const npbs::PortalCall&, const QueryArgs&, CorvaneResult&) {
  return std::unexpected(Error::wrap("태그 조회", Error("connection reset")));
}
// Placed after a hard failure; if it is reached it records a test failure, which proves the run
// stops at the first hard failure.
Result<void> mustNotRun(const npbs::PortalCall&, const QueryArgs&, CorvaneResult&) {
  ADD_FAILURE() << "ran after a hard failure";
  return {};
}

// The log sink points at log_ while a test runs and is reset to null in the destructor, so no log
// output outlives the fixture's stream.
class RunOperations : public ::testing::Test {
 protected:
  RunOperations() { log::setSink(&log_); }
  ~RunOperations() override { log::setSink(nullptr); }

  // runOperations takes pointers into ops, which stays alive because it is held by reference for
  // the whole call; the result is a failure document after a hard failure and nullopt otherwise.
  std::optional<CorvaneResult> runAll(const std::vector<Operation>& ops, CorvaneResult& r) {
    std::vector<const Operation*> ptrs;
    for (const Operation& op : ops) ptrs.push_back(&op);
    return runOperations(ptrs, call_, QueryArgs{}, r);
  }

  std::ostringstream log_;
  // The test's operations ignore the PortalCall they receive, so the deadline, session, transport
  // and sleeper only have to exist.
  Deadline deadline_ = Deadline::after(std::chrono::seconds(60));
  npbs::PortalSession session_;
  test::ScriptedTransport transport_;
  test::CountingSleeper sleeper_;
  // call_ is built from the members above it, which are initialised first because members are
  // constructed in declaration order.
  npbs::PortalCall call_{deadline_, transport_, session_, sleeper_, LocalDate{2025, 3, 5}};
};

// A soft failure with an empty code: the run goes on to the next operation and returns nullopt,
// r.RfidTags stays unset, and the log gets the operation's text, then ': ' and the error chain.
TEST_F(RunOperations, SoftFailureIsLoggedAndTheRunGoesOn) {
  CorvaneResult r;
  r.Success = true;
  auto failed =
      runAll({{"FetchRfidTags",
               Failure::Soft,
               {"", "⚠️ RFID 태그 조회 실패 (계속 진행)"},
               failsPlainly},
              {"FetchBeneficiaries", Failure::Hard, failures::kBeneficiaries, fillsBeneficiaries}},
             r);
  EXPECT_FALSE(failed.has_value());
  EXPECT_TRUE(r.Beneficiaries.has_value());
  EXPECT_FALSE(r.RfidTags.has_value());
  EXPECT_THAT(
      log_.str(),
      HasSubstr(
          " ⚠️ RFID 태그 조회 실패 (계속 진행): 태그 조회: connection reset\n"));
}

// The second operation fails hard: the returned document is a new one holding only success false,
// that operation's failure text joined to the error chain, and its code, not the r that already
// had beneficiaries.
TEST_F(RunOperations, HardFailureStopsWithAFreshDocument) {
  CorvaneResult r;
  r.Success = true;
  auto failed =
      runAll({{"FetchBeneficiaries", Failure::Hard, failures::kBeneficiaries, fillsBeneficiaries},
              {"FetchSchedules", Failure::Hard, failures::kSchedules, failsPlainly},
              {"FetchAttendance", Failure::Hard, failures::kAttendance, mustNotRun}},
             r);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(toJSON(*failed),
            "{\n  \"success\": false,\n"
            "  \"error\": \"급여일정 조회 실패: 태그 조회: connection reset\",\n"
            "  \"errorCode\": \"CRAWL_SCHEDULES_FAILED\"\n}\n");
  // A hard failure is reported only through the returned document, never through the log.
  EXPECT_EQ(log_.str(), "");
}

}  // namespace
}  // namespace corvane::cli
