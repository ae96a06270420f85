/*
 * Maps each run-mode name to the fetches it performs and the result sections they fill, and drives
 * a run of one or more modes after a single login. planModes splits the comma-separated list and
 * refuses unknown names, auth-only beside other modes, and pairs of modes whose different fetches
 * fill one section; planOf then keeps one listing per fetch. checkArguments validates each mode's
 * arguments. runModes gives each mode its own rewritten copy of the arguments, picks operations by
 * their `when` predicate, skips fetches an earlier mode already sent, and hands the rest to
 * runOperations, which stops at the first hard failure.
 */
#include "cli/modes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <span>
#include <utility>

#include "base/log.h"
#include "npbs/areas/claims.h"

namespace corvane::cli {
namespace {

using npbs::PortalCall;

// A fetch that takes the mode's arguments, in this order (often none), and
// fills one section with what it returns (a list, no list, or one record or
// none).
template <auto Fetch, auto Section, auto... Args>
Result<void> fetchWith(const PortalCall& call, const QueryArgs& opts, CorvaneResult& result) {
  // Each pointer-to-member in Args becomes one argument, in template order; with no Args the fetch
  // receives the call alone.
  auto rows = Fetch(call, (opts.*Args)...);
  // On error the section is left as it was, and runOperations decides from the operation's Failure
  // whether the run ends.
  if (!rows) return std::unexpected(std::move(rows).error());
  using Envelope = typename std::remove_reference_t<decltype(result.*Section)>::value_type;
  // Fails compilation when the fetch can return no rows at all but the target section is not
  // declared nullable.
  checkNullable<Section, std::remove_cvref_t<decltype(*rows)>>();
  // Assignment replaces anything an earlier operation wrote into this section.
  result.*Section = makeEnvelope<Envelope>(std::move(*rows));
  return {};
}

template <auto Fetch, auto Section, auto... Args>
constexpr Operation fetchOp(std::string_view name, Failure failure, FetchFailure report) {
  // One template instantiation has one address, so every operation built with the same Fetch,
  // Section and Args shares one `run`; deduplication in planOf and runModes compares exactly this
  // pointer.
  return Operation{name, failure, report, &fetchWith<Fetch, Section, Args...>,
                   sectionsOf<Section>()};
}

// The two lists with their own request take the call's parts.
Result<std::vector<npbs::Beneficiary>> fetchBeneficiaries(const PortalCall& c) {
  // FetchBeneficiaries and FetchContracts take the call's deadline, http client and session
  // separately, while fetchWith passes the whole PortalCall first, so these adapters bridge the
  // two signatures.
  return npbs::FetchBeneficiaries(c.deadline, c.http, c.session);
}
Result<std::vector<npbs::Contract>> fetchContracts(const PortalCall& c) {
  return npbs::FetchContracts(c.deadline, c.http, c.session);
}

Result<void> detailsInto(const PortalCall& call, const QueryArgs&, CorvaneResult& result) {
  // This fetch reports an early end through Stopped instead of a Result, alongside whatever
  // records it gathered.
  npbs::BeneficiaryDetails details = npbs::FetchBeneficiaryDetails(call);
  // An early end drops the gathered records; the section stays unwritten.
  if (details.Stopped) return std::unexpected(std::move(*details.Stopped));
  checkNullable<&CorvaneResult::BeneficiaryDetails, decltype(details.Records)>();
  result.BeneficiaryDetails = makeEnvelope<BeneficiaryDetailResponse>(std::move(details.Records));
  // Skipped is set after the envelope exists, because `->` needs the section engaged; it lists
  // entries left out without stopping the fetch.
  result.BeneficiaryDetails->Skipped = skippedList(std::move(details.Skipped));
  return {};
}

Result<void> attendanceInto(const PortalCall& call, const QueryArgs&, CorvaneResult& result) {
  auto fetched = npbs::FetchAttendance(call);
  if (!fetched) return std::unexpected(std::move(fetched).error());
  // The envelope is completed locally with its Summary and then moved in, so the section is
  // written once.
  AttendanceResponse env = makeEnvelope<AttendanceResponse>(std::move(fetched->Records));
  env.Summary = std::move(fetched->Summary);
  result.Attendance = std::move(env);
  return {};
}

// Reads BeneficiaryDetails from the result, so it must run after the operation that fills it:
// kBillingDetailsOp in the billing row, or the same fetch in an earlier mode of the run.
Result<void> billingDetailsInto(const PortalCall& call, const QueryArgs&, CorvaneResult& result) {
  // The list that the mode's first operation put into the result.
  std::span<const npbs::BeneficiaryDetail> beneficiaries;
  // With that section absent or its Data empty, the sweep receives an empty span.
  if (result.BeneficiaryDetails && result.BeneficiaryDetails->Data) {
    beneficiaries = *result.BeneficiaryDetails->Data;
  }
  // The span views storage inside `result`; nothing in the result is written until the sweep
  // returns, so the view stays valid for the whole call.
  npbs::BillingDetailsResult swept = npbs::FetchBillingDetails(call, beneficiaries);
  // A sweep cut short holds part of the institution's claims; written as a
  // success it would pass for the whole month.
  if (swept.Stopped) return std::unexpected(std::move(*swept.Stopped));
  // One compile-time nullability check per section that the sweep fills.
  checkNullable<&CorvaneResult::PaymentUtilizations, decltype(swept.PaymentUtilizations)>();
  checkNullable<&CorvaneResult::FeeItems, decltype(swept.FeeItems)>();
  checkNullable<&CorvaneResult::ClaimSummaries, decltype(swept.ClaimSummaries)>();
  checkNullable<&CorvaneResult::ClaimDetails, decltype(swept.ClaimDetails)>();
  checkNullable<&CorvaneResult::DailyServices, decltype(swept.DailyServices)>();
  // All five envelopes are assigned before any Skipped list, because each `->` below needs its
  // section engaged.
  result.PaymentUtilizations =
      makeEnvelope<PaymentUtilizationResponse>(std::move(swept.PaymentUtilizations));
  result.FeeItems = makeEnvelope<FeeItemResponse>(std::move(swept.FeeItems));
  result.ClaimSummaries = makeEnvelope<ClaimSummaryResponse>(std::move(swept.ClaimSummaries));
  result.ClaimDetails = makeEnvelope<ClaimDetailResponse>(std::move(swept.ClaimDetails));
  result.DailyServices = makeEnvelope<DailyServiceDetailResponse>(std::move(swept.DailyServices));
  result.PaymentUtilizations->Skipped = skippedList(std::move(swept.Skipped.PaymentUtilizations));
  result.FeeItems->Skipped = skippedList(std::move(swept.Skipped.FeeItems));
  result.ClaimSummaries->Skipped = skippedList(std::move(swept.Skipped.ClaimSummaries));
  result.ClaimDetails->Skipped = skippedList(std::move(swept.Skipped.ClaimDetails));
  result.DailyServices->Skipped = skippedList(std::move(swept.Skipped.DailyServices));
  return {};
}

using O = QueryArgs;
using R = CorvaneResult;

// Hard operations report with the shared failure codes; the name is the fetch's label.
constexpr auto kBeneficiariesOp = fetchOp<&fetchBeneficiaries, &R::Beneficiaries>(
    "FetchBeneficiaries", Failure::Hard, failures::kBeneficiaries);
constexpr auto kContractsOp =
    fetchOp<&fetchContracts, &R::Contracts>("FetchContracts", Failure::Hard, failures::kContracts);
constexpr auto kDetailsOp =
    Operation{"FetchBeneficiaryDetails", Failure::Hard, failures::kBeneficiaryDetails, &detailsInto,
              sectionsOf<&R::BeneficiaryDetails>()};
constexpr auto kSchedulesOp = fetchOp<&npbs::FetchSchedules, &R::Schedules>(
    "FetchSchedules", Failure::Hard, failures::kSchedules);
constexpr auto kAttendanceOp = Operation{"FetchAttendance", Failure::Hard, failures::kAttendance,
                                         &attendanceInto, sectionsOf<&R::Attendance>()};
// Soft, so runOperations only logs the text as a warning prefix and never reads the code.
constexpr auto kContractHistoryOp = fetchOp<&npbs::FetchContractHistory, &R::ContractHistory>(
    "FetchContractHistory", Failure::Soft,
    {"", "⚠️ 계약 이력 조회 실패 (계속 진행)"});
constexpr auto kRfidTagsOp = fetchOp<&npbs::FetchRfidTags, &R::RfidTags>(
    "FetchRfidTags", Failure::Soft, {"", "⚠️ RFID 태그 조회 실패 (계속 진행)"});

// Billing's beneficiary details are the same fetch as kDetailsOp's, reported
// under the billing code.
constexpr auto kBillingDetailsOp =
    Operation{"FetchBeneficiaryDetails", Failure::Hard, failures::kBilling, &detailsInto,
              sectionsOf<&R::BeneficiaryDetails>()};
// Soft as well: a failure leaves BillingContracts unset and the billing sweep still runs.
constexpr auto kBillingContractsOp = fetchOp<&npbs::FetchBillingContracts, &R::BillingContracts>(
    "FetchBillingContracts", Failure::Soft, {"", "⚠️ 월별 계약 총액 조회 실패"});

// The billing sweep's early end, reported under the billing code: "청구 상세
// 수집 중단: 수급자 3/12명 처리 후: context deadline exceeded".
constexpr FetchFailure kBillingSweep{failures::kBilling.code, "청구 상세 수집 중단"};

// Single failed requests only leave pieces out; a sweep that the deadline or
// the portal's rate limit ended fails the run.
constexpr auto kBillingSweepOp =
    Operation{"FetchBillingDetails", Failure::Hard, kBillingSweep, &billingDetailsInto,
              sectionsOf<&R::PaymentUtilizations, &R::FeeItems, &R::ClaimSummaries,
                         &R::ClaimDetails, &R::DailyServices>()};

// The month reaches this fetch as typed: rfid-unapproved has no ArgRule, so it is neither
// normalised nor defaulted.
constexpr auto kRfidUnapprovedOp =
    fetchOp<&npbs::FetchRfidUnapproved, &R::RfidUnapproved, &O::month>(
        "FetchRfidUnapproved", Failure::Hard, failures::kRfidUnapproved);
constexpr auto kStaffWorkOp = fetchOp<&npbs::FetchStaffWork, &R::StaffWork, &O::month>(
    "FetchStaffWork", Failure::Hard, failures::kStaffWork);
constexpr auto kCarePlanConsentOp =
    fetchOp<&npbs::FetchCarePlanConsent, &R::CarePlanConsent, &O::planId>(
        "FetchCarePlanConsent", Failure::Hard, failures::kCarePlanConsent);
constexpr auto kTagApplyStatusOp = fetchOp<&npbs::FetchTagApplyStatus, &R::TagApplyStatus>(
    "FetchTagApplyStatus", Failure::Hard, failures::kTagApplyStatus);
constexpr auto kUsagePlanOp = fetchOp<&npbs::FetchUsagePlan, &R::UsagePlan, &O::ltcMgmtNo>(
    "FetchUsagePlan", Failure::Hard, failures::kUsagePlan);
// Arguments go in the order listed: month first, then status.
constexpr auto kRfidRecipientListOp =
    fetchOp<&npbs::FetchRfidRecipientList, &R::RfidRecipientList, &O::month, &O::status>(
        "FetchRfidRecipientList", Failure::Hard, failures::kRfidRecipientList);
constexpr auto kRfidRecipientDetailOp =
    fetchOp<&npbs::FetchRfidRecipientDetail, &R::RfidRecipientDetail, &O::recipientId>(
        "FetchRfidRecipientDetail", Failure::Hard, failures::kRfidRecipientDetail);
constexpr auto kCarePlanListOp = fetchOp<&npbs::FetchCarePlanList, &R::CarePlanList, &O::active>(
    "FetchCarePlanList", Failure::Hard, failures::kCarePlanList);
constexpr auto kCarePlanBasicOp =
    fetchOp<&npbs::FetchCarePlanBasic, &R::CarePlanBasic, &O::ltcMgmtNo>(
        "FetchCarePlanBasic", Failure::Hard, failures::kCarePlanBasic);
constexpr auto kCarePlanDetailOp =
    fetchOp<&npbs::FetchCarePlanDetail, &R::CarePlanDetail, &O::planId>(
        "FetchCarePlanDetail", Failure::Hard, failures::kCarePlanDetail);
// ClaimSummaries is also filled by the billing sweep through a different run, so planModes refuses
// claim-summary listed with billing.
constexpr auto kClaimSummaryOp =
    fetchOp<&npbs::FetchClaimSummaryForRecipient, &R::ClaimSummaries, &O::ltcMgmtNo, &O::month>(
        "FetchClaimSummaryForRecipient", Failure::Hard, failures::kClaimSummary);
// Same clash on ClaimDetails; arguments are passed as receipt number, management number, then
// month.
constexpr auto kClaimDetailOp =
    fetchOp<&npbs::FetchClaimDetailByReceipt, &R::ClaimDetails, &O::receiptNo, &O::ltcMgmtNo,
            &O::month>("FetchClaimDetailByReceipt", Failure::Hard, failures::kClaimDetail);
constexpr auto kAccountOp =
    fetchOp<&npbs::FetchAccount, &R::Account>("FetchAccount", Failure::Hard, failures::kAccount);

// By the time this runs, modeArguments has normalised args.month or set it to the current month.
Result<void> limitCheckInto(const PortalCall& call, const QueryArgs& args, CorvaneResult& result) {
  // One month is the whole period; no name filter, every limit type.
  auto rows = npbs::FetchLimitCheck(call, args.month, args.month, "", "00");
  if (!rows) return std::unexpected(std::move(rows).error());
  result.LimitExceeded = makeEnvelope<LimitExceededBeneficiaryResponse>(std::move(*rows));
  return {};
}

// from and to reach the fetch unchanged; the mode requires both to be non-empty but checks nothing
// else.
Result<void> paymentCostInto(const PortalCall& call, const QueryArgs& args, CorvaneResult& result) {
  auto statement = npbs::FetchPaymentCost(call, args.from, args.to);
  if (!statement) return std::unexpected(std::move(statement).error());
  auto env = makeEnvelope<PaymentCostPayDescResponse>(std::move(statement->Records));
  // Only Records was moved out of the statement, so its TotalRemitAmt can still be read.
  env.TotalRemitAmt = statement->TotalRemitAmt;
  result.PaymentCost = std::move(env);
  return {};
}

// A treatment-improvement statement with its fixed note.
template <auto Fetch, auto Section, const std::string_view& Note>
Result<void> treatimpInto(const PortalCall& call, const QueryArgs& args, CorvaneResult& result) {
  // Note is a reference template parameter, so each note yields its own instantiation and its own
  // `run`.
  auto rows = Fetch(call, args.from, args.to);
  if (!rows) return std::unexpected(std::move(rows).error());
  using Envelope = typename std::remove_reference_t<decltype(result.*Section)>::value_type;
  auto env = makeEnvelope<Envelope>(std::move(*rows));
  // The note is copied into the envelope as an owned string.
  env.Note = std::string(Note);
  result.*Section = std::move(env);
  return {};
}

Result<void> revenueInto(const PortalCall& call, const QueryArgs& args, CorvaneResult& result) {
  // args.year is the typed year or, when empty, today's year, set by the OrCurrentYear rule.
  auto statement = npbs::FetchRevenue(call, args.year);
  if (!statement) return std::unexpected(std::move(statement).error());
  auto env = makeEnvelope<RevenueResponse>(std::move(statement->Records));
  env.TotalRemitAmt = statement->TotalRemitAmt;
  // The envelope records the year actually queried, including a defaulted one.
  env.FiscalYear = args.year;
  result.Revenue = std::move(env);
  return {};
}

Result<void> debtInto(const PortalCall& call, const QueryArgs& args, CorvaneResult& result) {
  auto rows = npbs::FetchDebt(call, args.yearMonth);
  if (!rows) return std::unexpected(std::move(rows).error());
  auto env = makeEnvelope<DebtResponse>(std::move(*rows));
  // Records the month queried, already normalised or defaulted by modeArguments.
  env.AttachYm = args.yearMonth;
  result.Debt = std::move(env);
  return {};
}

Result<void> refundInto(const PortalCall& call, const QueryArgs& args, CorvaneResult& result) {
  auto rows = npbs::FetchRefund(call, args.yearMonth);
  if (!rows) return std::unexpected(std::move(rows).error());
  auto env = makeEnvelope<RefundResponse>(std::move(*rows));
  // As with debt, the effective month is echoed into the envelope.
  env.PayYm = args.yearMonth;
  result.Refund = std::move(env);
  return {};
}

// An evaluation query of the year; its section carries that year.
template <const auto& Endpoint, auto Section>
Result<void> evaluationInto(const PortalCall& call, const QueryArgs& args, CorvaneResult& result) {
  // Endpoint is a reference template parameter, so each endpoint gives a distinct `run` even where
  // the section type matches.
  auto rows = npbs::FetchEvaluation(call, Endpoint, args.year);
  if (!rows) return std::unexpected(std::move(rows).error());
  using Envelope = typename std::remove_reference_t<decltype(result.*Section)>::value_type;
  auto env = makeEnvelope<Envelope>(std::move(*rows));
  env.Year = args.year;
  result.*Section = std::move(env);
  return {};
}

// The optional `when` lets a mode run only some of its evaluation queries; nullptr means the
// operation always runs.
template <const auto& Endpoint, auto Section>
constexpr Operation evaluationOp(std::string_view name, FetchFailure report,
                                 bool (*when)(const QueryArgs&) = nullptr) {
  return Operation{
      name, Failure::Hard, report, &evaluationInto<Endpoint, Section>, sectionsOf<Section>(), when};
}

template <auto Fetch, auto Section, const std::string_view& Note>
constexpr Operation treatimpOp(std::string_view name, FetchFailure report) {
  return Operation{name, Failure::Hard, report, &treatimpInto<Fetch, Section, Note>,
                   sectionsOf<Section>()};
}

// detailSet and detailUnset are complements, so exactly one of evaluation-self's two queries runs.
bool detailSet(const QueryArgs& o) {
  return o.detail;
}
bool detailUnset(const QueryArgs& o) {
  return !o.detail;
}
// "all" selects both schedule queries; any other value selects neither, which invalidChoice
// refuses before the run.
bool regularSchedule(const QueryArgs& o) {
  return o.scheduleType == "regular" || o.scheduleType == "all";
}
bool anytimeSchedule(const QueryArgs& o) {
  return o.scheduleType == "anytime" || o.scheduleType == "all";
}

// Row fields are in Mode's order: name, required flags, missing-arguments text, argument rules,
// operations.
std::vector<Mode> buildTable() {
  // These rule lists are copied into each row that uses them.
  const std::vector<ModeArg> month_or_current{{&O::month, ArgRule::NormalisedOrCurrentMonth}};
  const std::vector<ModeArg> year_month_or_current{
      {&O::yearMonth, ArgRule::NormalisedOrCurrentMonth}};
  const std::vector<ModeArg> year_or_current{{&O::year, ArgRule::OrCurrentYear}};

  // full lists kDetailsOp and billing lists kBillingDetailsOp; both share the `run` detailsInto,
  // so the two modes do not conflict and the fetch is sent once.
  return {
      {"beneficiaries", {}, "", {}, {kBeneficiariesOp}},
      {"contracts", {}, "", {}, {kContractsOp}},
      {"all", {}, "", {}, {kBeneficiariesOp, kContractsOp}},
      {"full",
       {},
       "",
       {},
       {kBeneficiariesOp, kContractsOp, kDetailsOp, kSchedulesOp, kAttendanceOp, kContractHistoryOp,
        kRfidTagsOp}},
      {"beneficiary-detail", {}, "", {}, {kDetailsOp}},
      {"schedule", {}, "", {}, {kSchedulesOp}},
      {"attendance", {}, "", {}, {kAttendanceOp}},
      {"billing", {}, "", {}, {kBillingDetailsOp, kBillingContractsOp, kBillingSweepOp}},
      {"claim-summary",
       {&O::ltcMgmtNo, &O::month},
       "claim-summary mode 필수 인자 누락: --ltc-mgmt-no, --month",
       {{&O::month, ArgRule::Normalised}},
       {kClaimSummaryOp}},
      {"claim-detail",
       {&O::receiptNo},
       "claim-detail mode 필수 인자 누락: --receipt-no",
       {{&O::month, ArgRule::Normalised}},
       {kClaimDetailOp}},
      {"rfid-unapproved", {}, "", {}, {kRfidUnapprovedOp}},
      {"staff-work", {}, "", {}, {kStaffWorkOp}},
      {"care-plan-consent", {}, "", {}, {kCarePlanConsentOp}},
      {"tag-apply-status", {}, "", {}, {kTagApplyStatusOp}},
      {"usage-plan",
       {&O::ltcMgmtNo},
       "usage-plan mode 필수 인자 누락: --ltc-mgmt-no",
       {},
       {kUsagePlanOp}},
      {"rfid-recipient-list", {}, "", {}, {kRfidRecipientListOp}},
      {"rfid-recipient-detail",
       {&O::recipientId},
       "rfid-recipient-detail mode 필수 인자 누락: --recipient-id",
       {},
       {kRfidRecipientDetailOp}},
      {"care-plan-list", {}, "", {}, {kCarePlanListOp}},
      {"care-plan-basic",
       {&O::ltcMgmtNo},
       "care-plan-basic mode 필수 인자 누락: --ltc-mgmt-no",
       {},
       {kCarePlanBasicOp}},
      {"care-plan-detail",
       {&O::planId},
       "care-plan-detail mode 필수 인자 누락: --plan-id",
       {},
       {kCarePlanDetailOp}},
      // The month is both the first and last month of the period, with an
      // empty name filter and limit type "00".
      {"limit-check",
       {},
       "",
       month_or_current,
       {{"FetchLimitCheck", Failure::Hard, failures::kLimitCheck, &limitCheckInto,
         sectionsOf<&R::LimitExceeded>()}}},
      {"payment-cost",
       {&O::from, &O::to},
       "payment-cost: --from, --to 필수",
       {},
       {{"FetchPaymentCost", Failure::Hard, failures::kPaymentCost, &paymentCostInto,
         sectionsOf<&R::PaymentCost>()}}},
      {"treatimp-pay",
       {&O::from, &O::to},
       "treatimp-pay: --from, --to 필수",
       {},
       {treatimpOp<&npbs::FetchTreatimpPay, &R::TreatimpPay, kTreatimpPayNote>(
           "FetchTreatimpPay", failures::kTreatimpPay)}},
      {"treatimp-exm",
       {&O::from, &O::to},
       "treatimp-exm: --from, --to 필수",
       {},
       {treatimpOp<&npbs::FetchTreatimpExm, &R::TreatimpExm, kTreatimpExmNote>(
           "FetchTreatimpExm", failures::kTreatimpExm)}},
      {"revenue",
       {},
       "",
       year_or_current,
       {{"FetchRevenue", Failure::Hard, failures::kRevenue, &revenueInto,
         sectionsOf<&R::Revenue>()}}},
      {"account", {}, "", {}, {kAccountOp}},
      {"debt",
       {},
       "",
       year_month_or_current,
       {{"FetchDebt", Failure::Hard, failures::kDebt, &debtInto, sectionsOf<&R::Debt>()}}},
      {"refund",
       {},
       "",
       year_month_or_current,
       {{"FetchRefund", Failure::Hard, failures::kRefund, &refundInto, sectionsOf<&R::Refund>()}}},
      {"evaluation-self",
       {},
       "",
       year_or_current,
       {evaluationOp<npbs::kEvalSelfDetail, &CorvaneResult::EvalSelfDetail>(
            "FetchEvalSelfDetail", failures::kEvalSelfDetail, detailSet),
        evaluationOp<npbs::kEvalSelfList, &CorvaneResult::EvalSelfList>(
            "FetchEvalSelfList", failures::kEvalSelfList, detailUnset)}},
      {"evaluation-result",
       {},
       "",
       year_or_current,
       {evaluationOp<npbs::kEvalResultList, &CorvaneResult::EvalResultList>(
            "FetchEvalResultList", failures::kEvalResultList),
        evaluationOp<npbs::kEvalGradeDetail, &CorvaneResult::EvalGradeDetail>(
            "FetchEvalGradeDetail", failures::kEvalGradeDetail)}},
      {"evaluation-bonus",
       {},
       "",
       year_or_current,
       {evaluationOp<npbs::kEvalBonusNotice, &CorvaneResult::EvalBonusNotice>(
            "FetchEvalBonusNotice", failures::kEvalBonusNotice),
        evaluationOp<npbs::kEvalBonusPay, &CorvaneResult::EvalBonusPay>("FetchEvalBonusPayList",
                                                                        failures::kEvalBonusPay)}},
      {"evaluation-schedule",
       {},
       "",
       year_or_current,
       {evaluationOp<npbs::kEvalScheduleRegular, &CorvaneResult::EvalScheduleRegular>(
            "FetchEvalScheduleRegular", failures::kEvalScheduleRegular, regularSchedule),
        evaluationOp<npbs::kEvalScheduleAnytime, &CorvaneResult::EvalScheduleAnytime>(
            "FetchEvalScheduleAnytime", failures::kEvalScheduleAnytime, anytimeSchedule)}},
  };
}

}  // namespace

// A function-local static is built once, on first call, and lives until exit, so the Mode and
// Operation pointers handed out stay valid.
const std::vector<Mode>& modeTable() {
  static const std::vector<Mode> table = buildTable();
  return table;
}

// A linear scan in table order that returns the first exact match.
const Mode* findMode(std::string_view name) {
  for (const Mode& m : modeTable()) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// auth-only has no table row, so it is tested separately.
bool knownMode(std::string_view name) {
  return name == kAuthOnlyMode || findMode(name) != nullptr;
}

std::string unknownModeText(std::string_view name) {
  return fmt::format("알 수 없는 실행 모드: {}", name);
}

// Only the length and the fifth byte are checked, never digits: "abcd-ef" gives "abcdef", while
// "2025/03" and "2025-3" come back unchanged.
std::string normalizeMonth(std::string_view month) {
  if (month.size() == 7 && month[4] == '-') {
    return std::string(month.substr(0, 4)) + std::string(month.substr(5));
  }
  return std::string(month);
}

// The first empty required flag returns the mode's single text, whichever flag it was; values are
// tested only for emptiness.
std::optional<std::string_view> missingArguments(const Mode& mode, const QueryArgs& opts) {
  for (auto flag : mode.required) {
    if ((opts.*flag).empty()) return mode.missingText;
  }
  return std::nullopt;
}

namespace {

// Arguments whose value must be one of a few words.
struct ChoiceArg {
  std::string_view mode;
  // Pointer to the QueryArgs field that holds the value being checked.
  std::string QueryArgs::*flag;
  // Flag name without its leading dashes, used in the error text.
  std::string_view flagName;
  std::array<std::string_view, 3> choices;
};

// Only evaluation-schedule has a choice argument.
const ChoiceArg kChoiceArgs[] = {
    {"evaluation-schedule",
     &QueryArgs::scheduleType,
     "schedule-type",
     {"regular", "anytime", "all"}},
};

}  // namespace

// An empty value matches no choice, so evaluation-schedule without a schedule type is refused. For
// a value like "weekly", the text names the mode, flag and value and lists "regular, anytime,
// all".
std::optional<std::string> invalidChoice(const Mode& mode, const QueryArgs& opts) {
  for (const ChoiceArg& arg : kChoiceArgs) {
    if (arg.mode != mode.name) continue;
    const std::string& value = opts.*arg.flag;
    if (std::ranges::find(arg.choices, value) != arg.choices.end()) continue;
    return fmt::format("{} mode 잘못된 인자: --{} {} ({})", mode.name, arg.flagName, value,
                       fmt::join(arg.choices, ", "));
  }
  return std::nullopt;
}

// opts arrives by value, so the caller's copy stays untouched and every mode in runModes starts
// from the same original arguments.
QueryArgs modeArguments(const Mode& mode, QueryArgs opts, const LocalDate& today) {
  for (const ModeArg& arg : mode.rules) {
    std::string& value = opts.*arg.flag;
    switch (arg.rule) {
      case ArgRule::Normalised:
        value = normalizeMonth(value);
        break;
      case ArgRule::NormalisedOrCurrentMonth:
        // Empty becomes today's YYYYMM; anything else goes through normalizeMonth.
        value = value.empty() ? today.yyyymm() : normalizeMonth(value);
        break;
      case ArgRule::OrCurrentYear:
        // A non-empty year is kept as typed, with no normalisation.
        if (value.empty()) value = today.yyyy();
        break;
    }
  }
  return opts;
}

// Returns pointers into mode.operations, valid for as long as the Mode.
std::vector<const Operation*> selectedOperations(const Mode& mode, const QueryArgs& args) {
  std::vector<const Operation*> ops;
  for (const Operation& op : mode.operations) {
    if (op.when == nullptr || op.when(args)) ops.push_back(&op);
  }
  return ops;
}

// Sections are written straight into `result`; the return value is engaged only when a hard
// failure ends the run.
std::optional<CorvaneResult> runOperations(const std::vector<const Operation*>& operations,
                                           const PortalCall& call, const QueryArgs& args,
                                           CorvaneResult& result) {
  for (const Operation* op : operations) {
    auto fetched = op->run(call, args, result);
    if (fetched) continue;
    if (op->failure == Failure::Hard) {
      // Stops at once; later operations do not run, and sections filled so far stay in `result`.
      return handleFetchError(fetched.error(), op->report.code, op->report.text);
    }
    // Soft failure: a warning is logged, the section stays unset, and the loop moves to the next
    // operation.
    log::warn("{}: {}", op->report.text, fetched.error());
  }
  return std::nullopt;
}

// Bit i stands for the i-th field of CorvaneResult::fields, so the lowest set bit is the earliest
// section. For 0b10100, countr_zero gives 2 and the third field's key is returned.
std::string_view sectionKey(Sections sections) {
  if (sections == 0) return {};
  const auto wanted = static_cast<std::size_t>(std::countr_zero(sections));
  std::string_view key;
  std::apply(
      [&](const auto&... field) {
        // The fold advances index once per field and short-circuits at the matching one, so
        // exactly one key is read; a bit past the last field leaves key empty.
        std::size_t index = 0;
        ((index++ == wanted ? (key = field.key, true) : false) || ...);
      },
      CorvaneResult::fields);
  return key;
}

namespace {

// The sections that both modes fill, each with a fetch of its own. Every
// operation counts, whatever the arguments select: whether two modes go
// together does not depend on a flag.
Sections conflictingSections(const Mode& a, const Mode& b) {
  // Every pair of operations from the two modes is compared, whatever their `when`.
  Sections clash = 0;
  for (const Operation& x : a.operations) {
    for (const Operation& y : b.operations) {
      // Operations with the same `run` are one fetch and never clash, even when they overlap in
      // every section.
      if (x.run != y.run) clash |= x.fills & y.fills;
    }
  }
  return clash;
}

}  // namespace

// The Operation pointers point into the given modes, so the modes must outlive the plan, as table
// rows do.
ModePlan planOf(std::vector<const Mode*> modes) {
  ModePlan plan;
  plan.modes = std::move(modes);
  for (const Mode* mode : plan.modes) {
    for (const Operation& op : mode->operations) {
      // Matched by `run` through a projection, not by name: billing's detail listing and
      // kDetailsOp count as one fetch.
      auto listed = std::ranges::find(plan.fetches, op.run, &Operation::run);
      if (listed == plan.fetches.end()) {
        plan.fetches.push_back(&op);
      } else if ((*listed)->failure == Failure::Soft && op.failure == Failure::Hard) {
        *listed = &op;
      }
    }
  }
  return plan;
}

// Parsing stops at the first unknown name, before any auth-only or conflict check.
std::expected<ModePlan, std::string> planModes(std::string_view list) {
  std::vector<std::string_view> names;
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    // For the last element comma is npos, and substr clamps the oversized count to the end of the
    // list. An empty list, "a,,b" or a trailing comma gives the name "", which is refused as
    // unknown.
    const std::string_view name = list.substr(start, comma - start);
    if (!knownMode(name)) return std::unexpected(unknownModeText(name));
    // A repeated name keeps its first position: "debt,refund,debt" gives debt, refund.
    if (std::ranges::find(names, name) == names.end()) names.push_back(name);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }

  ModePlan plan;
  // Checked after deduplication, so "auth-only,auth-only" reduces to one name and passes.
  if (std::ranges::find(names, kAuthOnlyMode) != names.end()) {
    if (names.size() > 1) return std::unexpected(std::string(kAuthOnlyAloneText));
    plan.authOnly = true;
    return plan;
  }
  std::vector<const Mode*> modes;
  // Never null: every name passed knownMode, and auth-only has already been handled.
  for (std::string_view name : names) modes.push_back(findMode(name));
  plan = planOf(std::move(modes));
  // Pairs are tried in list order and the first clash is reported, with the key of its earliest
  // section.
  for (std::size_t i = 0; i < plan.modes.size(); ++i) {
    for (std::size_t j = i + 1; j < plan.modes.size(); ++j) {
      const Mode& first = *plan.modes[i];
      const Mode& second = *plan.modes[j];
      if (Sections clash = conflictingSections(first, second)) {
        return std::unexpected(fmt::format("함께 실행할 수 없는 모드: {}, {} ({})", first.name,
                                           second.name, sectionKey(clash)));
      }
    }
  }
  return plan;
}

// Per mode, missing arguments are reported before invalid choices; the first failing mode in list
// order wins.
std::optional<std::string> checkArguments(const ModePlan& plan, const QueryArgs& opts) {
  for (const Mode* mode : plan.modes) {
    if (auto missing = missingArguments(*mode, opts)) return std::string(*missing);
    if (auto invalid = invalidChoice(*mode, opts)) return invalid;
  }
  return std::nullopt;
}

std::optional<CorvaneResult> runModes(const ModePlan& plan, const PortalCall& call,
                                      const QueryArgs& opts, CorvaneResult& result) {
  // Holds `run` pointers, so a fetch counts as sent no matter which listing sent it.
  std::vector<RunFn> sent;  // the fetches of the modes so far
  const std::size_t count = plan.modes.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Mode& mode = *plan.modes[i];
    if (count > 1) log::print("[{}/{}] {}", i + 1, count, mode.name);
    // Each mode's arguments come from the original opts, so one mode's defaults never leak into
    // the next.
    const QueryArgs args = modeArguments(mode, opts, call.today);
    std::vector<const Operation*> operations;
    for (const Operation* op : selectedOperations(mode, args)) {
      // A fetch an earlier mode already ran is skipped even when this mode's arguments differ; its
      // earlier rows stay in `result`.
      if (std::ranges::find(sent, op->run) != sent.end()) continue;
      sent.push_back(op->run);
      // Runs the plan's listing rather than this mode's own, so its Failure and report come from
      // planOf's choice.
      auto listed = std::ranges::find(plan.fetches, op->run, &Operation::run);
      // A plan not made by planOf would run its fetches unchecked.
      if (listed == plan.fetches.end()) std::abort();
      operations.push_back(*listed);
    }
    // Operations in later modes are not started once a hard failure returns a document.
    if (auto failed = runOperations(operations, call, args, result)) return failed;
  }
  return std::nullopt;
}

}  // namespace corvane::cli
