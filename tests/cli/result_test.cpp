#include "cli/result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "refusing_stream.h"

namespace corvane::cli {
namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Pattern for an extracted_at stamp: a date and a time to the second, then Z or a signed
// hours:minutes offset.
constexpr char kStamp[] =
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})";

// Minimal beneficiary with only the management number and name set; the remaining fields are
// written as empty strings.
npbs::Beneficiary beneficiary(std::string no, std::string name) {
  npbs::Beneficiary b;
  b.LtcMgmtNo = std::move(no);
  b.Name = std::move(name);
  return b;
}

// With no section set, only the success key is written, so the document is three lines.
TEST(ResultDocument, SuccessAloneIsThreeLines) {
  CorvaneResult r;
  r.Success = true;
  EXPECT_EQ(toJSON(r), "{\n  \"success\": true\n}\n");
}

// A failure document holds success false, the error text as given and the code's string, with no
// sections.
TEST(ResultDocument, FailureHoldsErrorAndCodeOnly) {
  EXPECT_EQ(toJSON(failureResult("필수 파라미터 누락: --cert-dir, --password, --user-no",
                                 codes::kInvalidArgs)),
            "{\n  \"success\": false,\n"
            "  \"error\": \"필수 파라미터 누락: --cert-dir, --password, --user-no\",\n"
            "  \"errorCode\": \"INVALID_ARGS\"\n}\n");
}

TEST(ResultDocument, SectionsFollowDeclarationOrderWithEscapedTexts) {
  CorvaneResult r;
  r.Success = true;
  // Filled out of order on purpose: the key order is the declaration's.
  r.ClaimDetails = makeEnvelope<ClaimDetailResponse>(std::optional<npbs::ClaimDetail>{});
  r.Beneficiaries = makeEnvelope<BeneficiaryResponse>(std::vector{beneficiary("L1", "김<A> & 이")});
  // Stamps are replaced with fixed values so the whole document can be compared byte for byte.
  r.Beneficiaries->ExtractedAt = "2025-03-05T14:07:09+09:00";
  r.ClaimDetails->ExtractedAt = "2025-03-05T14:07:10+09:00";
  EXPECT_EQ(toJSON(r),
            "{\n"
            "  \"success\": true,\n"
            "  \"beneficiaries\": {\n"
            "    \"data\": [\n"
            "      {\n"
            "        \"ltc_mgmt_no\": \"L1\",\n"
            "        \"name\": \"김\\u003cA\\u003e \\u0026 이\",\n"
            "        \"birth_date\": \"\",\n"
            "        \"grade\": \"\",\n"
            "        \"service_type\": \"\",\n"
            "        \"recognition_period\": \"\",\n"
            "        \"contract_period\": \"\"\n"
            "      }\n"
            "    ],\n"
            "    \"total_count\": 1,\n"
            "    \"extracted_at\": \"2025-03-05T14:07:09+09:00\"\n"
            "  },\n"
            "  \"claim_details\": {\n"
            "    \"data\": null,\n"
            "    \"total_count\": 0,\n"
            "    \"extracted_at\": \"2025-03-05T14:07:10+09:00\"\n"
            "  }\n"
            "}\n");
}

// The form of data follows what makeEnvelope was given: an empty vector gives [] with count 0, an
// empty optional vector gives null with count 0, and a set optional single value becomes a
// one-element array with count 1.
TEST(Envelope, EmptyListIsWrittenAsEmptyAndAbsentAsNull) {
  auto empty = makeEnvelope<ContractResponse>(std::vector<npbs::Contract>{});
  auto absent = makeEnvelope<BeneficiaryDetailResponse>(
      std::optional<std::vector<npbs::BeneficiaryDetail>>{});
  auto one = makeEnvelope<CarePlanBasicResponse>(std::optional{npbs::CarePlanBasic{}});
  // A new envelope is stamped when it is made, so extracted_at matches kStamp without being set.
  EXPECT_THAT(empty.ExtractedAt, MatchesRegex(kStamp));
  CorvaneResult r;
  r.Contracts = empty;
  r.BeneficiaryDetails = absent;
  r.CarePlanBasic = one;
  std::string json = toJSON(r);
  EXPECT_THAT(json, ::testing::HasSubstr("\"contracts\": {\n    \"data\": [],\n"
                                         "    \"total_count\": 0,"));
  EXPECT_THAT(json, ::testing::HasSubstr("\"beneficiary_details\": {\n    \"data\": null,\n"
                                         "    \"total_count\": 0,"));
  EXPECT_THAT(json, ::testing::HasSubstr("\"care_plan_basic\": {\n    \"data\": [\n      {\n"
                                         "        \"ltc_mgmt_no\": \"\","));
  EXPECT_THAT(json, ::testing::HasSubstr("\"service_type\": \"\"\n      }\n"
                                         "    ],\n    \"total_count\": 1,"));
}

// Extra values sit after total_count and before extracted_at, in a fixed order: note for
// treatimp_pay, total_remit_amt then fiscal_year for revenue, attach_ym for debt, year for
// eval_bonus_pay; attendance without extras goes straight to the stamp. The value -9000000000 is
// beyond 32-bit range and is written as a plain integer.
TEST(Envelope, ExtraValuesSitBetweenCountAndStamp) {
  CorvaneResult r;
  r.Attendance = makeEnvelope<AttendanceResponse>(std::vector<npbs::Attendance>{});
  r.TreatimpPay = makeEnvelope<TreatimpPayResponse>(std::vector<npbs::TreatimpPayItem>{});
  r.TreatimpPay->Note = std::string(kTreatimpPayNote);
  r.Revenue = makeEnvelope<RevenueResponse>(std::vector<npbs::RevenueItem>{});
  r.Revenue->TotalRemitAmt = -9000000000;
  r.Revenue->FiscalYear = "2024";
  r.Debt = makeEnvelope<DebtResponse>(std::vector<npbs::DebtItem>{});
  r.Debt->AttachYm = "202503";
  r.EvalBonusPay = makeEnvelope<EvalBonusPayResponse>(std::vector<npbs::EvalBonusPayItem>{});
  r.EvalBonusPay->Year = "2025";
  std::string json = toJSON(r);
  // Every section here ends with the stamp and its closing brace; kStamp stands in for the stamp
  // because it is the time of the run.
  const std::string stamp = std::string(",\n    \"extracted_at\": \"") + kStamp + "\"\n  }";
  EXPECT_THAT(
      json,
      MatchesRegex("(.|\n)*\"attendance\": \\{\n    \"data\": \\[\\],\n"
                   "    \"total_count\": 0" +
                   stamp +
                   "(.|\n)*\"treatimp_pay\": \\{\n    \"data\": \\[\\],\n"
                   "    \"total_count\": 0,\n    \"note\": \"2018년 이후 처우개선 지급명세서는 "
                   "본부 청구 시스템 변경으로 미제공\"" +
                   stamp +
                   "(.|\n)*\"revenue\": \\{\n    \"data\": \\[\\],\n    \"total_count\": 0,\n"
                   "    \"total_remit_amt\": -9000000000,\n    \"fiscal_year\": \"2024\"" +
                   stamp +
                   "(.|\n)*\"debt\": \\{\n    \"data\": \\[\\],\n    \"total_count\": 0,\n"
                   "    \"attach_ym\": \"202503\"" +
                   stamp +
                   "(.|\n)*\"eval_bonus_pay\": \\{\n    \"data\": \\[\\],\n"
                   "    \"total_count\": 0,\n    \"year\": \"2025\"" +
                   stamp + "\n\\}\n"));
  // A summary, unlike the other extras, is written right after data and before total_count.
  r.Attendance->Summary = npbs::AttendanceSummary{};
  EXPECT_THAT(toJSON(r), ::testing::HasSubstr(
                             "\"data\": [],\n    \"summary\": {\n      \"total_contracts\": 0,\n"));
}

// A loop's section lists what it skipped after its count, only when it
// skipped something: a section without skipped requests keeps its bytes.
TEST(Envelope, SkippedRequestsOnlyWhenThereAreAny) {
  CorvaneResult r;
  r.Success = true;
  r.BeneficiaryDetails = makeEnvelope<BeneficiaryDetailResponse>(
      std::optional<std::vector<npbs::BeneficiaryDetail>>{});
  r.ClaimDetails = makeEnvelope<ClaimDetailResponse>(std::vector<npbs::ClaimDetail>{});
  // An empty skipped list writes nothing, so both the document and the summary line stay the same
  // as without it.
  r.ClaimDetails->Skipped = skippedList({});
  const std::string clean = toJSON(r);
  EXPECT_EQ(clean.find("skipped"), std::string::npos);
  // summaryOf lists each set section with its count, in document order, after the outcome word.
  EXPECT_EQ(summaryOf(r), "성공, beneficiary_details 0건, claim_details 0건");

  // A skipped entry is written as request, ltc_mgmt_no, period and error, with its error text
  // escaped like any other string.
  r.ClaimDetails->Skipped = skippedList({{"ClaimSum", "L1", "202501", "ClaimSum <500> & 끝"}});
  const std::string stamp = std::string(",\n    \"extracted_at\": \"") + kStamp + "\"\n  }";
  EXPECT_THAT(toJSON(r),
              MatchesRegex("(.|\n)*\"claim_details\": \\{\n    \"data\": \\[\\],\n"
                           "    \"total_count\": 0,\n    \"skipped\": \\[\n      \\{\n"
                           "        \"request\": \"ClaimSum\",\n        \"ltc_mgmt_no\": \"L1\",\n"
                           "        \"period\": \"202501\",\n"
                           "        \"error\": \"ClaimSum \\\\u003c500\\\\u003e \\\\u0026 끝\"\n"
                           "      \\}\n    \\]" +
                           stamp + "\n\\}\n"));
  // Once something was skipped, the summary adds the skipped count after the sections.
  EXPECT_EQ(summaryOf(r), "성공, beneficiary_details 0건, claim_details 0건 (건너뜀 1건)");
}

// handleFetchError searches the whole wrap chain: a business error two wraps down gives only the
// portal's message and the NPBS_BUSINESS_ERROR code, dropping both wrap texts and the code and
// text passed in.
TEST(HandleFetchError, BusinessErrorDeepInTheChainGivesThePortalMessageAlone) {
  Error e = Error::wrap("급여일정 조회 실패",
                        Error::wrap("fetch", makeBusinessError("-1", "조회 <권한> 없음")));
  CorvaneResult r = handleFetchError(e, "CRAWL_SCHEDULES_FAILED", "급여일정 조회 실패");
  EXPECT_EQ(toJSON(r),
            "{\n  \"success\": false,\n  \"error\": \"조회 \\u003c권한\\u003e 없음\",\n"
            "  \"errorCode\": \"NPBS_BUSINESS_ERROR\"\n}\n");
}

// An empty portal message leaves out the error key altogether instead of writing an empty string.
TEST(HandleFetchError, EmptyBusinessMessageLeavesTheErrorKeyOut) {
  CorvaneResult r = handleFetchError(makeBusinessError("-1", ""), "X", "y");
  EXPECT_EQ(toJSON(r), "{\n  \"success\": false,\n  \"errorCode\": \"NPBS_BUSINESS_ERROR\"\n}\n");
}

// Any other error keeps the caller's code, has its text joined to the full chain with ': ', and
// sets no section.
TEST(HandleFetchError, OtherErrorsGetTheDriverTextAndWholeChain) {
  Error e = Error::wrap("context canceled", makeDeadlineExceeded());
  CorvaneResult r = handleFetchError(e, failures::kContracts.code, failures::kContracts.text);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Error, "계약 조회 실패: context canceled: context deadline exceeded");
  EXPECT_EQ(r.ErrorCode, "CRAWL_CONTRACTS_FAILED");
  EXPECT_FALSE(r.Beneficiaries.has_value());
}

// RefusingBuf returns eof and zero for every write, so the stream fails; outputJSON must return an
// error whose text begins with write instead of reporting success.
TEST(OutputJSON, ReportsAStreamThatRefusesTheDocument) {
  RefusingBuf buf;
  std::ostream out(&buf);
  CorvaneResult r;
  auto written = outputJSON(r, out);
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error().text(), StartsWith("write"));
}

}  // namespace
}  // namespace corvane::cli
