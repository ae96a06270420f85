#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "npbs/convert.h"
#include "npbs/fetch.h"
#include "npbs/record.h"

// Beneficiary details and guardians, in an N+1: the month's target list,
// then one detail request per beneficiary with a pause between them.
namespace corvane::npbs {

// One entry of the month's target list (internal: no section writes it).
struct EntOutTgtItem {
  std::string LtcMgmtNo, Name, BirthDate, Grade, SiopHooDscmNo, SiopHooTypeCd;

  using T = EntOutTgtItem;
  static constexpr auto fields = std::tuple{
      Text<T>{"ltc_mgmt_no", "LTC_MGMT_NO", &T::LtcMgmtNo},
      Text<T>{"name", "NM", &T::Name},
      Text<T>{"birth_date", "BDAY", &T::BirthDate},
      Text<T>{"grade", "ODR2_JUDG_GRADE_CD", &T::Grade},
      Text<T>{"siop_hoo_dscm_no", "SIOP_HOO_DSCM_NO", &T::SiopHooDscmNo},
      Text<T>{"siop_hoo_type_cd", "SIOP_HOO_TYPE_CD", &T::SiopHooTypeCd},
  };
};

// One beneficiary with guardian and contract.
struct BeneficiaryDetail {
  static constexpr std::string_view description =
      "One beneficiary of the month's target list with guardian and contract (수급자 상세).";
  std::string LtcMgmtNo, IdentifierNo, Name, BirthDate, Grade, Sex, Address, PostNo, Phone,
      GuardianName, GuardianPhone, GuardianRelation, GuardianRelCode, ContractNo, ContractPeriod,
      PaymentPeriod, ServiceType, DementiaYN;

  using D = BeneficiaryDetail;
  static constexpr auto fields = std::tuple{
      described(Text<D>{"ltc_mgmt_no", "", &D::LtcMgmtNo},
                "Long-term-care management number (장기요양인정번호) the detail was asked for, "
                "from the month's target list."),
      described(Text<D>{"identifier_no", "", &D::IdentifierNo, nullptr, true},
                "Identifier number the month's target list gives for the beneficiary; the key is "
                "left out when it is empty."),
      Text<D>{"name", "FNM", &D::Name},
      Text<D>{"birth_date", "BDAY", &D::BirthDate, dashedDate},
      described(Text<D>{"grade", "LTC_RCGT_GRADE_CD", &D::Grade, NormalizeGrade},
                "Long-term-care grade (장기요양등급) of the beneficiary."),
      described(Text<D>{"sex", "SEX", &D::Sex}, "Sex of the beneficiary as the portal writes it."),
      described(Text<D>{"address", "ADDR_KOR_NM", &D::Address},
                "Address of the beneficiary, in Korean."),
      described(Text<D>{"post_no", "POST_NO", &D::PostNo},
                "Postal code of the beneficiary's address."),
      described(Text<D>{"phone", "TGT_HP_NO", &D::Phone},
                "Mobile phone number of the beneficiary."),
      described(Text<D>{"guardian_name", "GDANHPR_NM", &D::GuardianName},
                "Name of the beneficiary's guardian (보호자)."),
      described(Text<D>{"guardian_phone", "GDANHPR_TEL_NO", &D::GuardianPhone},
                "Telephone number of the guardian."),
      described(
          Text<D>{"guardian_relation", "GDANHPR_REL_NM", &D::GuardianRelation},
          "Relation of the guardian to the beneficiary, its Korean name as the portal writes it."),
      described(Text<D>{"guardian_relation_code", "GDANHPR_REL_CD", &D::GuardianRelCode},
                "The portal's code of the guardian's relation to the beneficiary."),
      described(Text<D>{"contract_no", "LTCP_CTR_NO", &D::ContractNo},
                "The portal's number of the beneficiary's benefit contract with the institution."),
      described(Text<D>{"contract_period", "CTR_DT_TERM", &D::ContractPeriod},
                "Period of the contract, as the portal writes it."),
      described(Text<D>{"payment_period", "PAYMT_EDA_TERM", &D::PaymentPeriod},
                "Benefit payment period of the beneficiary, as the portal writes it."),
      described(Text<D>{"service_type", "LTCP_CLSFC_NM", &D::ServiceType},
                "Korean name of the service type as the portal writes it, not a code."),
      described(Text<D>{"dementia_yn", "DMTIA_DECS_YN", &D::DementiaYN},
                "Y/N flag: the portal's dementia mark for the beneficiary."),
  };
};

inline constexpr Endpoint<EntOutTgtItem> kTargetList{
    .path = "/npbs/s/a/201/selectEntOutTgtList.do?_SCRN_ID=npsa201m01&charset=UTF-8",
    .label = "EntOutTgtList",
    .dataset = "ds_entOutTgtList",
    .keep = nonEmpty<&EntOutTgtItem::LtcMgmtNo>,
    .failure = "수급자 목록 조회 실패",
};

// The detail request; its label carries the position ("EdaFrToDt[2/7]").
inline constexpr Endpoint<BeneficiaryDetail> kBeneficiaryDetail{
    .path = "/npbs/s/a/201/selectEdaFrToDt.do?_SCRN_ID=npsa201m01&charset=UTF-8",
    .label = "EdaFrToDt",
    .request = {.family = Family::ShortUserInfo, .screenId = "npsa201m01"},
    .dataset = "ds_edaDt",
};

// The pause after each detail that was answered, but the last.
inline constexpr std::chrono::milliseconds kDetailPause{300};

// The target list; rows without a long-term-care number give no item.
[[nodiscard]] std::vector<EntOutTgtItem> ParseEntOutTgtListXML(std::string_view text);
// The first ds_edaDt row as the detail of `ltc_mgmt_no`; none when there is no row.
[[nodiscard]] std::optional<BeneficiaryDetail> ParseBeneficiaryDetailXML(
    std::string_view text, std::string_view ltc_mgmt_no);

// The target-list request and its items, for the fetches that need the list.
[[nodiscard]] Result<std::vector<EntOutTgtItem>> fetchTargetList(const PortalCall& call,
                                                                 const std::string& month);

// What the N+1 collected; `Stopped` is the error that ended it early (the
// deadline, a rate limit, an ended session, a gateway's page, with -strict any
// failed detail), the target list's failure, or the
// first detail's failure when not one detail request was answered; the
// records collected until then are kept beside it.
struct BeneficiaryDetails {
  std::optional<std::vector<BeneficiaryDetail>> Records;  // absent when none was collected
  std::vector<SkippedRequest> Skipped;                    // the detail requests left out, in order
  std::optional<corvane::Error> Stopped;
};

// The N+1. A failed detail request skips that beneficiary, except one that
// every later request would get too (ItemLoop): the N+1 ends there and
// reports it with what it collected.
[[nodiscard]] BeneficiaryDetails FetchBeneficiaryDetails(const PortalCall& call);

}  // namespace corvane::npbs
