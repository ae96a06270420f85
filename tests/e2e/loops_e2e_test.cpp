// The loops of one request per item (the N+1 of the beneficiary details, the
// billing sweep, the receipt scan) against a simulator that ends the session
// part-way, fails every item, or fails one: only the last is a success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/corvane_fixture.h"

namespace corvane::e2e {
namespace {

constexpr const char* kDetailPath = "/npbs/s/a/201/selectEdaFrToDt.do";
constexpr const char* kClaimSummaryPath = "/npbs/c/a/403/selectApprvPayAmtList.do";
constexpr const char* kToLogin = "응답이 데이터가 아님: HTTP 302 → /npbs/auth/login/loginForm.web";
// Mode billing's requests before its sweep: the target list, the details and
// the billing contracts.
constexpr int kBeforeSweep = 1 + kBeneficiaries + 1;
// Person 11's statement two months back: the scan looks at every person.
const std::string kLastReceipt = receiptNo(11, 2, 1);

struct LoopCase {
  const char* name;
  const char* mode;
  std::vector<std::string> args;
  std::string faults;
  const char* code;                // empty: a success
  std::vector<std::string> error;  // parts of the failure's text, in order
  const char* section;             // on success: the section and its count
  long count;
  long requests;  // data requests the run made
};

std::string only(const char* path) {
  return std::string("&only=") + path;
}

class LoopE2eTest : public CorvaneE2eTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopE2eTest, EndsOrSkipsAsTheFailureSays) {
  const LoopCase& c = GetParam();
  sim_->setFaults(c.faults);
  Run r;
  r.mode = c.mode;
  r.extraArgs = c.args;
  RunResult res = corvane(r);
  if (std::string(c.code).empty()) {
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_TRUE(res.out.starts_with("{\n  \"success\": true,\n")) << res.out;
    EXPECT_EQ(totalCount(res.out, c.section), c.count) << res.out;
  } else {
    expectFailure(res, c.code, "");
    const std::string error = errorOf(res.out);
    std::size_t at = 0;
    for (const std::string& part : c.error) {
      at = error.find(part, at);
      ASSERT_NE(at, std::string::npos) << "no '" << part << "' in order in " << error;
    }
    // a failure document holds no section
    EXPECT_EQ(res.out.find("\"data\""), std::string::npos) << res.out;
  }
  EXPECT_EQ(sim_->counter("data_requests"), c.requests);
}

const long kN = kBeneficiaries;

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopE2eTest,
    ::testing::Values(
        // The N+1, in mode full, where the roster and the contracts come first.
        LoopCase{"DetailsSessionEndsPartWay",
                 "full",
                 {},
                 "redirect=1&from=5" + only(kDetailPath),
                 "CRAWL_BENEFICIARY_DETAILS_FAILED",
                 {"수급자 상세 조회 실패: stopped during N+1 at 5/12 (4 collected): ",
                  std::string("EdaFrToDt[5/12] ") + kToLogin},
                 "",
                 0,
                 1 + 1 + 1 + 5},
        LoopCase{"DetailsEveryOneFails",
                 "beneficiary-detail",
                 {},
                 "http-500=1" + only(kDetailPath),
                 "CRAWL_BENEFICIARY_DETAILS_FAILED",
                 {"수급자 상세 조회 실패: 요청 12건 모두 실패: EdaFrToDt[1/12] 응답이 데이터가 "
                  "아님: HTTP 500"},
                 "",
                 0,
                 1 + kN},
        // every detail refused by the portal: its own message and code
        LoopCase{"DetailsEveryOneRefused",
                 "beneficiary-detail",
                 {},
                 "business-error=1" + only(kDetailPath),
                 "NPBS_BUSINESS_ERROR",
                 {"\\u003c기관\\u003e 권한 없음"},
                 "",
                 0,
                 1 + kN},
        LoopCase{"DetailsOneFails",
                 "beneficiary-detail",
                 {},
                 "http-500=1&from=4&times=1" + only(kDetailPath),
                 "",
                 {},
                 "beneficiary_details",
                 kN - 1,
                 1 + kN},
        // Billing's first step is the same N+1, under its own code.
        LoopCase{
            "BillingDetailsSessionEndsPartWay",
            "billing",
            {},
            "redirect=1&from=2" + only(kDetailPath),
            "CRAWL_BILLING_FAILED",
            {"수급자 상세 조회 실패 (billing 전제): stopped during N+1 at 2/12 (1 collected): ",
             kToLogin},
            "",
            0,
            1 + 2},

        // The billing sweep. The fifth claim summary is the third person's first.
        LoopCase{"SweepSessionEndsPartWay",
                 "billing",
                 {},
                 "redirect=1&from=5" + only(kClaimSummaryPath),
                 "CRAWL_BILLING_FAILED",
                 {"청구 상세 수집 중단: 수급자 2/12명 처리 후: [3/12 ", "] ClaimSum/", kToLogin},
                 "",
                 0,
                 // person 0: four requests and two for each of four statements; person
                 // 1: three statements; person 2: up to the refused summary
                 kBeforeSweep + (4 + 2 * 4) + (4 + 2 * 3) + 3},
        // from the sweep's first request on, every data request fails
        LoopCase{"SweepEveryOneFails",
                 "billing",
                 {},
                 "http-500=1&from=" + std::to_string(kBeforeSweep + 1),
                 "CRAWL_BILLING_FAILED",
                 {"청구 상세 수집 중단: 요청 48건 모두 실패: [1/12 ",
                  "] PaymtUtil 응답이 데이터가 아님: HTTP 500"},
                 "",
                 0,
                 kBeforeSweep + 4 * kN},
        LoopCase{"SweepOneFails",
                 "billing",
                 {},
                 "http-500=1&from=3&times=1" + only(kClaimSummaryPath),
                 "",
                 {},
                 // the second person's nearer month, with its two statements, is left out
                 "claim_summaries",
                 28 - 2,
                 kBeforeSweep + 4 * kN + 2 * 27 - 2 * 2},

        // The receipt scan.
        LoopCase{"ScanSessionEndsPartWay",
                 "claim-detail",
                 {"-receipt-no", kLastReceipt},
                 "redirect=1&from=3" + only(kClaimSummaryPath),
                 "CRAWL_CLAIM_DETAIL_FAILED",
                 {"청구 상세 조회 실패: receipt-no 검색 중단: scan ClaimSum ", kToLogin},
                 "",
                 0,
                 1 + 3},
        // cut off after the headers: no look-up could be read
        LoopCase{"ScanEveryOneFails",
                 "claim-detail",
                 {"-receipt-no", kLastReceipt},
                 "drop=1" + only(kClaimSummaryPath),
                 "CRAWL_CLAIM_DETAIL_FAILED",
                 {"청구 상세 조회 실패: receipt-no 검색 실패: 요청 24건 모두 실패: scan ClaimSum "},
                 "",
                 0,
                 1 + 2 * kN},
        LoopCase{"ScanOneFails",
                 "claim-detail",
                 {"-receipt-no", kLastReceipt},
                 "http-500=1&from=2&times=1" + only(kClaimSummaryPath),
                 "",
                 {},
                 "claim_details",
                 1,
                 1 + 2 * kN + 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::e2e
