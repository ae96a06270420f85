/*
 * Declares the over-limit record, its keep rule and the kLimitCheck Endpoint, which limit.cpp
 * passes to parseRows and fetchRows. The record mixes text columns with seven won amounts
 * converted by parseInt64. A row is kept only when namesSomebody holds.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "npbs/convert.h"
#include "npbs/fetch.h"
#include "npbs/record.h"

// Beneficiaries whose benefits in a month exceed their monthly limit
// (월 한도액 초과 수급자). The screen sends the session parameters and the
// full user info, every element on its own line.
namespace corvane::npbs {

struct LimitExceededBeneficiary {
  static constexpr std::string_view description =
      "One beneficiary over the monthly limit (월 한도액 초과).";
  // OfferYearMonth comes from the display column LTCP_OFFR_YYYYMM_NM. It is a different column
  // from the YYYYMM months sent in the request.
  std::string BeneficiaryName, LtcMgmtNo, OfferYearMonth;
  std::int64_t MonthlyTotalAmount = 0;
  std::int64_t MonthlyExceptAmount = 0;
  std::int64_t MonthlyLimitAmount = 0;
  std::int64_t ExcessAmount = 0;
  // BenefitClassificationCode stays a code, and its description is the shared
  // kServiceTypeCodeNote.
  std::string QualificationType, BenefitClassificationCode;
  std::int64_t MonthlyAmount = 0;
  std::int64_t ApprovedAmount = 0;
  std::int64_t ApprovedExcessAmount = 0;

  using L = LimitExceededBeneficiary;
  // All amounts start at 0 and are filled through parseInt64. ExcessAmount is read from EXCS_COST
  // as the portal gives it, not computed here from the total and the limit.
  static constexpr auto fields = std::tuple{
      Text<L>{"beneficiary_name", "FNM", &L::BeneficiaryName},
      described(Text<L>{"ltc_mgmt_no", "LTC_MGMT_NO", &L::LtcMgmtNo},
                "Long-term-care management number (장기요양인정번호) of the beneficiary."),
      described(Text<L>{"offer_year_month", "LTCP_OFFR_YYYYMM_NM", &L::OfferYearMonth},
                "Month of service, as the portal writes it for display."),
      described(Int64<L>{"monthly_total_amount", "MM_TOT_AMT", &L::MonthlyTotalAmount, parseInt64},
                "Total amount of the month's benefits in won."),
      described(
          Int64<L>{"monthly_except_amount", "MM_EXCEP_AMT", &L::MonthlyExceptAmount, parseInt64},
          "Exception amount of the month in won, as the portal gives it."),
      described(Int64<L>{"monthly_limit_amount", "MM_LMT_AMT", &L::MonthlyLimitAmount, parseInt64},
                "Monthly limit amount (월 한도액) in won."),
      described(Int64<L>{"excess_amount", "EXCS_COST", &L::ExcessAmount, parseInt64},
                "Amount in won over the monthly limit."),
      described(
          Text<L>{"qualification_type", "QLF_TYPE", &L::QualificationType},
          "The portal's qualification-type code of the beneficiary, as the portal writes it."),
      described(
          Text<L>{"benefit_classification_code", "LTCP_CLSFC_CD", &L::BenefitClassificationCode},
          kServiceTypeCodeNote),
      described(Int64<L>{"monthly_amount", "MM_AMT", &L::MonthlyAmount, parseInt64},
                "Amount of the month in won, as the portal gives it."),
      described(Int64<L>{"approved_amount", "ADPT_AMT", &L::ApprovedAmount, parseInt64},
                "Approved amount in won, as the portal gives it."),
      described(Int64<L>{"approved_excess_amount", "ADPT_EXCS_COST", &L::ApprovedExcessAmount,
                         parseInt64},
                "Approved amount over the limit in won, as the portal gives it."),
  };
};

// A row names somebody by name or by long-term-care number.
inline bool namesSomebody(const LimitExceededBeneficiary& r) {
  // Used as kLimitCheck's keep filter, so a row with neither a name nor a management number yields
  // no record.
  return !r.BeneficiaryName.empty() || !r.LtcMgmtNo.empty();
}

// The only Endpoint in these files with Family::Session, Layout::Tabbed, a screenId and a failure
// text; the others leave family unset and use Layout::Lined. The screenId repeats the _SCRN_ID in
// the path, so moving to another screen means changing both.
inline constexpr Endpoint<LimitExceededBeneficiary> kLimitCheck{
    .path = "/npbs/i/a/116/selectMmLmtExcsPrsList.do?_SCRN_ID=npia116m01&charset=UTF-8",
    .label = "LimitCheck",
    .request = {.family = Family::Session, .layout = Layout::Tabbed, .screenId = "npia116m01"},
    .dataset = "ds_result",
    .keep = namesSomebody,
    .banner = "\n=== 월 한도액 초과 수급자 추출 ===",
    .done = "  ✅ 월 한도액 초과 수급자 {}건 수집 완료",
    .failure = "월 한도액 초과 조회 실패",
};

// Applies namesSomebody, so an answer whose rows all lack both name and management number gives an
// empty vector.
[[nodiscard]] std::vector<LimitExceededBeneficiary> ParseLimitCheckXML(std::string_view text);

// The beneficiaries over their limit in the months from `first_month` to
// `last_month` (YYYYMM), filtered by name and limit type ("00": all).
[[nodiscard]] Result<std::vector<LimitExceededBeneficiary>> FetchLimitCheck(
    const PortalCall& call, std::string_view first_month, std::string_view last_month,
    std::string_view name, std::string_view limit_type);

}  // namespace corvane::npbs
