// Whole runs of the monthly limit check, the payment and finance statements
// and the evaluation modes against the simulator, which checks the session
// parameters, the full user info and the condition of every request.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "tests/e2e/corvane_fixture.h"

namespace corvane::e2e {
namespace {

// The text of one section of the document, or empty when it is absent.
std::string sectionOf(const std::string& doc, const std::string& section) {
  // The section runs from its header at two-space indent up to the first closing brace at that
  // indent, without the brace itself; with no such brace, substr clamps and the rest of the
  // document is returned.
  auto at = doc.find("\n  \"" + section + "\": {");
  if (at == std::string::npos) return {};
  return doc.substr(at, doc.find("\n  }", at) - at);
}

// Formats the current local time, so cases run without -year or -month can expect this year ("%Y")
// or this month ("%Y%m"); 16 bytes hold either result.
std::string localNow(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// One section a case expects: the total_count it must report and texts that must appear inside
// that section's own text.
struct Section {
  std::string name;
  long count;
  std::vector<std::string> holds;  // texts the section must contain
};

// One parameterised run: name becomes the test's name suffix, and PrintTo makes gtest print that
// name instead of the struct's bytes. requests is the data_requests counter the simulator must
// show afterwards.
struct ModeCase {
  std::string name;
  std::vector<std::string> args;  // -mode first
  std::vector<Section> sections;  // and no other data section
  long requests;
  friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
};

// Every data section any mode in this file writes; the test checks that each one a case does not
// list is absent, so a mode writing an extra section fails.
const char* const kAllSections[] = {"limit_exceeded",
                                    "payment_cost",
                                    "treatimp_pay",
                                    "treatimp_exm",
                                    "revenue",
                                    "account",
                                    "debt",
                                    "refund",
                                    "eval_self_list",
                                    "eval_self_detail",
                                    "eval_result_list",
                                    "eval_grade_detail",
                                    "eval_bonus_notice",
                                    "eval_bonus_pay",
                                    "eval_schedule_regular",
                                    "eval_schedule_anytime"};

// year and month are read once, when the case list is built for instantiation, not when each case
// runs.
std::vector<ModeCase> modeCases() {
  const std::string year = localNow("%Y");
  const std::string month = localNow("%Y%m");
  // The line every evaluation case run with -year 2024 expects in its sections.
  const std::string y = "\"year\": \"2024\"";
  // Worked numbers: with twelve people and every third over the limit, 4 rows; payment_cost has 3
  // lines x 3 months = 9 rows totalling 3 x (1,234,560 + 789,000 + 45,670) = 6,207,690; revenue
  // sums 3,000,000 + 10,000 x m for m = 1..12, that is 36,000,000 + 780,000 = 36,780,000.
  return {
      // every third person is over the limit; the total row names nobody
      {"limit_check_dashed_month",
       {"limit-check", "-month", "2025-03"},
       {{"limit_exceeded", 4, {"\"offer_year_month\": \"2025년 03월\""}}},
       1},
      {"limit_check_current_month", {"limit-check"}, {{"limit_exceeded", 4, {}}}, 1},
      // three lines a month of 1,234,560 + 789,000 + 45,670
      {"payment_cost",
       {"payment-cost", "-from", "202501", "-to", "202503"},
       {{"payment_cost", 9, {"\"total_remit_amt\": 6207690,", "\"remit_amt\": 45670\n"}}},
       1},
      {"treatimp_pay",
       {"treatimp-pay", "-from", "201701", "-to", "201712"},
       {{"treatimp_pay",
         12,
         {"\"row_status\": \"0\"",
          "\"note\": \"2018년 이후 처우개선 지급명세서는 본부 청구 시스템 변경으로 미제공\","}}},
       1},
      {"treatimp_exm_without_results",
       {"treatimp-exm", "-from", "202401", "-to", "202403"},
       {{"treatimp_exm",
         0,
         {"\"data\": [],", "\"note\": \"처우개선 미신청 기관이거나 해당 기간 심사결과 없음\","}}},
       1},
      // twelve payments of 3,000,000 + 10,000 x month; June named only by PAY_YM
      {"revenue_current_year",
       {"revenue"},
       {{"revenue",
         12,
         {"\"total_remit_amt\": 36780000,", "\"fiscal_year\": \"" + year + "\",",
          "\"fyr_pay_ym\": \"" + year + "06\""}}},
       1},
      {"revenue_given_year",
       {"revenue", "-year", "2023"},
       {{"revenue", 12, {"\"fiscal_year\": \"2023\","}}},
       1},
      {"account_drops_blank_rows", {"account"}, {{"account", 2, {"\"bank_nm\": \"\""}}}, 1},
      {"debt_dashed_month",
       {"debt", "-year-month", "2025-02"},
       {{"debt",
         2,
         {"\"attach_ym\": \"202502\",\n    \"extracted_at\"",
          // the second garnishment names its month only in PAY_YM
          "\"attach_ym\": \"202502\",\n        \"pay_dt\": \"20250225\",\n        "
          "\"remit_amt\": 250000"}}},
       1},
      {"refund_current_month",
       {"refund"},
       {{"refund", 3, {"\"pay_ym\": \"" + month + "\",", "\"remit_amt\": -12000,"}}},
       1},
      {"evaluation_self_list",
       {"evaluation-self", "-year", "2024"},
       {{"eval_self_list", 5, {y}}},
       1},
      {"evaluation_self_detail",
       {"evaluation-self", "-year", "2024", "-detail"},
       {{"eval_self_detail", 5, {y, "\"dtl_contents\": "}}},
       1},
      {"evaluation_result_pair",
       {"evaluation-result", "-year", "2024"},
       {{"eval_result_list", 3, {y}}, {"eval_grade_detail", 5, {y}}},
       2},
      {"evaluation_bonus_current_year",
       {"evaluation-bonus"},
       {{"eval_bonus_notice", 1, {"\"year\": \"" + year + "\""}},
        {"eval_bonus_pay", 2, {"\"year\": \"" + year + "\""}}},
       2},
      {"evaluation_schedule_all_by_default",
       {"evaluation-schedule", "-year", "2024"},
       {{"eval_schedule_regular", 1, {y}}, {"eval_schedule_anytime", 1, {y}}},
       2},
      {"evaluation_schedule_regular",
       {"evaluation-schedule", "-year", "2024", "-schedule-type", "regular"},
       {{"eval_schedule_regular", 1, {}}},
       1},
      {"evaluation_schedule_anytime",
       {"evaluation-schedule", "-schedule-type", "anytime"},
       {{"eval_schedule_anytime", 1, {}}},
       1},
  };
}

// Joins the suite fixture, with its shared simulator and the leak-checking corvane() helper, to a
// ModeCase parameter.
class FinanceModes : public CorvaneE2eTest, public ::testing::WithParamInterface<ModeCase> {};

// SetUp has already reset the simulator, so the counters checked at the end count only this case's
// run.
TEST_P(FinanceModes, WriteTheirSections) {
  const ModeCase& c = GetParam();
  Run r;
  // The first element of args is the mode; the rest follow -mode as extra arguments.
  r.mode = c.args.front();
  r.extraArgs.assign(c.args.begin() + 1, c.args.end());
  RunResult res = corvane(r);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_TRUE(res.out.starts_with("{\n  \"success\": true")) << res.out;
  for (const char* name : kAllSections) {
    auto wanted = std::find_if(c.sections.begin(), c.sections.end(),
                               [&](const Section& s) { return s.name == name; });
    // A section the case does not list must be missing entirely: totalCount reports -1 for it.
    if (wanted == c.sections.end()) {
      EXPECT_EQ(totalCount(res.out, name), -1) << name << " should be absent";
      continue;
    }
    EXPECT_EQ(totalCount(res.out, name), wanted->count) << name << "\n" << res.out;
    // Texts are searched only inside their own section, so a match elsewhere in the document
    // cannot satisfy them.
    const std::string text = sectionOf(res.out, name);
    for (const std::string& part : wanted->holds) {
      EXPECT_NE(text.find(part), std::string::npos) << name << " lacks " << part << "\n" << text;
    }
  }
  EXPECT_EQ(sim_->counter("refusals"), 0) << sim_->statText("last_refusal");
  // Pairs such as evaluation-result make two data requests; single statements make one.
  EXPECT_EQ(sim_->counter("data_requests"), c.requests);
}

// Each test is named after its case's name, which uses only letters, digits and underscores, as
// gtest requires of such names.
INSTANTIATE_TEST_SUITE_P(Modes, FinanceModes, ::testing::ValuesIn(modeCases()),
                         [](const auto& info) { return info.param.name; });

// Endpoints the fault cases below single out with only=, so the other endpoint of a pair answers
// normally.
constexpr const char* kResultList = "/npbs/r/b/108/selectVltYyyyInqList.do";
constexpr const char* kGradeDetail = "/npbs/r/b/108/selectGradeDtlDescInqList.do";
constexpr const char* kBonusNotice = "/npbs/r/b/109/selectVltAddPayNtctInqList.do";
constexpr const char* kBonusPay = "/npbs/r/b/109/selectPayList.do";

// A pair stops at its first failure; a failure of the second drops the first's
// section with the rest of the document.
TEST_F(CorvaneE2eTest, EvaluationPairsStopAtTheFirstFailure) {
  // requests shows where the run stopped: 1 when the first endpoint of the pair failed, 2 when the
  // second did.
  struct Case {
    const char* mode;
    std::string faults;
    const char* code;
    const char* error;
    long requests;
  };
  const Case cases[] = {
      {"evaluation-result", std::string("business-error=1&only=") + kResultList,
       "NPBS_BUSINESS_ERROR", "\\u003c기관\\u003e 권한 없음", 1},
      {"evaluation-result", std::string("rate-limit=code&only=") + kGradeDetail,
       "CRAWL_EVAL_RESULT_FAILED",
       "평가 등급상세 조회 실패: rate limiting detected: 30초-1분 대기 후 다시 시도해주세요", 2},
      {"evaluation-bonus", std::string("drop=1&only=") + kBonusNotice, "CRAWL_EVAL_BONUS_FAILED",
       "가산 통지목록 조회 실패: ", 1},
      {"evaluation-bonus", std::string("business-error=1&only=") + kBonusPay, "NPBS_BUSINESS_ERROR",
       "\\u003c기관\\u003e 권한 없음", 2},
  };
  for (const auto& c : cases) {
    // Faults are set after reset, so each case starts from a simulator without the previous case's
    // faults or counts.
    SCOPED_TRACE(std::string(c.mode) + " " + c.faults);
    sim_->reset();
    sim_->setFaults(c.faults);
    Run r;
    r.mode = c.mode;
    RunResult res = corvane(r);
    expectFailure(res, c.code, c.error);
    // No eval_ section may appear, even when the first endpoint of the pair answered before the
    // second failed.
    EXPECT_EQ(res.out.find("\"eval_"), std::string::npos) << res.out;
    EXPECT_EQ(sim_->counter("data_requests"), c.requests);
  }
}

TEST_F(CorvaneE2eTest, FinanceFailuresCarryTheirModesCode) {
  struct Case {
    std::vector<std::string> args;
    const char* faults;
    const char* code;
    const char* error;
  };
  const Case cases[] = {
      {{"limit-check"},
       "rate-limit=code",
       "CRAWL_LIMIT_CHECK_FAILED",
       "월 한도액 초과 조회 실패: rate limiting detected"},
      {{"payment-cost", "-from", "202501", "-to", "202501"},
       "rate-limit=notice",
       "CRAWL_PAYMENT_COST_FAILED",
       "급여비용지급내역 조회 실패: rate limiting detected"},
      {{"revenue"}, "business-error=1", "NPBS_BUSINESS_ERROR", "\\u003c기관\\u003e 권한 없음"},
      {{"refund"}, "drop=1", "CRAWL_REFUND_FAILED", "환수상계내역서 조회 실패: "},
      {{"evaluation-schedule", "-schedule-type", "anytime"},
       "rate-limit=code",
       "CRAWL_EVAL_SCHEDULE_FAILED",
       "수시평가 신청일 조회 실패: rate limiting detected"},
  };
  for (const auto& c : cases) {
    // The trace names the mode and the faults, so a failing expectation shows which case it came
    // from.
    SCOPED_TRACE(c.args.front() + " " + c.faults);
    sim_->reset();
    sim_->setFaults(c.faults);
    Run r;
    r.mode = c.args.front();
    r.extraArgs.assign(c.args.begin() + 1, c.args.end());
    RunResult res = corvane(r);
    expectFailure(res, c.code, c.error);
  }
}

// Each statement mode given -from without -to fails with INVALID_ARGS.
TEST_F(CorvaneE2eTest, StatementsWithoutTheirPeriodSendNothing) {
  for (const char* mode : {"payment-cost", "treatimp-pay", "treatimp-exm"}) {
    SCOPED_TRACE(mode);
    sim_->reset();
    Run r;
    r.mode = mode;
    r.extraArgs = {"-from", "202501"};
    RunResult res = corvane(r);
    expectFailure(res, "INVALID_ARGS", std::string(mode) + ": --from, --to 필수");
    // One login is accepted and no data request follows, so the period is checked after login but
    // before any data request.
    EXPECT_EQ(sim_->counter("logins_accepted"), 1);
    EXPECT_EQ(sim_->counter("data_requests"), 0);
  }
}

}  // namespace
}  // namespace corvane::e2e
