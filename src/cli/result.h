/*
 * Describes the result document as data. Each envelope and CorvaneResult lists its JSON keys,
 * member pointers and schema notes in a static `fields` tuple, which npbs::writeRecord is given
 * when the document is written and which summaryOf walks to count sections. The driver builds one
 * optional section per fetch it ran with makeEnvelope and then sets the envelope's extra values.
 * It reports a failed hard fetch through handleFetchError, using a FetchFailure's code and text or
 * one of the codes below.
 */
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "npbs/areas/billing.h"
#include "npbs/areas/careplan.h"
#include "npbs/areas/details.h"
#include "npbs/areas/evaluation.h"
#include "npbs/areas/finance.h"
#include "npbs/areas/history.h"
#include "npbs/areas/limit.h"
#include "npbs/areas/registers.h"
#include "npbs/areas/roster.h"
#include "npbs/areas/schedule.h"
#include "npbs/record.h"

// The result document: the one JSON object a run writes on standard output.
// Its keys, their order and the omission rules are the program's contract
// with the calling program.
namespace corvane::cli {

// Response envelopes. Every section is the fetched rows with their count and
// the moment the driver built it; a few carry extra values after the count.

// What the envelope keys mean, for the document's schema.
inline constexpr std::string_view kDataNote = "The entries the portal returned, in its order;";
// Matches makeEnvelope, which sets TotalCount to Data's size, or to 0 when Data is nullopt.
inline constexpr std::string_view kTotalCountNote = "Number of entries in data; 0 when it is null.";
inline constexpr std::string_view kExtractedAtNote =
    "When corvane built the section: local time, RFC 3339 to the second with the zone offset "
    "(2025-03-05T14:07:09+09:00, or Z in UTC).";
// Only a schema text: nothing in this header computes or clamps TotalRemitAmt; whoever sets it
// must keep to what the note says.
inline constexpr std::string_view kTotalRemitNote =
    "Sum of remit_amt over data, in won; held at the 64-bit limit instead of overflowing.";

// The plain envelope most sections use: data, total_count, extracted_at in that order. Besides its
// note, total_count is the member wrapped in npbs::entryCount.
template <class Item>
struct ListResponse {
  // makeEnvelope leaves this nullopt only when the rows it was given were a nullopt optional or an
  // empty single record.
  std::optional<std::vector<Item>> Data;  // absent: written null
  std::int64_t TotalCount = 0;
  // Set by makeEnvelope from rfc3339Now(), so each section carries the moment it was built, not
  // when the run started.
  std::string ExtractedAt;

  // The tuple's order is the order of the descriptors: data, then total_count, then extracted_at.
  static constexpr auto fields = std::tuple{
      npbs::described(npbs::List<ListResponse, Item>{"data", &ListResponse::Data}, kDataNote),
      npbs::entryCount(
          npbs::described(npbs::Int64<ListResponse>{"total_count", "", &ListResponse::TotalCount},
                          kTotalCountNote)),
      npbs::described(npbs::Text<ListResponse>{"extracted_at", "", &ListResponse::ExtractedAt},
                      kExtractedAtNote),
  };
};

// The sections a loop of one request per item fills (the N+1, the billing
// sweep): the requests it skipped follow the count, only when there were any,
// so that a clean run's document keeps its bytes.
template <class Item>
struct LoopResponse {
  // Every row the loop did read, even when some requests were skipped.
  std::optional<std::vector<Item>> Data;
  std::int64_t TotalCount = 0;
  // Filled through skippedList, which turns an empty list into nullopt, so the key appears only
  // for a loop that lost requests.
  std::optional<std::vector<npbs::SkippedRequest>> Skipped;  // absent: none skipped
  std::string ExtractedAt;

  // skipped stands between total_count and extracted_at; its descriptor carries its note as an
  // argument rather than through described, and passes true as its last argument like error and
  // errorCode.
  static constexpr auto fields = std::tuple{
      npbs::described(npbs::List<LoopResponse, Item>{"data", &LoopResponse::Data}, kDataNote),
      npbs::entryCount(
          npbs::described(npbs::Int64<LoopResponse>{"total_count", "", &LoopResponse::TotalCount},
                          kTotalCountNote)),
      npbs::List<LoopResponse, npbs::SkippedRequest>{
          "skipped", &LoopResponse::Skipped,
          "Requests for this section that failed and were left out, in the order they were "
          "sent: data lacks what they would have given, although the run succeeded (-strict "
          "fails such a run instead).",
          true},
      npbs::described(npbs::Text<LoopResponse>{"extracted_at", "", &LoopResponse::ExtractedAt},
                      kExtractedAtNote),
  };
};

// The requests a loop skipped, as an envelope holds them: absent when none.
[[nodiscard]] inline std::optional<std::vector<npbs::SkippedRequest>> skippedList(
    std::vector<npbs::SkippedRequest> skipped) {
  // An empty vector becomes nullopt: with 0 skipped the section has no skipped key, and with 2 it
  // holds a list of 2 in sending order.
  if (skipped.empty()) return std::nullopt;
  return skipped;
}

// Like ListResponse, with a summary between data and total_count. makeEnvelope does not set
// Summary; the caller must.
struct AttendanceResponse {
  std::optional<std::vector<npbs::Attendance>> Data;
  // Stays nullopt when the portal sent no totals, as the note on "summary" states.
  std::optional<npbs::AttendanceSummary> Summary;
  std::int64_t TotalCount = 0;
  std::string ExtractedAt;

  static constexpr auto fields = std::tuple{
      npbs::described(
          npbs::List<AttendanceResponse, npbs::Attendance>{"data", &AttendanceResponse::Data},
          kDataNote),
      npbs::described(
          npbs::Object<AttendanceResponse, npbs::AttendanceSummary>{"summary",
                                                                    &AttendanceResponse::Summary},
          "Totals of the attendance records; left out when the portal sent none."),
      npbs::entryCount(npbs::described(
          npbs::Int64<AttendanceResponse>{"total_count", "", &AttendanceResponse::TotalCount},
          kTotalCountNote)),
      npbs::described(
          npbs::Text<AttendanceResponse>{"extracted_at", "", &AttendanceResponse::ExtractedAt},
          kExtractedAtNote),
  };
};

// Adds total_remit_amt after the count. makeEnvelope leaves TotalRemitAmt at 0, so the caller
// fills it from the rows.
struct PaymentCostPayDescResponse {
  std::optional<std::vector<npbs::PaymentCostPayDesc>> Data;
  std::int64_t TotalCount = 0;
  std::int64_t TotalRemitAmt = 0;
  std::string ExtractedAt;

  using Self = PaymentCostPayDescResponse;
  // Uses the Self alias only to keep these descriptors short; the keys and their order follow the
  // members above.
  static constexpr auto fields = std::tuple{
      npbs::described(npbs::List<Self, npbs::PaymentCostPayDesc>{"data", &Self::Data}, kDataNote),
      npbs::entryCount(npbs::described(npbs::Int64<Self>{"total_count", "", &Self::TotalCount},
                                       kTotalCountNote)),
      npbs::described(npbs::Int64<Self>{"total_remit_amt", "", &Self::TotalRemitAmt},
                      kTotalRemitNote),
      npbs::described(npbs::Text<Self>{"extracted_at", "", &Self::ExtractedAt}, kExtractedAtNote),
  };
};

// The two treatment-improvement statements carry a fixed note.
template <class Item>
struct NoteResponse {
  // The rows of one treatment-improvement statement.
  std::optional<std::vector<Item>> Data;
  std::int64_t TotalCount = 0;
  // Empty after makeEnvelope; the caller sets the fixed remark, such as kTreatimpPayNote or
  // kTreatimpExmNote below.
  std::string Note;
  std::string ExtractedAt;

  // note comes after total_count and before extracted_at.
  static constexpr auto fields = std::tuple{
      npbs::described(npbs::List<NoteResponse, Item>{"data", &NoteResponse::Data}, kDataNote),
      npbs::entryCount(
          npbs::described(npbs::Int64<NoteResponse>{"total_count", "", &NoteResponse::TotalCount},
                          kTotalCountNote)),
      npbs::described(npbs::Text<NoteResponse>{"note", "", &NoteResponse::Note},
                      "A fixed remark on what the statement can hold."),
      npbs::described(npbs::Text<NoteResponse>{"extracted_at", "", &NoteResponse::ExtractedAt},
                      kExtractedAtNote),
  };
};

// The yearly payment envelope: the saturating remit sum and the fiscal year asked for follow the
// count.
struct RevenueResponse {
  std::optional<std::vector<npbs::RevenueItem>> Data;
  std::int64_t TotalCount = 0;
  // Left at 0 by makeEnvelope; the caller sets it, as in PaymentCostPayDescResponse.
  std::int64_t TotalRemitAmt = 0;
  // The year as sent, four digits (YYYY), resolved by the caller when -year is empty; makeEnvelope
  // leaves it empty.
  std::string FiscalYear;
  std::string ExtractedAt;

  static constexpr auto fields = std::tuple{
      npbs::described(
          npbs::List<RevenueResponse, npbs::RevenueItem>{"data", &RevenueResponse::Data},
          kDataNote),
      npbs::entryCount(npbs::described(
          npbs::Int64<RevenueResponse>{"total_count", "", &RevenueResponse::TotalCount},
          kTotalCountNote)),
      npbs::described(
          npbs::Int64<RevenueResponse>{"total_remit_amt", "", &RevenueResponse::TotalRemitAmt},
          kTotalRemitNote),
      npbs::described(npbs::Text<RevenueResponse>{"fiscal_year", "", &RevenueResponse::FiscalYear},
                      "The fiscal year asked for (-year; the current year when empty), YYYY."),
      npbs::described(
          npbs::Text<RevenueResponse>{"extracted_at", "", &RevenueResponse::ExtractedAt},
          kExtractedAtNote),
  };
};

// Carries the attachment month asked for after the count.
struct DebtResponse {
  std::optional<std::vector<npbs::DebtItem>> Data;
  std::int64_t TotalCount = 0;
  // Six digits, YYYYMM, set by the caller; makeEnvelope leaves it empty.
  std::string AttachYm;
  std::string ExtractedAt;

  static constexpr auto fields = std::tuple{
      npbs::described(npbs::List<DebtResponse, npbs::DebtItem>{"data", &DebtResponse::Data},
                      kDataNote),
      npbs::entryCount(
          npbs::described(npbs::Int64<DebtResponse>{"total_count", "", &DebtResponse::TotalCount},
                          kTotalCountNote)),
      npbs::described(npbs::Text<DebtResponse>{"attach_ym", "", &DebtResponse::AttachYm},
                      "The month asked for (-year-month; the current month when empty), YYYYMM."),
      npbs::described(npbs::Text<DebtResponse>{"extracted_at", "", &DebtResponse::ExtractedAt},
                      kExtractedAtNote),
  };
};

// Same shape as DebtResponse under another key: the month is written as pay_ym.
struct RefundResponse {
  std::optional<std::vector<npbs::RefundItem>> Data;
  std::int64_t TotalCount = 0;
  // Six digits, YYYYMM, set by the caller after makeEnvelope.
  std::string PayYm;
  std::string ExtractedAt;

  static constexpr auto fields = std::tuple{
      npbs::described(npbs::List<RefundResponse, npbs::RefundItem>{"data", &RefundResponse::Data},
                      kDataNote),
      npbs::entryCount(npbs::described(
          npbs::Int64<RefundResponse>{"total_count", "", &RefundResponse::TotalCount},
          kTotalCountNote)),
      npbs::described(npbs::Text<RefundResponse>{"pay_ym", "", &RefundResponse::PayYm},
                      "The month asked for (-year-month; the current month when empty), YYYYMM."),
      npbs::described(npbs::Text<RefundResponse>{"extracted_at", "", &RefundResponse::ExtractedAt},
                      kExtractedAtNote),
  };
};

// The evaluation sections carry the year that was sent.
template <class Item>
struct YearResponse {
  // Rows of one evaluation list, as the portal gave them for the year.
  std::optional<std::vector<Item>> Data;
  std::int64_t TotalCount = 0;
  // The four-digit year sent to the portal; set by the caller, empty after makeEnvelope.
  std::string Year;
  std::string ExtractedAt;

  // year comes between total_count and extracted_at, as the extra values do in the other
  // envelopes.
  static constexpr auto fields = std::tuple{
      npbs::described(npbs::List<YearResponse, Item>{"data", &YearResponse::Data}, kDataNote),
      npbs::entryCount(
          npbs::described(npbs::Int64<YearResponse>{"total_count", "", &YearResponse::TotalCount},
                          kTotalCountNote)),
      npbs::described(npbs::Text<YearResponse>{"year", "", &YearResponse::Year},
                      "The year asked for (-year; the current year when empty), YYYY."),
      npbs::described(npbs::Text<YearResponse>{"extracted_at", "", &YearResponse::ExtractedAt},
                      kExtractedAtNote),
  };
};

using BeneficiaryResponse = ListResponse<npbs::Beneficiary>;
using ContractResponse = ListResponse<npbs::Contract>;
using BeneficiaryDetailResponse = LoopResponse<npbs::BeneficiaryDetail>;
using ServiceScheduleResponse = ListResponse<npbs::ServiceSchedule>;
using ContractHistoryResponse = ListResponse<npbs::ContractHistory>;
using RfidTagResponse = ListResponse<npbs::RfidTag>;
using BillingContractResponse = ListResponse<npbs::BillingContract>;
using PaymentUtilizationResponse = LoopResponse<npbs::PaymentUtilization>;
using FeeItemResponse = LoopResponse<npbs::FeeItem>;
using ClaimSummaryResponse = LoopResponse<npbs::ClaimSummary>;
using ClaimDetailResponse = LoopResponse<npbs::ClaimDetail>;
using DailyServiceDetailResponse = LoopResponse<npbs::DailyServiceDetail>;
using RfidUnapprovedResponse = ListResponse<npbs::RfidUnapproved>;
using StaffWorkResponse = ListResponse<npbs::StaffWork>;
using TagApplyStatusResponse = ListResponse<npbs::TagApplyStatus>;
using RfidRecipientListResponse = ListResponse<npbs::RfidRecipient>;
using RfidRecipientDetailResponse = ListResponse<npbs::RfidRecipient>;
using CarePlanConsentResponse = ListResponse<npbs::CarePlanConsent>;
using UsagePlanResponse = ListResponse<npbs::UsagePlan>;
using CarePlanListResponse = ListResponse<npbs::CarePlan>;
using CarePlanBasicResponse = ListResponse<npbs::CarePlanBasic>;
using CarePlanDetailResponse = ListResponse<npbs::CarePlanDetail>;
using LimitExceededBeneficiaryResponse = ListResponse<npbs::LimitExceededBeneficiary>;
using TreatimpPayResponse = NoteResponse<npbs::TreatimpPayItem>;
using TreatimpExmResponse = NoteResponse<npbs::TreatimpExmItem>;
using AccountResponse = ListResponse<npbs::AccountItem>;
using EvalSelfListResponse = YearResponse<npbs::EvalSelfListItem>;
using EvalSelfDetailResponse = YearResponse<npbs::EvalSelfDetailItem>;
using EvalResultResponse = YearResponse<npbs::EvalResultItem>;
using EvalGradeDetailResponse = YearResponse<npbs::EvalGradeDetailItem>;
using EvalBonusNoticeResponse = YearResponse<npbs::EvalBonusNoticeItem>;
using EvalBonusPayResponse = YearResponse<npbs::EvalBonusPayItem>;
using EvalScheduleRegularResponse = YearResponse<npbs::EvalScheduleRegularItem>;
using EvalScheduleAnytimeResponse = YearResponse<npbs::EvalScheduleAnytimeItem>;

// The text for the treatimp_pay section's note; written as it stands, in Korean like the error
// texts.
inline constexpr std::string_view kTreatimpPayNote =
    "2018년 이후 처우개선 지급명세서는 본부 청구 시스템 변경으로 미제공";
// The text for the treatimp_exm section's note; written as it stands.
inline constexpr std::string_view kTreatimpExmNote =
    "처우개선 미신청 기관이거나 해당 기간 심사결과 없음";

// The whole document. failureResult sets only Success, Error and ErrorCode and leaves every
// section nullopt; a success document has a section only for each fetch the mode ran.
struct CorvaneResult {
  // Also the exit status the schema gives: true for 0, false for 1.
  bool Success = false;
  // For a business error, only the portal's message, with no driver text in front (see
  // handleFetchError).
  std::string Error;
  // One of the codes in namespace codes or a FetchFailure's code; the value a calling program
  // branches on.
  std::string ErrorCode;
  std::optional<BeneficiaryResponse> Beneficiaries;
  std::optional<ContractResponse> Contracts;
  // A LoopResponse: one request per beneficiary, so failed requests may show as skipped instead of
  // failing the run.
  std::optional<BeneficiaryDetailResponse> BeneficiaryDetails;
  std::optional<ServiceScheduleResponse> Schedules;
  std::optional<AttendanceResponse> Attendance;
  std::optional<ContractHistoryResponse> ContractHistory;
  std::optional<RfidTagResponse> RfidTags;
  std::optional<BillingContractResponse> BillingContracts;
  // The billing sweep's sections, each a LoopResponse, may each carry their own skipped list.
  std::optional<PaymentUtilizationResponse> PaymentUtilizations;
  std::optional<FeeItemResponse> FeeItems;
  std::optional<ClaimSummaryResponse> ClaimSummaries;
  // Filled by mode billing's sweep and by mode claim-detail's single lookup, under the same key.
  std::optional<ClaimDetailResponse> ClaimDetails;
  std::optional<DailyServiceDetailResponse> DailyServices;
  std::optional<RfidUnapprovedResponse> RfidUnapproved;
  std::optional<StaffWorkResponse> StaffWork;
  std::optional<CarePlanConsentResponse> CarePlanConsent;
  std::optional<TagApplyStatusResponse> TagApplyStatus;
  std::optional<UsagePlanResponse> UsagePlan;
  // Uses the same envelope type as RfidRecipientDetail below: only the key written tells the two
  // apart.
  std::optional<RfidRecipientListResponse> RfidRecipientList;
  // Zero or one entry: a single record given to makeEnvelope becomes a list of one, or null when
  // none was found.
  std::optional<RfidRecipientDetailResponse> RfidRecipientDetail;
  std::optional<CarePlanListResponse> CarePlanList;
  std::optional<CarePlanBasicResponse> CarePlanBasic;
  std::optional<CarePlanDetailResponse> CarePlanDetail;
  std::optional<LimitExceededBeneficiaryResponse> LimitExceeded;
  std::optional<PaymentCostPayDescResponse> PaymentCost;
  std::optional<TreatimpPayResponse> TreatimpPay;
  std::optional<TreatimpExmResponse> TreatimpExm;
  std::optional<RevenueResponse> Revenue;
  std::optional<AccountResponse> Account;
  std::optional<DebtResponse> Debt;
  std::optional<RefundResponse> Refund;
  // Exactly one of EvalSelfList and EvalSelfDetail is meant for a run, chosen by -detail, as the
  // notes on their keys say.
  std::optional<EvalSelfListResponse> EvalSelfList;
  std::optional<EvalSelfDetailResponse> EvalSelfDetail;
  std::optional<EvalResultResponse> EvalResultList;
  std::optional<EvalGradeDetailResponse> EvalGradeDetail;
  std::optional<EvalBonusNoticeResponse> EvalBonusNotice;
  std::optional<EvalBonusPayResponse> EvalBonusPay;
  std::optional<EvalScheduleRegularResponse> EvalScheduleRegular;
  std::optional<EvalScheduleAnytimeResponse> EvalScheduleAnytime;

  // A section key: an optional envelope member of CorvaneResult, written as a nested object.
  template <class Env>
  using Section = npbs::Object<CorvaneResult, Env>;
  using R = CorvaneResult;
  // The document's keys in this order: success, error, errorCode, then the sections. error and
  // errorCode pass true as their last argument. mayBeNull attaches to a section the case in which
  // its data is null, for the schema.
  static constexpr auto fields = std::tuple{
      described(npbs::Bool<R>{"success", &R::Success},
                "true: a success document (exit status 0); false: a failure document (exit "
                "status 1) with error and errorCode only."),
      described(npbs::Text<R>{"error", "", &R::Error, nullptr, true},
                "What failed, in Korean, with the cause after a colon; for NPBS_BUSINESS_ERROR "
                "the portal's own message alone, left out when the portal sent none."),
      described(npbs::Text<R>{"errorCode", "", &R::ErrorCode, nullptr, true},
                "The kind of failure; a program branches on this, never on error."),
      described(Section<BeneficiaryResponse>{"beneficiaries", &R::Beneficiaries},
                "Modes beneficiaries, all and full."),
      described(Section<ContractResponse>{"contracts", &R::Contracts},
                "Modes contracts, all and full: contract notices (급여계약통보서) of the last "
                "three months."),
      npbs::mayBeNull(
          described(
              Section<BeneficiaryDetailResponse>{"beneficiary_details", &R::BeneficiaryDetails},
              "Modes beneficiary-detail, full and billing: one entry per beneficiary on the "
              "month's target list."),
          "the month's target list gave no beneficiary, or no detail was read for any of them"),
      described(Section<ServiceScheduleResponse>{"schedules", &R::Schedules},
                "Modes schedule and full."),
      described(Section<AttendanceResponse>{"attendance", &R::Attendance},
                "Modes attendance and full."),
      described(Section<ContractHistoryResponse>{"contract_history", &R::ContractHistory},
                "Mode full."),
      described(Section<RfidTagResponse>{"rfid_tags", &R::RfidTags}, "Mode full."),
      described(Section<BillingContractResponse>{"billing_contracts", &R::BillingContracts},
                "Mode billing."),
      npbs::mayBeNull(
          described(
              Section<PaymentUtilizationResponse>{"payment_utilizations", &R::PaymentUtilizations},
              "Mode billing."),
          "the month's target list gave no beneficiary, or the sweep found none for any of them"),
      npbs::mayBeNull(
          described(Section<FeeItemResponse>{"fee_items", &R::FeeItems}, "Mode billing."),
          "the month's target list gave no beneficiary, or the sweep found none for any of them"),
      npbs::mayBeNull(
          described(Section<ClaimSummaryResponse>{"claim_summaries", &R::ClaimSummaries},
                    "Modes billing and claim-summary."),
          "(mode billing) the sweep found none for any beneficiary; mode claim-summary writes []"),
      npbs::mayBeNull(described(Section<ClaimDetailResponse>{"claim_details", &R::ClaimDetails},
                                "Modes billing and claim-detail (zero or one entry)."),
                      "(mode billing) the sweep found none for any beneficiary; (mode "
                      "claim-detail) no claim has that receipt number"),
      npbs::mayBeNull(
          described(Section<DailyServiceDetailResponse>{"daily_services", &R::DailyServices},
                    "Mode billing."),
          "the month's target list gave no beneficiary, or the sweep found none for any of them"),
      described(Section<RfidUnapprovedResponse>{"rfid_unapproved", &R::RfidUnapproved},
                "Mode rfid-unapproved."),
      described(Section<StaffWorkResponse>{"staff_work", &R::StaffWork}, "Mode staff-work."),
      described(Section<CarePlanConsentResponse>{"care_plan_consent", &R::CarePlanConsent},
                "Mode care-plan-consent."),
      described(Section<TagApplyStatusResponse>{"tag_apply_status", &R::TagApplyStatus},
                "Mode tag-apply-status."),
      described(Section<UsagePlanResponse>{"usage_plan", &R::UsagePlan}, "Mode usage-plan."),
      described(Section<RfidRecipientListResponse>{"rfid_recipient_list", &R::RfidRecipientList},
                "Mode rfid-recipient-list."),
      npbs::mayBeNull(described(Section<RfidRecipientDetailResponse>{"rfid_recipient_detail",
                                                                     &R::RfidRecipientDetail},
                                "Mode rfid-recipient-detail (zero or one entry)."),
                      "no entry has that recipient id"),
      npbs::mayBeNull(described(Section<CarePlanListResponse>{"care_plan_list", &R::CarePlanList},
                                "Mode care-plan-list."),
                      "the portal's answer held no plan"),
      npbs::mayBeNull(
          described(Section<CarePlanBasicResponse>{"care_plan_basic", &R::CarePlanBasic},
                    "Mode care-plan-basic (zero or one entry)."),
          "no care plan was found for that beneficiary"),
      npbs::mayBeNull(
          described(Section<CarePlanDetailResponse>{"care_plan_detail", &R::CarePlanDetail},
                    "Mode care-plan-detail (zero or one entry)."),
          "no care plan has that plan id"),
      described(Section<LimitExceededBeneficiaryResponse>{"limit_exceeded", &R::LimitExceeded},
                "Mode limit-check: beneficiaries over their monthly limit (월 한도액)."),
      described(Section<PaymentCostPayDescResponse>{"payment_cost", &R::PaymentCost},
                "Mode payment-cost."),
      described(Section<TreatimpPayResponse>{"treatimp_pay", &R::TreatimpPay},
                "Mode treatimp-pay."),
      described(Section<TreatimpExmResponse>{"treatimp_exm", &R::TreatimpExm},
                "Mode treatimp-exm."),
      described(Section<RevenueResponse>{"revenue", &R::Revenue}, "Mode revenue."),
      described(Section<AccountResponse>{"account", &R::Account}, "Mode account."),
      described(Section<DebtResponse>{"debt", &R::Debt}, "Mode debt."),
      described(Section<RefundResponse>{"refund", &R::Refund}, "Mode refund."),
      described(Section<EvalSelfListResponse>{"eval_self_list", &R::EvalSelfList},
                "Mode evaluation-self without -detail."),
      described(Section<EvalSelfDetailResponse>{"eval_self_detail", &R::EvalSelfDetail},
                "Mode evaluation-self with -detail."),
      described(Section<EvalResultResponse>{"eval_result_list", &R::EvalResultList},
                "Mode evaluation-result."),
      described(Section<EvalGradeDetailResponse>{"eval_grade_detail", &R::EvalGradeDetail},
                "Mode evaluation-result."),
      described(Section<EvalBonusNoticeResponse>{"eval_bonus_notice", &R::EvalBonusNotice},
                "Mode evaluation-bonus."),
      described(Section<EvalBonusPayResponse>{"eval_bonus_pay", &R::EvalBonusPay},
                "Mode evaluation-bonus."),
      described(
          Section<EvalScheduleRegularResponse>{"eval_schedule_regular", &R::EvalScheduleRegular},
          "Mode evaluation-schedule with -schedule-type regular or all."),
      described(
          Section<EvalScheduleAnytimeResponse>{"eval_schedule_anytime", &R::EvalScheduleAnytime},
          "Mode evaluation-schedule with -schedule-type anytime or all."),
  };
};

// Error codes of the failure documents, and the texts of the failures the
// driver finds itself.
namespace codes {
// The arguments were refused, as with kMissingRequiredText.
inline constexpr std::string_view kInvalidArgs = "INVALID_ARGS";
// Goes with kAuthInitText when NewAuthClient fails.
inline constexpr std::string_view kAuthInitFailed = "AUTH_INIT_FAILED";
// The login did not finish before its deadline.
inline constexpr std::string_view kAuthTimeout = "AUTH_TIMEOUT";
// Goes with kLoginText when the portal refuses the login.
inline constexpr std::string_view kAuthSiteLoginFailed = "AUTH_SITE_LOGIN_FAILED";
// Chosen by handleFetchError whenever a BusinessError is in the chain, whatever code the caller
// passed.
inline constexpr std::string_view kBusinessError = "NPBS_BUSINESS_ERROR";
// -save-password / -forget-password: the credential store refused.
inline constexpr std::string_view kCredentialStoreFailed = "CREDENTIAL_STORE_FAILED";
}  // namespace codes

// The three flags are named with two dashes here, although the schema notes write other flags with
// one.
inline constexpr std::string_view kMissingRequiredText =
    "필수 파라미터 누락: --cert-dir, --password, --user-no";
// The driver's text before the cause, as in "인증 초기화 실패: ..." in summaryOf's example.
inline constexpr std::string_view kAuthInitText = "인증 초기화 실패";
// The driver's text before the cause when the login fails.
inline constexpr std::string_view kLoginText = "로그인 실패";

// The code and driver's text with which a failed hard fetch is reported.
struct FetchFailure {
  // The errorCode of the failure document, unless handleFetchError finds a BusinessError.
  std::string_view code;
  // The prefix before ": " and the cause in the error text.
  std::string_view text;
};

namespace failures {
// One FetchFailure per hard fetch, passed as its code and text to handleFetchError.
inline constexpr FetchFailure kBeneficiaries{"CRAWL_BENEFICIARIES_FAILED", "수급자 조회 실패"};
inline constexpr FetchFailure kContracts{"CRAWL_CONTRACTS_FAILED", "계약 조회 실패"};
inline constexpr FetchFailure kBeneficiaryDetails{"CRAWL_BENEFICIARY_DETAILS_FAILED",
                                                  "수급자 상세 조회 실패"};
inline constexpr FetchFailure kSchedules{"CRAWL_SCHEDULES_FAILED", "급여일정 조회 실패"};
inline constexpr FetchFailure kAttendance{"CRAWL_ATTENDANCE_FAILED", "출퇴근 기록 조회 실패"};
// A code of its own for the beneficiary-detail fetch that mode billing needs first, kept apart
// from kBeneficiaryDetails, though both texts name the same fetch.
inline constexpr FetchFailure kBilling{"CRAWL_BILLING_FAILED",
                                       "수급자 상세 조회 실패 (billing 전제)"};
inline constexpr FetchFailure kClaimSummary{"CRAWL_CLAIM_SUMMARY_FAILED", "청구 요약 조회 실패"};
inline constexpr FetchFailure kClaimDetail{"CRAWL_CLAIM_DETAIL_FAILED", "청구 상세 조회 실패"};
inline constexpr FetchFailure kRfidUnapproved{"CRAWL_RFID_UNAPPROVED_FAILED",
                                              "RFID 미승인 조회 실패"};
inline constexpr FetchFailure kStaffWork{"CRAWL_STAFF_WORK_FAILED", "근무현황 조회 실패"};
inline constexpr FetchFailure kCarePlanConsent{"CRAWL_CARE_PLAN_CONSENT_FAILED",
                                               "급여제공계획서 동의 조회 실패"};
inline constexpr FetchFailure kTagApplyStatus{"CRAWL_TAG_APPLY_STATUS_FAILED",
                                              "태그 신청 진행 상태 조회 실패"};
inline constexpr FetchFailure kUsagePlan{"CRAWL_USAGE_PLAN_FAILED",
                                         "개인별장기요양이용계획서 조회 실패"};
inline constexpr FetchFailure kRfidRecipientList{"CRAWL_RFID_RECIPIENT_LIST_FAILED",
                                                 "RFID 통보대상 list 조회 실패"};
inline constexpr FetchFailure kRfidRecipientDetail{"CRAWL_RFID_RECIPIENT_DETAIL_FAILED",
                                                   "RFID 통보대상 상세 조회 실패"};
inline constexpr FetchFailure kCarePlanList{"CRAWL_CARE_PLAN_LIST_FAILED",
                                            "급여제공계획서 list 조회 실패"};
inline constexpr FetchFailure kCarePlanBasic{"CRAWL_CARE_PLAN_BASIC_FAILED",
                                             "급여제공계획서 기본 조회 실패"};
inline constexpr FetchFailure kCarePlanDetail{"CRAWL_CARE_PLAN_DETAIL_FAILED",
                                              "급여제공계획서 상세 조회 실패"};
inline constexpr FetchFailure kLimitCheck{"CRAWL_LIMIT_CHECK_FAILED", "월 한도액 초과 조회 실패"};
inline constexpr FetchFailure kPaymentCost{"CRAWL_PAYMENT_COST_FAILED",
                                           "급여비용지급내역 조회 실패"};
inline constexpr FetchFailure kTreatimpPay{"CRAWL_TREATIMP_PAY_FAILED",
                                           "처우개선 지급명세서 조회 실패"};
inline constexpr FetchFailure kTreatimpExm{"CRAWL_TREATIMP_EXM_FAILED",
                                           "처우개선 심사결과 조회 실패"};
inline constexpr FetchFailure kRevenue{"CRAWL_REVENUE_FAILED", "연간지급내역 조회 실패"};
inline constexpr FetchFailure kAccount{"CRAWL_ACCOUNT_FAILED", "기관 지급계좌 조회 실패"};
inline constexpr FetchFailure kDebt{"CRAWL_DEBT_FAILED", "채권압류지급내역 조회 실패"};
inline constexpr FetchFailure kRefund{"CRAWL_REFUND_FAILED", "환수상계내역서 조회 실패"};
// This code is shared with kEvalGradeDetail, as the bonus, schedule and self-evaluation pairs
// below share theirs: only the text, which a program must not branch on, tells which fetch of the
// pair failed.
inline constexpr FetchFailure kEvalResultList{"CRAWL_EVAL_RESULT_FAILED",
                                              "평가 결과 연도목록 조회 실패"};
inline constexpr FetchFailure kEvalGradeDetail{"CRAWL_EVAL_RESULT_FAILED",
                                               "평가 등급상세 조회 실패"};
inline constexpr FetchFailure kEvalBonusNotice{"CRAWL_EVAL_BONUS_FAILED",
                                               "가산 통지목록 조회 실패"};
inline constexpr FetchFailure kEvalBonusPay{"CRAWL_EVAL_BONUS_FAILED", "가산 지급목록 조회 실패"};
inline constexpr FetchFailure kEvalScheduleRegular{"CRAWL_EVAL_SCHEDULE_FAILED",
                                                   "정기평가 예정일 조회 실패"};
inline constexpr FetchFailure kEvalScheduleAnytime{"CRAWL_EVAL_SCHEDULE_FAILED",
                                                   "수시평가 신청일 조회 실패"};
inline constexpr FetchFailure kEvalSelfDetail{"CRAWL_EVAL_SELF_FAILED",
                                              "자체평가 항목 상세 조회 실패"};
inline constexpr FetchFailure kEvalSelfList{"CRAWL_EVAL_SELF_FAILED",
                                            "자체평가 결과 목록 조회 실패"};
}  // namespace failures

// A fetch's rows as the envelope's list: a list as returned, no list as null,
// one record or none (the single-record sections) as a list of one or null.
template <class Item>
std::optional<std::vector<Item>> asList(std::vector<Item> rows) {
  // A plain vector is always a list, even an empty one, so a fetch that returned no rows gives
  // data [] and total_count 0, not null.
  return rows;
}
template <class Item>
std::optional<std::vector<Item>> asList(std::optional<std::vector<Item>> rows) {
  // Passed on as it is: a nullopt stays null.
  return rows;
}
template <class Item>
std::optional<std::vector<Item>> asList(std::optional<Item> one) {
  // The single-record sections: a found record becomes a list of one, and none becomes null, never
  // [].
  if (!one) return std::nullopt;
  std::vector<Item> rows;
  rows.push_back(std::move(*one));
  return rows;
}

// An envelope of `rows`, stamped now; the caller sets any extra values.
template <class Envelope, class Rows>
[[nodiscard]] Envelope makeEnvelope(Rows rows) {
  // The chosen asList overload depends on Rows: std::vector, std::optional of a vector, or
  // std::optional of one record.
  Envelope env;
  env.Data = asList(std::move(rows));
  // The count derives from Data after the conversion: three rows give 3, one optional record gives
  // 1, and a nullopt gives 0.
  env.TotalCount = env.Data ? static_cast<std::int64_t>(env.Data->size()) : 0;
  // Taken when the envelope is built, so sections built later in a run carry later times.
  env.ExtractedAt = rfc3339Now();
  return env;
}

// A document with `success` false, the error text and its code, nothing else.
[[nodiscard]] CorvaneResult failureResult(std::string error, std::string_view code);

// The failure document of a failed hard fetch: a portal business error
// anywhere in the chain is reported as the portal's own message alone.
[[nodiscard]] CorvaneResult handleFetchError(const Error& error, std::string_view code,
                                             std::string_view text);

// The document's exact bytes: two-space indentation, a single trailing LF.
[[nodiscard]] std::string toJSON(const CorvaneResult& result);
// Writes the document; an error when the stream refuses it.
[[nodiscard]] Result<void> outputJSON(const CorvaneResult& result, std::ostream& out);

// What the document says, in one line for the log: "성공" with each section
// written and its count ("성공, beneficiaries 3건, contracts 0건"), or "실패"
// with the error code and the error text ("실패 [AUTH_INIT_FAILED] 인증 초기화
// 실패: ..."), line ends turned into blanks.
[[nodiscard]] std::string summaryOf(const CorvaneResult& result);

}  // namespace corvane::cli
