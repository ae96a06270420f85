#include "cli/modes.h"

#include <utility>

#include "base/log.h"

namespace corvane::cli {
namespace {

using npbs::PortalCall;

// A fetch whose rows fill one section as they are.
template <auto Fetch, auto Section>
Result<void> fetchInto(const PortalCall& call, const Options&, CorvaneResult& result) {
  auto rows = Fetch(call);
  if (!rows) return std::unexpected(std::move(rows).error());
  using Envelope = typename std::remove_reference_t<decltype(result.*Section)>::value_type;
  result.*Section = makeEnvelope<Envelope>(std::move(*rows));
  return {};
}

// The two lists with their own request take the call's parts.
Result<std::vector<npbs::Beneficiary>> fetchBeneficiaries(const PortalCall& c) {
  return npbs::FetchBeneficiaries(c.deadline, c.http, c.session);
}
Result<std::vector<npbs::Contract>> fetchContracts(const PortalCall& c) {
  return npbs::FetchContracts(c.deadline, c.http, c.session);
}

Result<void> detailsInto(const PortalCall& call, const Options&, CorvaneResult& result) {
  npbs::BeneficiaryDetails details = npbs::FetchBeneficiaryDetails(call);
  if (details.Stopped) return std::unexpected(std::move(*details.Stopped));
  result.BeneficiaryDetails = makeEnvelope<BeneficiaryDetailResponse>(std::move(details.Records));
  return {};
}

Result<void> attendanceInto(const PortalCall& call, const Options&, CorvaneResult& result) {
  auto fetched = npbs::FetchAttendance(call);
  if (!fetched) return std::unexpected(std::move(fetched).error());
  AttendanceResponse env = makeEnvelope<AttendanceResponse>(std::move(fetched->Records));
  env.Summary = std::move(fetched->Summary);
  result.Attendance = std::move(env);
  return {};
}

constexpr auto kBeneficiariesOp =
    Operation{"FetchBeneficiaries", Failure::Hard, failures::kBeneficiaries,
              &fetchInto<&fetchBeneficiaries, &CorvaneResult::Beneficiaries>};
constexpr auto kContractsOp = Operation{"FetchContracts", Failure::Hard, failures::kContracts,
                                        &fetchInto<&fetchContracts, &CorvaneResult::Contracts>};
constexpr auto kDetailsOp = Operation{"FetchBeneficiaryDetails", Failure::Hard,
                                      failures::kBeneficiaryDetails, &detailsInto};
constexpr auto kSchedulesOp =
    Operation{"FetchSchedules", Failure::Hard, failures::kSchedules,
              &fetchInto<&npbs::FetchSchedules, &CorvaneResult::Schedules>};
constexpr auto kAttendanceOp =
    Operation{"FetchAttendance", Failure::Hard, failures::kAttendance, &attendanceInto};
constexpr auto kContractHistoryOp =
    Operation{"FetchContractHistory",
              Failure::Soft,
              {"", "⚠️ 계약 이력 조회 실패 (계속 진행)"},
              &fetchInto<&npbs::FetchContractHistory, &CorvaneResult::ContractHistory>};
constexpr auto kRfidTagsOp = Operation{"FetchRfidTags",
                                       Failure::Soft,
                                       {"", "⚠️ RFID 태그 조회 실패 (계속 진행)"},
                                       &fetchInto<&npbs::FetchRfidTags, &CorvaneResult::RfidTags>};

Result<void> limitCheckInto(const PortalCall& call, const Options& args, CorvaneResult& result) {
  // One month is the whole period; no name filter, every limit type.
  auto rows = npbs::FetchLimitCheck(call, args.month, args.month, "", "00");
  if (!rows) return std::unexpected(std::move(rows).error());
  result.LimitExceeded = makeEnvelope<LimitExceededBeneficiaryResponse>(std::move(*rows));
  return {};
}

Result<void> paymentCostInto(const PortalCall& call, const Options& args, CorvaneResult& result) {
  auto statement = npbs::FetchPaymentCost(call, args.from, args.to);
  if (!statement) return std::unexpected(std::move(statement).error());
  auto env = makeEnvelope<PaymentCostPayDescResponse>(std::move(statement->Records));
  env.TotalRemitAmt = statement->TotalRemitAmt;
  result.PaymentCost = std::move(env);
  return {};
}

// A treatment-improvement statement with its fixed note.
template <auto Fetch, auto Section, const std::string_view& Note>
Result<void> treatimpInto(const PortalCall& call, const Options& args, CorvaneResult& result) {
  auto rows = Fetch(call, args.from, args.to);
  if (!rows) return std::unexpected(std::move(rows).error());
  using Envelope = typename std::remove_reference_t<decltype(result.*Section)>::value_type;
  auto env = makeEnvelope<Envelope>(std::move(*rows));
  env.Note = std::string(Note);
  result.*Section = std::move(env);
  return {};
}

Result<void> revenueInto(const PortalCall& call, const Options& args, CorvaneResult& result) {
  auto statement = npbs::FetchRevenue(call, args.year);
  if (!statement) return std::unexpected(std::move(statement).error());
  auto env = makeEnvelope<RevenueResponse>(std::move(statement->Records));
  env.TotalRemitAmt = statement->TotalRemitAmt;
  env.FiscalYear = args.year;
  result.Revenue = std::move(env);
  return {};
}

Result<void> debtInto(const PortalCall& call, const Options& args, CorvaneResult& result) {
  auto rows = npbs::FetchDebt(call, args.yearMonth);
  if (!rows) return std::unexpected(std::move(rows).error());
  auto env = makeEnvelope<DebtResponse>(std::move(*rows));
  env.AttachYm = args.yearMonth;
  result.Debt = std::move(env);
  return {};
}

Result<void> refundInto(const PortalCall& call, const Options& args, CorvaneResult& result) {
  auto rows = npbs::FetchRefund(call, args.yearMonth);
  if (!rows) return std::unexpected(std::move(rows).error());
  auto env = makeEnvelope<RefundResponse>(std::move(*rows));
  env.PayYm = args.yearMonth;
  result.Refund = std::move(env);
  return {};
}

// An evaluation query of the year; its section carries that year.
template <const auto& Endpoint, auto Section>
Result<void> evaluationInto(const PortalCall& call, const Options& args, CorvaneResult& result) {
  auto rows = npbs::FetchEvaluation(call, Endpoint, args.year);
  if (!rows) return std::unexpected(std::move(rows).error());
  using Envelope = typename std::remove_reference_t<decltype(result.*Section)>::value_type;
  auto env = makeEnvelope<Envelope>(std::move(*rows));
  env.Year = args.year;
  result.*Section = std::move(env);
  return {};
}

template <const auto& Endpoint, auto Section>
constexpr Operation evaluationOp(std::string_view name, FetchFailure report,
                                 bool (*when)(const Options&) = nullptr) {
  return Operation{name, Failure::Hard, report, &evaluationInto<Endpoint, Section>, when};
}

// Operations whose fetches are not in this build yet.
constexpr Operation hard(std::string_view name, FetchFailure report,
                         bool (*when)(const Options&) = nullptr) {
  return Operation{name, Failure::Hard, report, nullptr, when};
}
constexpr Operation soft(std::string_view name, std::string_view line) {
  return Operation{name, Failure::Soft, FetchFailure{"", line}, nullptr};
}

bool detailSet(const Options& o) {
  return o.detail;
}
bool detailUnset(const Options& o) {
  return !o.detail;
}
bool regularSchedule(const Options& o) {
  return o.scheduleType == "regular" || o.scheduleType == "all";
}
bool anytimeSchedule(const Options& o) {
  return o.scheduleType == "anytime" || o.scheduleType == "all";
}

std::vector<Mode> buildTable() {
  using O = Options;
  const std::vector<ModeArg> month_or_current{{&O::month, ArgRule::NormalisedOrCurrentMonth}};
  const std::vector<ModeArg> year_month_or_current{
      {&O::yearMonth, ArgRule::NormalisedOrCurrentMonth}};
  const std::vector<ModeArg> year_or_current{{&O::year, ArgRule::OrCurrentYear}};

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
      {"billing",
       {},
       "",
       {},
       {hard("FetchBeneficiaryDetails", failures::kBilling),
        soft("FetchBillingContracts", "⚠️ 월별 계약 총액 조회 실패"),
        // Its five lists are kept even when it reports a partial failure.
        soft("FetchBillingDetails", "⚠️ 청구 상세 조회 중 일부 실패")}},
      {"claim-summary",
       {&O::ltcMgmtNo, &O::month},
       "claim-summary mode 필수 인자 누락: --ltc-mgmt-no, --month",
       {{&O::month, ArgRule::Normalised}},
       {hard("FetchClaimSummaryForRecipient", failures::kClaimSummary)}},
      {"claim-detail",
       {&O::receiptNo},
       "claim-detail mode 필수 인자 누락: --receipt-no",
       {{&O::month, ArgRule::Normalised}},
       {hard("FetchClaimDetailByReceipt", failures::kClaimDetail)}},
      {"rfid-unapproved", {}, "", {}, {hard("FetchRfidUnapproved", failures::kRfidUnapproved)}},
      {"staff-work", {}, "", {}, {hard("FetchStaffWork", failures::kStaffWork)}},
      {"care-plan-consent", {}, "", {}, {hard("FetchCarePlanConsent", failures::kCarePlanConsent)}},
      {"tag-apply-status", {}, "", {}, {hard("FetchTagApplyStatus", failures::kTagApplyStatus)}},
      {"usage-plan",
       {&O::ltcMgmtNo},
       "usage-plan mode 필수 인자 누락: --ltc-mgmt-no",
       {},
       {hard("FetchUsagePlan", failures::kUsagePlan)}},
      {"rfid-recipient-list",
       {},
       "",
       {},
       {hard("FetchRfidRecipientList", failures::kRfidRecipientList)}},
      {"rfid-recipient-detail",
       {&O::recipientId},
       "rfid-recipient-detail mode 필수 인자 누락: --recipient-id",
       {},
       {hard("FetchRfidRecipientDetail", failures::kRfidRecipientDetail)}},
      {"care-plan-list", {}, "", {}, {hard("FetchCarePlanList", failures::kCarePlanList)}},
      {"care-plan-basic",
       {&O::ltcMgmtNo},
       "care-plan-basic mode 필수 인자 누락: --ltc-mgmt-no",
       {},
       {hard("FetchCarePlanBasic", failures::kCarePlanBasic)}},
      {"care-plan-detail",
       {&O::planId},
       "care-plan-detail mode 필수 인자 누락: --plan-id",
       {},
       {hard("FetchCarePlanDetail", failures::kCarePlanDetail)}},
      // The month is both the first and last month of the period, with an
      // empty name filter and limit type "00".
      {"limit-check",
       {},
       "",
       month_or_current,
       {{"FetchLimitCheck", Failure::Hard, failures::kLimitCheck, &limitCheckInto}}},
      {"payment-cost",
       {&O::from, &O::to},
       "payment-cost: --from, --to 필수",
       {},
       {{"FetchPaymentCost", Failure::Hard, failures::kPaymentCost, &paymentCostInto}}},
      {"treatimp-pay",
       {&O::from, &O::to},
       "treatimp-pay: --from, --to 필수",
       {},
       {{"FetchTreatimpPay", Failure::Hard, failures::kTreatimpPay,
         &treatimpInto<&npbs::FetchTreatimpPay, &CorvaneResult::TreatimpPay, kTreatimpPayNote>}}},
      {"treatimp-exm",
       {&O::from, &O::to},
       "treatimp-exm: --from, --to 필수",
       {},
       {{"FetchTreatimpExm", Failure::Hard, failures::kTreatimpExm,
         &treatimpInto<&npbs::FetchTreatimpExm, &CorvaneResult::TreatimpExm, kTreatimpExmNote>}}},
      {"revenue",
       {},
       "",
       year_or_current,
       {{"FetchRevenue", Failure::Hard, failures::kRevenue, &revenueInto}}},
      {"account",
       {},
       "",
       {},
       {{"FetchAccount", Failure::Hard, failures::kAccount,
         &fetchInto<&npbs::FetchAccount, &CorvaneResult::Account>}}},
      {"debt",
       {},
       "",
       year_month_or_current,
       {{"FetchDebt", Failure::Hard, failures::kDebt, &debtInto}}},
      {"refund",
       {},
       "",
       year_month_or_current,
       {{"FetchRefund", Failure::Hard, failures::kRefund, &refundInto}}},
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

const std::vector<Mode>& modeTable() {
  static const std::vector<Mode> table = buildTable();
  return table;
}

const Mode* findMode(std::string_view name) {
  for (const Mode& m : modeTable()) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

std::string normalizeMonth(std::string_view month) {
  if (month.size() == 7 && month[4] == '-') {
    return std::string(month.substr(0, 4)) + std::string(month.substr(5));
  }
  return std::string(month);
}

std::optional<std::string_view> missingArguments(const Mode& mode, const Options& opts) {
  for (auto flag : mode.required) {
    if ((opts.*flag).empty()) return mode.missingText;
  }
  return std::nullopt;
}

Options modeArguments(const Mode& mode, Options opts, const LocalDate& today) {
  for (const ModeArg& arg : mode.rules) {
    std::string& value = opts.*arg.flag;
    switch (arg.rule) {
      case ArgRule::Normalised:
        value = normalizeMonth(value);
        break;
      case ArgRule::NormalisedOrCurrentMonth:
        value = value.empty() ? today.yyyymm() : normalizeMonth(value);
        break;
      case ArgRule::OrCurrentYear:
        if (value.empty()) value = today.yyyy();
        break;
    }
  }
  return opts;
}

std::vector<const Operation*> selectedOperations(const Mode& mode, const Options& args) {
  std::vector<const Operation*> ops;
  for (const Operation& op : mode.operations) {
    if (op.when == nullptr || op.when(args)) ops.push_back(&op);
  }
  return ops;
}

std::optional<CorvaneResult> runOperations(const std::vector<const Operation*>& operations,
                                           const PortalCall& call, const Options& args,
                                           CorvaneResult& result) {
  for (const Operation* op : operations) {
    auto fetched = op->run(call, args, result);
    if (fetched) continue;
    if (op->failure == Failure::Hard) {
      return handleFetchError(fetched.error(), op->report.code, op->report.text);
    }
    log::print("{}: {}", op->report.text, fetched.error());
  }
  return std::nullopt;
}

}  // namespace corvane::cli
