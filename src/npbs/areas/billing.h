#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "npbs/areas/details.h"
#include "npbs/convert.h"
#include "npbs/fetch.h"
#include "npbs/record.h"

// Billing: each contracted beneficiary's yearly limit and utilisation, the
// year's fee items, the claim statements of the two months before this one,
// and each statement's detail and daily lines.
namespace corvane::npbs {

// The yearly limit and utilisation of one contract, per service month.
struct PaymentUtilization {
  static constexpr std::string_view description =
      "The yearly limit and utilisation of one contract, per service month (급여이용현황).";
  std::string LtcMgmtNo, ContractNo, ServiceYearMonth;
  std::int64_t LimitAmount = 0, TotalUsed = 0, VisitYoyang = 0, VisitBath = 0, VisitCare = 0,
               DayNightProt = 0, UnityLimitAmt = 0, UnityUseAmt = 0;
  std::string Grade;

  using P = PaymentUtilization;
  static constexpr auto fields = std::tuple{
      described(Text<P>{"ltc_mgmt_no", "", &P::LtcMgmtNo},
                "Long-term-care management number (장기요양인정번호) of the beneficiary the "
                "figures were asked for."),
      described(Text<P>{"contract_no", "", &P::ContractNo},
                "The portal's number of the contract the figures were asked for."),
      described(Text<P>{"service_year_month", "LTCP_OFFR_YYYYMM", &P::ServiceYearMonth},
                "Month of service the figures are for, as the portal writes it."),
      described(Int64<P>{"limit_amount", "LIMIT_AMT", &P::LimitAmount, leadingInt},
                "Limit amount in won, as the portal gives it."),
      described(Int64<P>{"total_used", "TOT_AMT28", &P::TotalUsed, leadingInt},
                "Total amount used in won, as the portal gives it."),
      described(Int64<P>{"visit_yoyang", "VISIT_YOYANG", &P::VisitYoyang, leadingInt},
                "Utilisation of home-visit care (방문요양), as the portal gives it."),
      described(Int64<P>{"visit_bath", "VISIT_BATH", &P::VisitBath, leadingInt},
                "Utilisation of home-visit bathing (방문목욕), as the portal gives it."),
      Int64<P>{"visit_care", "VISIT_CARE", &P::VisitCare, leadingInt},
      described(Int64<P>{"day_night_prot", "DAYNIGHT_PROT", &P::DayNightProt, leadingInt},
                "Utilisation of day and night care (주야간보호), as the portal gives it."),
      described(Int64<P>{"unity_limit_amount", "UNITY_LIMIT_AMT", &P::UnityLimitAmt, leadingInt},
                "Unity limit amount in won, as the portal gives it."),
      described(Int64<P>{"unity_use_amount", "UNITY_USE_AMT", &P::UnityUseAmt, leadingInt},
                "Unity use amount in won, as the portal gives it."),
      described(Text<P>{"grade", "LTC_RCGT_GRADE_CD", &P::Grade},
                "Long-term-care grade (장기요양등급) code of the beneficiary as the portal writes "
                "it, not normalised."),
  };
};

// One fee item (수가) of a contract for the year.
struct FeeItem {
  static constexpr std::string_view description = "One fee item (수가) of a contract for the year.";
  std::string LtcMgmtNo, ContractNo, FeeItemName, FeeItemCode;
  std::int64_t TotalAmount = 0, MonthlyFrequency = 0, LimitAmount = 0, ExcessAmount = 0;
  std::string ServiceYearMonth, ServiceTypeCode;

  using F = FeeItem;
  static constexpr auto fields = std::tuple{
      described(Text<F>{"ltc_mgmt_no", "", &F::LtcMgmtNo},
                "Long-term-care management number (장기요양인정번호) of the beneficiary the fee "
                "items were asked for."),
      described(Text<F>{"contract_no", "", &F::ContractNo},
                "The portal's number of the contract the fee items were asked for."),
      described(Text<F>{"fee_item_name", "LTCP_MECH_NM", &F::FeeItemName},
                "Name of the fee item (수가), as the portal writes it."),
      described(Text<F>{"fee_item_code", "LTCP_MECH_CD", &F::FeeItemCode},
                "The portal's code of the fee item (수가)."),
      described(Int64<F>{"total_amount", "TOT_AMT", &F::TotalAmount, leadingInt},
                "Total amount of the fee item in won."),
      described(Int64<F>{"monthly_frequency", "MM_FREQ", &F::MonthlyFrequency, leadingInt},
                "Number of services of the fee item a month."),
      described(Int64<F>{"limit_amount", "LIMIT_AMT", &F::LimitAmount, leadingInt},
                "Limit amount in won, as the portal gives it."),
      described(Int64<F>{"excess_amount", "EXCS_COST", &F::ExcessAmount, leadingInt},
                "Amount in won over the limit."),
      described(Text<F>{"service_year_month", "LTCP_OFFR_YYYYMM", &F::ServiceYearMonth},
                "Month of service, as the portal writes it."),
      described(Text<F>{"service_type_code", "LTCP_CLSFC_CD", &F::ServiceTypeCode},
                kServiceTypeCodeNote),
  };
};

// One claim statement of a month; its receipt number names it.
struct ClaimSummary {
  static constexpr std::string_view description =
      "One claim statement of a month (청구 요약); its receipt number names it.";
  std::string LtcMgmtNo;
  std::int64_t MonthLimitAmt = 0, CalcTotalAmt = 0, RestAmt = 0, TotalPayDays = 0;
  std::string ReduceType, ClaimStatus, ServicePeriod, ReceiptNo, ServiceMonth, Grade;

  using C = ClaimSummary;
  static constexpr auto fields = std::tuple{
      described(Text<C>{"ltc_mgmt_no", "", &C::LtcMgmtNo},
                "Long-term-care management number (장기요양인정번호) of the beneficiary the "
                "statements were asked for."),
      described(Int64<C>{"month_limit_amount", "MM_LIMIT_AMT", &C::MonthLimitAmt, leadingInt},
                "Monthly limit amount in won."),
      described(Int64<C>{"calc_total_amount", "CALC_TOT_AMT", &C::CalcTotalAmt, leadingInt},
                "Calculated total amount of the claim statement in won."),
      described(Int64<C>{"rest_amount", "REST_AMT", &C::RestAmt, leadingInt},
                "Remaining amount in won, as the portal gives it."),
      described(Int64<C>{"total_pay_days", "TOT_PAY_DD_CNT", &C::TotalPayDays, leadingInt},
                "Number of benefit days in the claim statement."),
      described(Text<C>{"reduce_type", "SBRDN_REDU_TYPE", &C::ReduceType},
                "The portal's type of reduction of the beneficiary's own share, as the portal "
                "writes it."),
      described(Text<C>{"claim_status", "LTCP_DMD_STAT_CD", &C::ClaimStatus},
                "The portal's status code of the claim statement."),
      described(Text<C>{"service_period", "SVC_FR_TO_DT", &C::ServicePeriod},
                "Service period the claim statement covers, as the portal writes it."),
      described(Text<C>{"receipt_no", "LTCP_RECV_NO", &C::ReceiptNo},
                "Receipt number of the claim statement, which names it."),
      described(Text<C>{"service_month", "", &C::ServiceMonth},
                "The month the statements were asked for, YYYYMM."),
      described(Text<C>{"grade", "", &C::Grade},
                "The long-term-care grade (장기요양등급) that was sent with the query, not read "
                "from the answer."),
  };
};

// The totals of one claim statement.
struct ClaimDetail {
  static constexpr std::string_view description = "The totals of one claim statement (청구 상세).";
  std::string LtcMgmtNo, Name;
  std::int64_t TotalAmount = 0, SelfBurden = 0, ClaimAmount = 0, SelfBurdenRate = 0, AddAmount = 0,
               TotalPayDays = 0;
  std::string ServiceMonth, ReceiptNo;

  using D = ClaimDetail;
  static constexpr auto fields = std::tuple{
      described(Text<D>{"ltc_mgmt_no", "", &D::LtcMgmtNo},
                "Long-term-care management number (장기요양인정번호) of the beneficiary the "
                "statement was asked for."),
      described(Text<D>{"name", "PRS_NM", &D::Name},
                "Name on the claim statement, as the portal writes it."),
      described(Int64<D>{"total_amount", "DTST_LTCP_TOT_AMT", &D::TotalAmount, leadingInt},
                "Total long-term-care cost of the claim statement in won."),
      described(Int64<D>{"self_burden", "DTST_SBA", &D::SelfBurden, leadingInt},
                "The beneficiary's own share of the claim statement in won."),
      described(Int64<D>{"claim_amount", "DTST_NBA", &D::ClaimAmount, leadingInt},
                "Amount claimed by the statement in won."),
      described(Int64<D>{"self_burden_rate", "SELF_BRDN_RT", &D::SelfBurdenRate, leadingInt},
                "Rate of the beneficiary's own share, as the portal gives it."),
      described(Int64<D>{"add_amount", "DTST_ADD_AMT", &D::AddAmount, leadingInt},
                "Additional amount of the claim statement in won."),
      described(Int64<D>{"total_pay_days", "TOT_PAY_DD_CNT", &D::TotalPayDays, leadingInt},
                "Number of benefit days in the claim statement."),
      described(Text<D>{"service_month", "", &D::ServiceMonth},
                "The month the statement was asked for, YYYYMM."),
      described(Text<D>{"receipt_no", "", &D::ReceiptNo},
                "The receipt number the claim was looked up with."),
  };
};

// One service line of a claim statement.
struct DailyServiceDetail {
  static constexpr std::string_view description =
      "One service line of a claim statement (일별 급여내역).";
  std::string LtcMgmtNo, CaregiverName, CaregiverID, ServiceTime, FeeItemName, FeeItemCode;
  std::int64_t UnitPrice = 0, Amount = 0, ServiceCount = 0;
  std::string FamilyYN, ServiceMonth, ReceiptNo;

  using S = DailyServiceDetail;
  static constexpr auto fields = std::tuple{
      described(Text<S>{"ltc_mgmt_no", "", &S::LtcMgmtNo},
                "Long-term-care management number (장기요양인정번호) of the beneficiary the "
                "statement was asked for."),
      described(Text<S>{"caregiver_name", "CHE_NM", &S::CaregiverName},
                "Name of the caregiver who gave the service."),
      described(Text<S>{"caregiver_id", "CHE_HIPIN", &S::CaregiverID},
                "The portal's identifier of the caregiver, as the portal writes it."),
      described(Text<S>{"service_time", "SERVICE_DUR_TM", &S::ServiceTime},
                "Duration of the service, as the portal writes it."),
      described(Text<S>{"fee_item_name", "LTCP_MECH_NM", &S::FeeItemName},
                "Name of the fee item (수가), as the portal writes it."),
      // this answer names the code column differently from the fee items
      described(Text<S>{"fee_item_code", "LTC_MECH_CD", &S::FeeItemCode},
                "The portal's code of the fee item (수가)."),
      described(Int64<S>{"unit_price", "CALC_UPRC", &S::UnitPrice, leadingInt},
                "Unit price of the fee item in won."),
      described(Int64<S>{"amount", "MECH_AMT", &S::Amount, leadingInt},
                "Amount of the service line in won."),
      described(Int64<S>{"service_count", "TOT_SERVICE_CNT", &S::ServiceCount, leadingInt},
                "Number of services in the line."),
      described(Text<S>{"family_yn", "FMLY_YN", &S::FamilyYN},
                "Y/N flag: the portal's family mark of the service line."),
      described(Text<S>{"service_month", "", &S::ServiceMonth},
                "The month of the statement the line belongs to, YYYYMM."),
      described(Text<S>{"receipt_no", "", &S::ReceiptNo},
                "The receipt number of the claim statement the line was looked up with."),
  };
};

// The billing screens send the short user info and the condition, one cell
// per declared column, one line per column and per cell.
inline constexpr RequestShape kUtilisationScreen{
    .family = Family::ShortUserInfo, .layout = Layout::Lined, .screenId = "npia103p01"};
inline constexpr RequestShape kClaimScreen{
    .family = Family::ShortUserInfo, .layout = Layout::Lined, .screenId = "npca403m01"};

// These parsers write no row-count line. The labels are the sweep's suffixes; the sweep puts the
// beneficiary before them and the month after the claim ones, the lookups use labels of their own.
inline constexpr Endpoint<PaymentUtilization> kPaymentUtilization{
    .path = "/npbs/i/a/103/selectPaymtUtilList.do?_SCRN_ID=npia103p01&charset=UTF-8",
    .label = "PaymtUtil",
    .request = kUtilisationScreen,
    .dataset = "ds_result",
    .countRows = false,
};

inline constexpr Endpoint<FeeItem> kFeeItems{
    .path = "/npbs/i/a/103/selectMechList.do?_SCRN_ID=npia103p01&charset=UTF-8",
    .label = "MechList",
    .request = kUtilisationScreen,
    .dataset = "ds_result",
    .countRows = false,
};

inline constexpr Endpoint<ClaimSummary> kClaimSummary{
    .path = "/npbs/c/a/403/selectApprvPayAmtList.do?_SCRN_ID=npca403m01&charset=UTF-8",
    .label = "ClaimSum",
    .request = kClaimScreen,
    .dataset = "ds_dmdDtstList",
    .countRows = false,
};

inline constexpr Endpoint<ClaimDetail> kClaimDetail{
    .path = "/npbs/c/a/403/selectDmdDtstDtl.do?_SCRN_ID=npca403m01&charset=UTF-8",
    .label = "ClaimDet",
    .request = kClaimScreen,
    .dataset = "ds_dmdDtstDtl",
    .countRows = false,
};

// Sent the claim-detail document of the same statement.
inline constexpr Endpoint<DailyServiceDetail> kDailyServices{
    .path = "/npbs/c/a/404/selectLgtmMdcarePaymtContnList.do?_SCRN_ID=npca403m01&charset=UTF-8",
    .label = "DailySvc",
    .request = kClaimScreen,
    .dataset = "ds_paymtContn",
    .countRows = false,
};

// The sweep's pauses: after each claim statement, and after each beneficiary
// that was asked about.
inline constexpr std::chrono::milliseconds kStatementPause{200};
inline constexpr std::chrono::milliseconds kBeneficiaryPause{300};

// The two calendar months before `today`'s, YYYYMM, the nearer first; the
// day of the month plays no part.
struct ClaimMonths {
  std::string first, second;
};
[[nodiscard]] ClaimMonths previousTwoMonths(const LocalDate& today);

// Request documents. The year is YYYY, the month YYYYMM.
[[nodiscard]] std::string buildPaymentUtilizationRequestBody(const PortalCall& call,
                                                             const BeneficiaryDetail& who,
                                                             std::string_view year);
[[nodiscard]] std::string buildFeeItemRequestBody(const PortalCall& call,
                                                  const BeneficiaryDetail& who,
                                                  std::string_view year);
[[nodiscard]] std::string buildClaimSummaryRequestBody(const PortalCall& call,
                                                       std::string_view month,
                                                       std::string_view grade,
                                                       std::string_view ltc_mgmt_no);
// Also the daily-services document of the statement.
[[nodiscard]] std::string buildClaimDetailRequestBody(const PortalCall& call,
                                                      std::string_view month,
                                                      std::string_view receipt_no,
                                                      std::string_view grade,
                                                      std::string_view ltc_mgmt_no);

// Parsers: every row of the answer's dataset gives a record (every row of the
// answer when the dataset is missing); the values passed in are copied into
// each record.
[[nodiscard]] std::vector<PaymentUtilization> ParsePaymentUtilizationXML(
    std::string_view text, std::string_view ltc_mgmt_no, std::string_view contract_no);
[[nodiscard]] std::vector<FeeItem> ParseFeeItemXML(std::string_view text,
                                                   std::string_view ltc_mgmt_no,
                                                   std::string_view contract_no);
[[nodiscard]] std::vector<ClaimSummary> ParseClaimSummaryXML(std::string_view text,
                                                             std::string_view ltc_mgmt_no,
                                                             std::string_view grade,
                                                             std::string_view month);
// The first row only; none when the answer has no row.
[[nodiscard]] std::optional<ClaimDetail> ParseClaimDetailXML(std::string_view text,
                                                             std::string_view ltc_mgmt_no,
                                                             std::string_view month,
                                                             std::string_view receipt_no);
[[nodiscard]] std::vector<DailyServiceDetail> ParseDailyServiceDetailXML(
    std::string_view text, std::string_view ltc_mgmt_no, std::string_view month,
    std::string_view receipt_no);

// What the sweep gathered. Each list is absent until its first record.
// `Stopped` is set when the sweep ended before the last beneficiary (the
// deadline passed, the portal started refusing with its rate-limit notice,
// the session ended, a gateway answered in the portal's place, or with
// -strict any request failed): the lists then hold only part of the
// institution; or
// when it sent requests and not one of them was answered.
struct BillingDetailsResult {
  std::optional<std::vector<PaymentUtilization>> PaymentUtilizations;
  std::optional<std::vector<FeeItem>> FeeItems;
  std::optional<std::vector<ClaimSummary>> ClaimSummaries;
  std::optional<std::vector<ClaimDetail>> ClaimDetails;
  std::optional<std::vector<DailyServiceDetail>> DailyServices;
  // The requests left out, listed with each list they left incomplete: a
  // skipped claim summary also hides the details and daily services of its
  // statements.
  struct SkippedLists {
    std::vector<SkippedRequest> PaymentUtilizations, FeeItems, ClaimSummaries, ClaimDetails,
        DailyServices;
  } Skipped;
  std::optional<corvane::Error> Stopped;
};

// The sweep over the beneficiaries, in their order. A single failed request
// only leaves its piece out; a rate-limit answer, an ended session or the
// deadline ends it.
[[nodiscard]] BillingDetailsResult FetchBillingDetails(
    const PortalCall& call, std::span<const BeneficiaryDetail> beneficiaries);

}  // namespace corvane::npbs
