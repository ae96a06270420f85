// The loops of one request per item (the N+1 of the beneficiary details, the
// billing sweep, the receipt scan) against a simulator that ends the session
// part-way, fails every item, or fails one: only the last is a success.
#include <gtest/gtest.h>

#include <regex>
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

std::string masked(const std::string& doc) {
  return std::regex_replace(doc, std::regex("\"extracted_at\": \"[^\"]*\""),
                            "\"extracted_at\": \"\"");
}

// A section's list of skipped requests holding one entry, as written: its
// text up to the person's name in the error (`error_head`), and from there.
struct ListedEntry {
  std::string section;
  std::string head;
  std::string tail;
};
ListedEntry listed(std::string section, const char* request, const std::string& ltc_mgmt_no,
                   const std::string& period, const std::string& error_head,
                   const std::string& error_tail) {
  return {std::move(section),
          fmt::format("\n    \"skipped\": [\n      {{\n        \"request\": \"{}\",\n"
                      "        \"ltc_mgmt_no\": \"{}\",\n        \"period\": \"{}\",\n"
                      "        \"error\": \"{}",
                      request, ltc_mgmt_no, period, error_head),
          error_tail + "\"\n      }\n    ],\n    \"extracted_at\": "};
}

// The text of one section of the document, up to its closing brace.
std::string sectionOf(const std::string& doc, const std::string& section) {
  const auto at = doc.find("\n  \"" + section + "\": {");
  if (at == std::string::npos) return "";
  return doc.substr(at, doc.find("\n  }", at) - at);
}

using LoopDocumentE2eTest = CorvaneE2eTest;

// A loop that skipped requests and still succeeds says so in its sections;
// one that skipped nothing writes the same bytes as before; -strict fails it.
TEST_F(LoopDocumentE2eTest, SkippedRequestsAreListedInTheirSections) {
  struct Case {
    const char* what;
    const char* mode;
    std::string faults;
    bool strict;
    std::vector<ListedEntry> listed;  // on success
    const char* code;                 // on failure
    const char* error;
  };
  const std::string month = monthBefore(0), last_month = monthBefore(1);
  // The second person's nearer month: its summary, and with it the details
  // and daily services of its statements.
  const std::string summary_tail =
      fmt::format("] ClaimSum/{} 응답이 데이터가 아님: HTTP 500", last_month);
  const Case cases[] = {
      {"details, one fails",
       "beneficiary-detail",
       "http-500=1&from=4&times=1" + only(kDetailPath),
       false,
       {listed("beneficiary_details", "EdaFrToDt", ltcMgmtNo(3), month,
               "EdaFrToDt[4/12] 응답이 데이터가 아님: HTTP 500", "")},
       "",
       ""},
      {"details, one fails, -strict",
       "beneficiary-detail",
       "http-500=1&from=4&times=1" + only(kDetailPath),
       true,
       {},
       "CRAWL_BENEFICIARY_DETAILS_FAILED",
       "수급자 상세 조회 실패: stopped during N+1 at 4/12 (3 collected): -strict: 요청 실패로 중단 "
       "(EdaFrToDt, "},
      {"billing sweep, one summary fails",
       "billing",
       "http-500=1&from=3&times=1" + only(kClaimSummaryPath),
       false,
       {listed("claim_summaries", "ClaimSum", ltcMgmtNo(1), last_month, "[2/12 ", summary_tail),
        listed("claim_details", "ClaimSum", ltcMgmtNo(1), last_month, "[2/12 ", summary_tail),
        listed("daily_services", "ClaimSum", ltcMgmtNo(1), last_month, "[2/12 ", summary_tail)},
       "",
       ""},
      {"billing sweep, one summary fails, -strict",
       "billing",
       "http-500=1&from=3&times=1" + only(kClaimSummaryPath),
       true,
       {},
       "CRAWL_BILLING_FAILED",
       "청구 상세 수집 중단: 수급자 1/12명 처리 후: -strict: 요청 실패로 중단 (ClaimSum, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_->reset();
    Run r;
    r.mode = c.mode;
    RunResult clean = corvane(r);
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out.find("\"skipped\""), std::string::npos);

    sim_->reset();
    sim_->setFaults(c.faults);
    if (c.strict) r.extraArgs = {"-strict"};
    RunResult res = corvane(r);
    if (*c.code != '\0') {
      expectFailure(res, c.code, c.error);
      continue;
    }
    ASSERT_EQ(res.status, 0) << res.err << res.out;
    for (const ListedEntry& want : c.listed) {
      SCOPED_TRACE(want.section);
      const std::string text = sectionOf(res.out, want.section);
      const auto head = text.find(want.head);
      ASSERT_NE(head, std::string::npos) << text;
      const auto tail = text.find(want.tail, head + want.head.size());
      ASSERT_NE(tail, std::string::npos) << text;
      // the person's name between them, nothing more
      EXPECT_EQ(text.find('"', head + want.head.size()), tail + want.tail.find('"')) << text;
    }
    // the sections without a skipped request are as in the clean run
    const std::string sections[] = {"beneficiary_details", "payment_utilizations", "fee_items"};
    for (const std::string& section : sections) {
      if (c.listed.front().section == section) continue;
      EXPECT_EQ(masked(sectionOf(res.out, section)), masked(sectionOf(clean.out, section)));
    }
  }
}

// A maintenance window that opens during a loop ends it: the rest would get
// the same page. The page's one back-off is spent once, not per person.
TEST_F(LoopDocumentE2eTest, MaintenanceWindowOpeningMidLoopFailsTheRun) {
  struct Case {
    const char* what;
    const char* mode;
    std::string faults;
    const char* code;
    std::vector<std::string> error;
    long requests;
  };
  const std::string page =
      "응답이 데이터가 아님: HTTP 200, text/html;charset=UTF-8, 제목 \\\"시스템 점검 중입니다\\\"";
  const Case cases[] = {
      {"details",
       "full",
       "maintenance=1&from=3&times=0" + only(kDetailPath),
       "CRAWL_BENEFICIARY_DETAILS_FAILED",
       {"수급자 상세 조회 실패: stopped during N+1 at 3/12 (2 collected): EdaFrToDt[3/12] ", page},
       // the roster, the contracts, the target list, two details, the third twice
       1 + 1 + 1 + 2 + 2},
      {"billing sweep",
       "billing",
       "maintenance=1&from=3&times=0" + only(kClaimSummaryPath),
       "CRAWL_BILLING_FAILED",
       {"청구 상세 수집 중단: 수급자 1/12명 처리 후: [2/12 ", "] ClaimSum/", page},
       // person 0: four requests and two for each of its four statements; person 1:
       // two yearly lists, then the summary twice
       kBeforeSweep + (4 + 2 * 4) + 2 + 2},
      {"receipt scan",
       "claim-detail",
       "maintenance=1&from=3&times=0" + only(kClaimSummaryPath),
       "CRAWL_CLAIM_DETAIL_FAILED",
       {"청구 상세 조회 실패: receipt-no 검색 중단: scan ClaimSum ", page},
       1 + 2 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_->reset();
    sim_->setFaults(c.faults);
    Run r;
    r.mode = c.mode;
    if (std::string_view(c.mode) == "claim-detail") r.extraArgs = {"-receipt-no", kLastReceipt};
    r.extraArgs.insert(r.extraArgs.end(), {"-retry", "1", "-retry-wait", "1"});
    RunResult res = corvane(r);
    expectFailure(res, c.code, "");
    const std::string error = errorOf(res.out);
    std::size_t at = 0;
    for (const std::string& part : c.error) {
      at = error.find(part, at);
      ASSERT_NE(at, std::string::npos) << "no '" << part << "' in order in " << error;
    }
    EXPECT_EQ(sim_->counter("data_requests"), c.requests);
    // one back-off, for the first page only
    std::size_t repeats = 0;
    for (auto p = res.err.find("후 재시도"); p != std::string::npos;
         p = res.err.find("후 재시도", p + 1)) {
      ++repeats;
    }
    EXPECT_EQ(repeats, 1u) << res.err;
    EXPECT_EQ(res.err.find("요청 건너뜀"), std::string::npos) << res.err;
  }
}

// Answers written in other forms of the same XML (attributes in single
// quotes, a long prolog before the root) give the same document as the
// usual ones; a refusal in single quotes is still the portal's refusal.
TEST_F(LoopDocumentE2eTest, AnswersInOtherXmlStylesReadTheSame) {
  for (const char* mode : {"beneficiaries", "beneficiary-detail"}) {
    SCOPED_TRACE(mode);
    sim_->reset();
    Run r;
    r.mode = mode;
    RunResult plain = corvane(r);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_GT(
        totalCount(plain.out, mode == std::string_view("beneficiaries") ? "beneficiaries"
                                                                        : "beneficiary_details"),
        0);
    for (const char* style : {"xml-style=single-quotes", "xml-style=prolog"}) {
      SCOPED_TRACE(style);
      sim_->reset();
      sim_->setFaults(style);
      RunResult res = corvane(r);
      ASSERT_EQ(res.status, 0) << res.err << res.out;
      EXPECT_EQ(masked(res.out), masked(plain.out));
      EXPECT_EQ(res.err.find("⚠️") == std::string::npos,
                plain.err.find("⚠️") == std::string::npos)
          << res.err;
    }
  }
  sim_->reset();
  sim_->setFaults(std::string("xml-style=single-quotes&business-error=1&only=") + kRoster);
  Run refused;
  refused.mode = "beneficiaries";
  expectFailure(corvane(refused), "NPBS_BUSINESS_ERROR", "\\u003c기관\\u003e 권한 없음");
  sim_->reset();
  sim_->setFaults(std::string("xml-style=single-quotes&rate-limit=code&only=") + kRoster);
  expectFailure(corvane(refused), "CRAWL_BENEFICIARIES_FAILED", "rate limiting detected");
}

}  // namespace
}  // namespace corvane::e2e
