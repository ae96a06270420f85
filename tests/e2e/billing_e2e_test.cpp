// Whole runs of the billing sweep and the claim lookups against the
// simulator's synthetic institution of kBeneficiaries people. Its claim
// statements over the two months before this one: people 0, 5, 10 have two
// a month, 4 and 9 none, the others one; person 1's older statement is
// listed again in the nearer month; person 3 has a row without a receipt.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/corvane_fixture.h"

namespace corvane::e2e {
namespace {

constexpr const char* kClaimSummaryPath = "/npbs/c/a/403/selectApprvPayAmtList.do";

int thisMonthNumber() {
  return std::stoi(monthBefore(0).substr(4));
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class BillingE2eTest : public CorvaneE2eTest {};

TEST_F(BillingE2eTest, BillingSweepsEveryBeneficiary) {
  Run r;
  r.mode = "billing";
  r.extraArgs = {"-timeout", "90"};
  RunResult res = corvane(r);
  ASSERT_EQ(res.status, 0) << res.err << res.out;
  EXPECT_TRUE(res.out.starts_with("{\n  \"success\": true,\n")) << res.out;
  EXPECT_EQ(sim_->counter("refusals"), 0) << sim_->statText("last_refusal");

  EXPECT_EQ(totalCount(res.out, "beneficiary_details"), kBeneficiaries);
  EXPECT_EQ(totalCount(res.out, "billing_contracts"), kBeneficiaries);
  EXPECT_EQ(totalCount(res.out, "payment_utilizations"), kBeneficiaries * thisMonthNumber());
  EXPECT_EQ(totalCount(res.out, "fee_items"), kBeneficiaries * 2 + kBeneficiaries / 2);
  // 14 rows a month; one of them without a receipt number
  EXPECT_EQ(totalCount(res.out, "claim_summaries"), 28);
  EXPECT_EQ(totalCount(res.out, "claim_details"), 27);
  // the simulator's own count, which the billing benchmark's floor is made of
  EXPECT_EQ(sim_->counter("claim_statements"), 27);
  // three lines for a first statement, four for a second
  EXPECT_EQ(totalCount(res.out, "daily_services"), 87);
  // four requests per beneficiary, two per statement, and the first ones
  EXPECT_EQ(sim_->counter("data_requests"), 1 + kBeneficiaries + 1 + 4 * kBeneficiaries + 2 * 27);

  // the older statement listed in both months is there twice
  const std::string twice = "\"receipt_no\": \"" + receiptNo(1, 2, 1) + "\"";
  const auto first = res.out.find(twice, res.out.find("\"claim_details\""));
  ASSERT_NE(first, std::string::npos) << res.out;
  EXPECT_NE(res.out.find(twice, first + 1), std::string::npos);
  EXPECT_TRUE(contains(res.err, "[3/12 한&<솔>] ClaimSum/" + monthBefore(1))) << res.err;
  EXPECT_TRUE(contains(res.err, "✅ 청구 수집 완료 — 한도: ")) << res.err;
}

// Once the portal rate-limits, the sweep ends and the run says how far it got.
TEST_F(BillingE2eTest, RateLimitInTheMiddleOfTheSweepFailsTheRun) {
  // the fifth claim-summary request is person 2's first
  sim_->setFaults(std::string("rate-limit=code&from=5&times=0&only=") + kClaimSummaryPath);
  Run r;
  r.mode = "billing";
  RunResult res = corvane(r);
  expectFailure(res, "CRAWL_BILLING_FAILED",
                "청구 상세 수집 중단: 수급자 2/12명 처리 후: rate limiting detected: 30초-1분 "
                "대기 후 다시 시도해주세요");
  EXPECT_FALSE(contains(res.out, "claim_summaries")) << res.out;
  EXPECT_FALSE(contains(res.out, "beneficiary_details")) << res.out;
}

TEST_F(BillingE2eTest, DeadlineEndsTheSweepAndFailsTheRun) {
  // the details take about 3.3 s of pauses, the sweep about 9 s
  Run r;
  r.mode = "billing";
  r.extraArgs = {"-timeout", "8"};
  RunResult res = corvane(r);
  expectFailure(res, "CRAWL_BILLING_FAILED", "청구 상세 수집 중단: 수급자 ");
  EXPECT_TRUE(errorOf(res.out).ends_with("/12명 처리 후: context deadline exceeded")) << res.out;
}

TEST_F(BillingE2eTest, ClaimSummaryOfOneBeneficiary) {
  struct Case {
    int person;
    long statements;
  };
  for (const Case c : {Case{0, 2}, Case{4, 0}, Case{1, 2}}) {
    SCOPED_TRACE(c.person);
    sim_->reset();
    const std::string dashed = monthBefore(1).substr(0, 4) + "-" + monthBefore(1).substr(4);
    Run r;
    r.mode = "claim-summary";
    r.extraArgs = {"-ltc-mgmt-no", ltcMgmtNo(c.person), "-month", dashed};
    RunResult res = corvane(r);
    ASSERT_EQ(res.status, 0) << res.err << res.out;
    EXPECT_EQ(totalCount(res.out, "claim_summaries"), c.statements) << res.out;
    if (c.statements == 0) {
      EXPECT_TRUE(contains(res.out, "\"data\": [],")) << res.out;
    }
    EXPECT_EQ(sim_->counter("data_requests"), 2);
    EXPECT_EQ(sim_->counter("refusals"), 0) << sim_->statText("last_refusal");
  }
}

TEST_F(BillingE2eTest, ClaimDetailByItsDirectPath) {
  Run r;
  r.mode = "claim-detail";
  r.extraArgs = {"-receipt-no", receiptNo(5, 2, 2), "-ltc-mgmt-no",
                 ltcMgmtNo(5),  "-month",           monthBefore(2)};
  RunResult res = corvane(r);
  ASSERT_EQ(res.status, 0) << res.err << res.out;
  EXPECT_EQ(totalCount(res.out, "claim_details"), 1);
  EXPECT_TRUE(contains(res.out, "\"receipt_no\": \"" + receiptNo(5, 2, 2) + "\"")) << res.out;
  EXPECT_EQ(sim_->counter("data_requests"), 2);

  // a receipt the month does not list: no claim, still a success
  sim_->reset();
  r.extraArgs[1] = receiptNo(5, 1, 2);
  res = corvane(r);
  ASSERT_EQ(res.status, 0) << res.err << res.out;
  EXPECT_TRUE(
      contains(res.out, "\"claim_details\": {\n    \"data\": null,\n    \"total_count\": 0"))
      << res.out;
}

TEST_F(BillingE2eTest, ClaimDetailByTheScan) {
  // a number without a month is ignored: the scan finds person 7's statement
  Run r;
  r.mode = "claim-detail";
  r.extraArgs = {"-receipt-no", receiptNo(7, 2, 1), "-ltc-mgmt-no", ltcMgmtNo(0)};
  RunResult res = corvane(r);
  ASSERT_EQ(res.status, 0) << res.err << res.out;
  EXPECT_EQ(totalCount(res.out, "claim_details"), 1);
  EXPECT_TRUE(contains(res.out, "\"ltc_mgmt_no\": \"" + ltcMgmtNo(7) + "\"")) << res.out;
  EXPECT_TRUE(contains(res.out, "\"service_month\": \"" + monthBefore(2) + "\"")) << res.out;
  // the target list, two summaries for each of the seven before, two for
  // person 7, the detail
  EXPECT_EQ(sim_->counter("data_requests"), 1 + 2 * 7 + 2 + 1);
  EXPECT_EQ(sim_->counter("refusals"), 0) << sim_->statText("last_refusal");
}

TEST_F(BillingE2eTest, ScanThatFindsNothingFails) {
  Run r;
  r.mode = "claim-detail";
  r.extraArgs = {"-receipt-no", "R000"};
  RunResult res = corvane(r);
  expectFailure(res, "CRAWL_CLAIM_DETAIL_FAILED",
                "청구 상세 조회 실패: receipt-no 매칭 실패: 직전 2개월 청구 요약에서 발견 안 "
                "됨 (R000)");
}

// A rate-limited scan could not look: it must not answer "not found".
TEST_F(BillingE2eTest, RateLimitedScanSaysSo) {
  sim_->setFaults(std::string("rate-limit=notice&from=3&times=0&only=") + kClaimSummaryPath);
  Run r;
  r.mode = "claim-detail";
  r.extraArgs = {"-receipt-no", receiptNo(11, 2, 1)};
  RunResult res = corvane(r);
  expectFailure(res, "CRAWL_CLAIM_DETAIL_FAILED",
                "청구 상세 조회 실패: receipt-no 검색 중단: rate limiting detected");
  EXPECT_FALSE(contains(res.out, "발견 안 됨")) << res.out;
}

}  // namespace
}  // namespace corvane::e2e
