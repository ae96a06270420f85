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
  std::string LtcMgmtNo, ContractNo, ServiceYearMonth;
  std::int64_t LimitAmount = 0, TotalUsed = 0, VisitYoyang = 0, VisitBath = 0, VisitCare = 0,
               DayNightProt = 0, UnityLimitAmt = 0, UnityUseAmt = 0;
  std::string Grade;

  using P = PaymentUtilization;
  static constexpr auto fields = std::tuple{
      Text<P>{"ltc_mgmt_no", "", &P::LtcMgmtNo},
      Text<P>{"contract_no", "", &P::ContractNo},
      Text<P>{"service_year_month", "LTCP_OFFR_YYYYMM", &P::ServiceYearMonth},
      Int64<P>{"limit_amount", "LIMIT_AMT", &P::LimitAmount, leadingInt},
      Int64<P>{"total_used", "TOT_AMT28", &P::TotalUsed, leadingInt},
      Int64<P>{"visit_yoyang", "VISIT_YOYANG", &P::VisitYoyang, leadingInt},
      Int64<P>{"visit_bath", "VISIT_BATH", &P::VisitBath, leadingInt},
      Int64<P>{"visit_care", "VISIT_CARE", &P::VisitCare, leadingInt},
      Int64<P>{"day_night_prot", "DAYNIGHT_PROT", &P::DayNightProt, leadingInt},
      Int64<P>{"unity_limit_amount", "UNITY_LIMIT_AMT", &P::UnityLimitAmt, leadingInt},
      Int64<P>{"unity_use_amount", "UNITY_USE_AMT", &P::UnityUseAmt, leadingInt},
      Text<P>{"grade", "LTC_RCGT_GRADE_CD", &P::Grade},
  };
};

// One fee item (수가) of a contract for the year.
struct FeeItem {
  std::string LtcMgmtNo, ContractNo, FeeItemName, FeeItemCode;
  std::int64_t TotalAmount = 0, MonthlyFrequency = 0, LimitAmount = 0, ExcessAmount = 0;
  std::string ServiceYearMonth, ServiceTypeCode;

  using F = FeeItem;
  static constexpr auto fields = std::tuple{
      Text<F>{"ltc_mgmt_no", "", &F::LtcMgmtNo},
      Text<F>{"contract_no", "", &F::ContractNo},
      Text<F>{"fee_item_name", "LTCP_MECH_NM", &F::FeeItemName},
      Text<F>{"fee_item_code", "LTCP_MECH_CD", &F::FeeItemCode},
      Int64<F>{"total_amount", "TOT_AMT", &F::TotalAmount, leadingInt},
      Int64<F>{"monthly_frequency", "MM_FREQ", &F::MonthlyFrequency, leadingInt},
      Int64<F>{"limit_amount", "LIMIT_AMT", &F::LimitAmount, leadingInt},
      Int64<F>{"excess_amount", "EXCS_COST", &F::ExcessAmount, leadingInt},
      Text<F>{"service_year_month", "LTCP_OFFR_YYYYMM", &F::ServiceYearMonth},
      Text<F>{"service_type_code", "LTCP_CLSFC_CD", &F::ServiceTypeCode},
  };
};

// One claim statement of a month; its receipt number names it.
struct ClaimSummary {
  std::string LtcMgmtNo;
  std::int64_t MonthLimitAmt = 0, CalcTotalAmt = 0, RestAmt = 0, TotalPayDays = 0;
  std::string ReduceType, ClaimStatus, ServicePeriod, ReceiptNo, ServiceMonth, Grade;

  using C = ClaimSummary;
  static constexpr auto fields = std::tuple{
      Text<C>{"ltc_mgmt_no", "", &C::LtcMgmtNo},
      Int64<C>{"month_limit_amount", "MM_LIMIT_AMT", &C::MonthLimitAmt, leadingInt},
      Int64<C>{"calc_total_amount", "CALC_TOT_AMT", &C::CalcTotalAmt, leadingInt},
      Int64<C>{"rest_amount", "REST_AMT", &C::RestAmt, leadingInt},
      Int64<C>{"total_pay_days", "TOT_PAY_DD_CNT", &C::TotalPayDays, leadingInt},
      Text<C>{"reduce_type", "SBRDN_REDU_TYPE", &C::ReduceType},
      Text<C>{"claim_status", "LTCP_DMD_STAT_CD", &C::ClaimStatus},
      Text<C>{"service_period", "SVC_FR_TO_DT", &C::ServicePeriod},
      Text<C>{"receipt_no", "LTCP_RECV_NO", &C::ReceiptNo},
      Text<C>{"service_month", "", &C::ServiceMonth},  // the month asked for
      Text<C>{"grade", "", &C::Grade},                 // the grade sent
  };
};

// The totals of one claim statement.
struct ClaimDetail {
  std::string LtcMgmtNo, Name;
  std::int64_t TotalAmount = 0, SelfBurden = 0, ClaimAmount = 0, SelfBurdenRate = 0, AddAmount = 0,
               TotalPayDays = 0;
  std::string ServiceMonth, ReceiptNo;

  using D = ClaimDetail;
  static constexpr auto fields = std::tuple{
      Text<D>{"ltc_mgmt_no", "", &D::LtcMgmtNo},
      Text<D>{"name", "PRS_NM", &D::Name},
      Int64<D>{"total_amount", "DTST_LTCP_TOT_AMT", &D::TotalAmount, leadingInt},
      Int64<D>{"self_burden", "DTST_SBA", &D::SelfBurden, leadingInt},
      Int64<D>{"claim_amount", "DTST_NBA", &D::ClaimAmount, leadingInt},
      Int64<D>{"self_burden_rate", "SELF_BRDN_RT", &D::SelfBurdenRate, leadingInt},
      Int64<D>{"add_amount", "DTST_ADD_AMT", &D::AddAmount, leadingInt},
      Int64<D>{"total_pay_days", "TOT_PAY_DD_CNT", &D::TotalPayDays, leadingInt},
      Text<D>{"service_month", "", &D::ServiceMonth},
      Text<D>{"receipt_no", "", &D::ReceiptNo},
  };
};

// One service line of a claim statement.
struct DailyServiceDetail {
  std::string LtcMgmtNo, CaregiverName, CaregiverID, ServiceTime, FeeItemName, FeeItemCode;
  std::int64_t UnitPrice = 0, Amount = 0, ServiceCount = 0;
  std::string FamilyYN, ServiceMonth, ReceiptNo;

  using S = DailyServiceDetail;
  static constexpr auto fields = std::tuple{
      Text<S>{"ltc_mgmt_no", "", &S::LtcMgmtNo},
      Text<S>{"caregiver_name", "CHE_NM", &S::CaregiverName},
      Text<S>{"caregiver_id", "CHE_HIPIN", &S::CaregiverID},
      Text<S>{"service_time", "SERVICE_DUR_TM", &S::ServiceTime},
      Text<S>{"fee_item_name", "LTCP_MECH_NM", &S::FeeItemName},
      // this answer names the code column differently from the fee items
      Text<S>{"fee_item_code", "LTC_MECH_CD", &S::FeeItemCode},
      Int64<S>{"unit_price", "CALC_UPRC", &S::UnitPrice, leadingInt},
      Int64<S>{"amount", "MECH_AMT", &S::Amount, leadingInt},
      Int64<S>{"service_count", "TOT_SERVICE_CNT", &S::ServiceCount, leadingInt},
      Text<S>{"family_yn", "FMLY_YN", &S::FamilyYN},
      Text<S>{"service_month", "", &S::ServiceMonth},
      Text<S>{"receipt_no", "", &S::ReceiptNo},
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
// `Stopped` is set when the sweep ended before the last beneficiary: the
// deadline passed, or the portal started refusing with its rate-limit notice;
// the lists then hold only part of the institution.
struct BillingDetailsResult {
  std::optional<std::vector<PaymentUtilization>> PaymentUtilizations;
  std::optional<std::vector<FeeItem>> FeeItems;
  std::optional<std::vector<ClaimSummary>> ClaimSummaries;
  std::optional<std::vector<ClaimDetail>> ClaimDetails;
  std::optional<std::vector<DailyServiceDetail>> DailyServices;
  std::optional<corvane::Error> Stopped;
};

// The sweep over the beneficiaries, in their order. A single failed request
// only leaves its piece out; a rate-limit answer or the deadline ends it.
[[nodiscard]] BillingDetailsResult FetchBillingDetails(
    const PortalCall& call, std::span<const BeneficiaryDetail> beneficiaries);

}  // namespace corvane::npbs
