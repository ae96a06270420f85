#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "npbs/convert.h"
#include "npbs/fetch.h"
#include "npbs/record.h"
#include "npbs/ssv.h"  // CarePlan, the care-plan list entry read from SSV

// Care plans: consents, usage plans, the plan list, basic data and detail.
// Four compact condition documents and the one SSV request of the portal,
// all through fetchAPI, whose errors are returned as it gave them.
namespace corvane::npbs {

// One consent entry of a benefit-provision plan (급여제공계획서 동의); the
// keys are the portal's columns in lower case.
struct CarePlanConsent {
  std::string PofPlnppMgmtNo, LtcMgmtNo, LtcMgmtNoSeq, LtcMgmtNoPaymtSeq, UtilPlnppSeqNo,
      VmcGoalContn, VwaGoalContn, VisTndncGoalContn, PrsCfrDt, PrsNm, LtcoCfrDt, LtcAdminNm, LtcoYn,
      YoyangReprFnm, LtcpOffrDt, LtcAdminSym, SysRegDttm, SysRegEmpNo, SysChgDttm, SysChgEmpNo,
      DataTrsDt, AdptFrDt, AdptToDt, CfrYn, Wrtr, LtcpClsfcCd, PrsRelNm, AgreMth, PrsAgreYn, AgreDt,
      AasFnm, ReWrtRsnCd, LtcpCtrNo, Bday, Fnm, CtrDt, CtrFrDt, CtrToDt, LtcRcgtGradeNm,
      IndiInfoAgreYn, IndiInfoColctAgreYn, OutputDt, AdptDt, ReoutputYn, ExprtYn, Flag,
      UtilPlnppSeqNoChk, Ba10UtilPlnppSeqNo, CpltCount, ProgCount, ConnYn, AdminChk, Chk, RcgtEdaDt,
      SlupFormTypeCd, MaxPofPlnppMgmtNo, RegTypeYn, AdminChk8, DyprCnt3, LtcRcgtGradeCd, TrsCount,
      LtcpSvcCd, WrtDt;

  using C = CarePlanConsent;
  static constexpr auto fields = std::tuple{
      lowerText("POF_PLNPP_MGMT_NO", &C::PofPlnppMgmtNo),
      lowerText("LTC_MGMT_NO", &C::LtcMgmtNo),
      lowerText("LTC_MGMT_NO_SEQ", &C::LtcMgmtNoSeq),
      lowerText("LTC_MGMT_NO_PAYMT_SEQ", &C::LtcMgmtNoPaymtSeq),
      lowerText("UTIL_PLNPP_SEQ_NO", &C::UtilPlnppSeqNo),
      lowerText("VMC_GOAL_CONTN", &C::VmcGoalContn),
      lowerText("VWA_GOAL_CONTN", &C::VwaGoalContn),
      lowerText("VIS_TNDNC_GOAL_CONTN", &C::VisTndncGoalContn),
      lowerText("PRS_CFR_DT", &C::PrsCfrDt),
      lowerText("PRS_NM", &C::PrsNm),
      lowerText("LTCO_CFR_DT", &C::LtcoCfrDt),
      lowerText("LTC_ADMIN_NM", &C::LtcAdminNm),
      lowerText("LTCO_YN", &C::LtcoYn),
      lowerText("YOYANG_REPR_FNM", &C::YoyangReprFnm),
      lowerText("LTCP_OFFR_DT", &C::LtcpOffrDt),
      lowerText("LTC_ADMIN_SYM", &C::LtcAdminSym),
      lowerText("SYS_REG_DTTM", &C::SysRegDttm),
      lowerText("SYS_REG_EMP_NO", &C::SysRegEmpNo),
      lowerText("SYS_CHG_DTTM", &C::SysChgDttm),
      lowerText("SYS_CHG_EMP_NO", &C::SysChgEmpNo),
      lowerText("DATA_TRS_DT", &C::DataTrsDt),
      lowerText("ADPT_FR_DT", &C::AdptFrDt),
      lowerText("ADPT_TO_DT", &C::AdptToDt),
      lowerText("CFR_YN", &C::CfrYn),
      lowerText("WRTR", &C::Wrtr),
      lowerText("LTCP_CLSFC_CD", &C::LtcpClsfcCd),
      lowerText("PRS_REL_NM", &C::PrsRelNm),
      lowerText("AGRE_MTH", &C::AgreMth),
      lowerText("PRS_AGRE_YN", &C::PrsAgreYn),
      lowerText("AGRE_DT", &C::AgreDt),
      lowerText("AAS_FNM", &C::AasFnm),
      lowerText("RE_WRT_RSN_CD", &C::ReWrtRsnCd),
      lowerText("LTCP_CTR_NO", &C::LtcpCtrNo),
      lowerText("BDAY", &C::Bday),
      lowerText("FNM", &C::Fnm),
      lowerText("CTR_DT", &C::CtrDt),
      lowerText("CTR_FR_DT", &C::CtrFrDt),
      lowerText("CTR_TO_DT", &C::CtrToDt),
      lowerText("LTC_RCGT_GRADE_NM", &C::LtcRcgtGradeNm),
      lowerText("INDI_INFO_AGRE_YN", &C::IndiInfoAgreYn),
      lowerText("INDI_INFO_COLCT_AGRE_YN", &C::IndiInfoColctAgreYn),
      lowerText("OUTPUT_DT", &C::OutputDt),
      lowerText("ADPT_DT", &C::AdptDt),
      lowerText("REOUTPUT_YN", &C::ReoutputYn),
      lowerText("EXPRT_YN", &C::ExprtYn),
      lowerText("FLAG", &C::Flag),
      lowerText("UTIL_PLNPP_SEQ_NO_CHK", &C::UtilPlnppSeqNoChk),
      lowerText("BA10_UTIL_PLNPP_SEQ_NO", &C::Ba10UtilPlnppSeqNo),
      lowerText("CPLT_COUNT", &C::CpltCount),
      lowerText("PROG_COUNT", &C::ProgCount),
      lowerText("CONN_YN", &C::ConnYn),
      lowerText("ADMIN_CHK", &C::AdminChk),
      lowerText("CHK", &C::Chk),
      lowerText("RCGT_EDA_DT", &C::RcgtEdaDt),
      lowerText("SLUP_FORM_TYPE_CD", &C::SlupFormTypeCd),
      lowerText("MAX_POF_PLNPP_MGMT_NO", &C::MaxPofPlnppMgmtNo),
      lowerText("REG_TYPE_YN", &C::RegTypeYn),
      lowerText("ADMIN_CHK8", &C::AdminChk8),
      lowerText("DYPR_CNT3", &C::DyprCnt3),
      lowerText("LTC_RCGT_GRADE_CD", &C::LtcRcgtGradeCd),
      lowerText("TRS_COUNT", &C::TrsCount),
      lowerText("LTCP_SVC_CD", &C::LtcpSvcCd),
      lowerText("WRT_DT", &C::WrtDt),
  };
};

// One entry of the individual usage-plan consent list (개인별장기요양이용계획서).
struct UsagePlan {
  std::string Chk, LtcMgmtNo, LtcMgmtNoSeq, LtcpCtrNo, LtcpCtrTypeCd, LtcAdminSym, LtcpClsfcCd,
      CtrFrDt, CtrToDt, CtrDt, CncrBday, CncrNm, CncrRelCd, OutRsn, Fnm, Bday, RcgtEdaDt,
      RcgtEdaFrDt, RcgtEdaToDt, RcgtEdaDtChk, IndiInfoAgreYnOld, LtcRcgtGradeNm, QlfType, SeqNo,
      DmndTypeCd, IndiInfoAgreDt, IndiInfoAgreYn, IndiInfoColctAgreYn, SnsInfoColctAgreYn,
      InfoOffrAgreYn, StrgrInfoOffrAgreYn, TrcptNm, LkavNo, Rmk, InDt, CnclYn, CnclRsnCd,
      AuthCnclRsn, CnclDt, CnclEmpNo, CnclDelRegBrchCd, CnclDelRegBrchPstnType, CnclLkavNo, Gbn,
      InBrchCd, InBrchPstnType, InEmpNo, PertlsAprvStatCd, LtcAdminNm, ReprNm, LocTelNo, BrchCd,
      BrchPstnType, CtrDtChk, LtcpClsfcCd1, BaseCdPttn, BaseCd;

  using U = UsagePlan;
  static constexpr auto fields = std::tuple{
      lowerText("CHK", &U::Chk),
      lowerText("LTC_MGMT_NO", &U::LtcMgmtNo),
      lowerText("LTC_MGMT_NO_SEQ", &U::LtcMgmtNoSeq),
      lowerText("LTCP_CTR_NO", &U::LtcpCtrNo),
      lowerText("LTCP_CTR_TYPE_CD", &U::LtcpCtrTypeCd),
      lowerText("LTC_ADMIN_SYM", &U::LtcAdminSym),
      lowerText("LTCP_CLSFC_CD", &U::LtcpClsfcCd),
      lowerText("CTR_FR_DT", &U::CtrFrDt),
      lowerText("CTR_TO_DT", &U::CtrToDt),
      lowerText("CTR_DT", &U::CtrDt),
      lowerText("CNCR_BDAY", &U::CncrBday),
      lowerText("CNCR_NM", &U::CncrNm),
      lowerText("CNCR_REL_CD", &U::CncrRelCd),
      lowerText("OUT_RSN", &U::OutRsn),
      lowerText("FNM", &U::Fnm),
      lowerText("BDAY", &U::Bday),
      lowerText("RCGT_EDA_DT", &U::RcgtEdaDt),
      lowerText("RCGT_EDA_FR_DT", &U::RcgtEdaFrDt),
      lowerText("RCGT_EDA_TO_DT", &U::RcgtEdaToDt),
      lowerText("RCGT_EDA_DT_CHK", &U::RcgtEdaDtChk),
      lowerText("INDI_INFO_AGRE_YN_OLD", &U::IndiInfoAgreYnOld),
      lowerText("LTC_RCGT_GRADE_NM", &U::LtcRcgtGradeNm),
      lowerText("QLF_TYPE", &U::QlfType),
      lowerText("SEQ_NO", &U::SeqNo),
      lowerText("DMND_TYPE_CD", &U::DmndTypeCd),
      lowerText("INDI_INFO_AGRE_DT", &U::IndiInfoAgreDt),
      lowerText("INDI_INFO_AGRE_YN", &U::IndiInfoAgreYn),
      lowerText("INDI_INFO_COLCT_AGRE_YN", &U::IndiInfoColctAgreYn),
      lowerText("SNS_INFO_COLCT_AGRE_YN", &U::SnsInfoColctAgreYn),
      lowerText("INFO_OFFR_AGRE_YN", &U::InfoOffrAgreYn),
      lowerText("STRGR_INFO_OFFR_AGRE_YN", &U::StrgrInfoOffrAgreYn),
      lowerText("TRCPT_NM", &U::TrcptNm),
      lowerText("LKAV_NO", &U::LkavNo),
      lowerText("RMK", &U::Rmk),
      lowerText("IN_DT", &U::InDt),
      lowerText("CNCL_YN", &U::CnclYn),
      lowerText("CNCL_RSN_CD", &U::CnclRsnCd),
      lowerText("AUTH_CNCL_RSN", &U::AuthCnclRsn),
      lowerText("CNCL_DT", &U::CnclDt),
      lowerText("CNCL_EMP_NO", &U::CnclEmpNo),
      lowerText("CNCL_DEL_REG_BRCH_CD", &U::CnclDelRegBrchCd),
      lowerText("CNCL_DEL_REG_BRCH_PSTN_TYPE", &U::CnclDelRegBrchPstnType),
      lowerText("CNCL_LKAV_NO", &U::CnclLkavNo),
      lowerText("GBN", &U::Gbn),
      lowerText("IN_BRCH_CD", &U::InBrchCd),
      lowerText("IN_BRCH_PSTN_TYPE", &U::InBrchPstnType),
      lowerText("IN_EMP_NO", &U::InEmpNo),
      lowerText("PERTLS_APRV_STAT_CD", &U::PertlsAprvStatCd),
      lowerText("LTC_ADMIN_NM", &U::LtcAdminNm),
      lowerText("REPR_NM", &U::ReprNm),
      lowerText("LOC_TEL_NO", &U::LocTelNo),
      lowerText("BRCH_CD", &U::BrchCd),
      lowerText("BRCH_PSTN_TYPE", &U::BrchPstnType),
      lowerText("CTR_DT_CHK", &U::CtrDtChk),
      lowerText("LTCP_CLSFC_CD_1", &U::LtcpClsfcCd1),
      lowerText("BASE_CD_PTTN", &U::BaseCdPttn),
      lowerText("BASE_CD", &U::BaseCd),
  };
};

// The basic data of one beneficiary's care plan.
struct CarePlanBasic {
  std::string LtcMgmtNo, BeneficiaryName, BirthDate, CareGrade, PlanID, PlanFromDate, PlanToDate,
      ServiceType;

  using B = CarePlanBasic;
  static constexpr auto fields = std::tuple{
      Text<B>{"ltc_mgmt_no", "LTC_MGMT_NO", &B::LtcMgmtNo},
      Text<B>{"beneficiary_name", "FNM", &B::BeneficiaryName},
      Text<B>{"birth_date", "BDAY", &B::BirthDate, dashedDate},
      Text<B>{"care_grade", "LTC_RCGT_GRADE_CD", &B::CareGrade, NormalizeGrade},
      Text<B>{"plan_id", "PLNPP_MGMT_NO", &B::PlanID},
      Text<B>{"plan_from_date", "PLNPP_FR_DT", &B::PlanFromDate, dashedDate},
      Text<B>{"plan_to_date", "PLNPP_TO_DT", &B::PlanToDate, dashedDate},
      Text<B>{"service_type", "LTCP_CLSFC_CD", &B::ServiceType, serviceTypeName},
  };
};

// One service item of a care plan.
struct CarePlanDetailItem {
  std::string ItemCode, ItemName;
  std::int64_t UnitPrice = 0;
  std::int64_t Frequency = 0;
  std::int64_t Amount = 0;
  std::string ServiceType;

  using I = CarePlanDetailItem;
  static constexpr auto fields = std::tuple{
      Text<I>{"item_code", "MECH_CD", &I::ItemCode},
      Text<I>{"item_name", "MECH_NM", &I::ItemName},
      Int64<I>{"unit_price", "UPRC", &I::UnitPrice, leadingInt},
      Int64<I>{"frequency", "FREQ", &I::Frequency, leadingInt},
      Int64<I>{"amount", "AMT", &I::Amount, leadingInt},
      Text<I>{"service_type", "LTCP_CLSFC_CD", &I::ServiceType, serviceTypeName},
  };
};

// One care plan with its service items; the plan's own columns come from
// the first ds_pofPlnppDtl row.
struct CarePlanDetail {
  std::string PlanID, LtcMgmtNo, PlanFromDate, PlanToDate;
  std::optional<std::vector<CarePlanDetailItem>> ServiceItems;  // always set: [] when none
  std::int64_t TotalAmount = 0;
  std::string Note;

  using D = CarePlanDetail;
  static constexpr auto fields = std::tuple{
      Text<D>{"plan_id", "PLNPP_MGMT_NO", &D::PlanID},
      Text<D>{"ltc_mgmt_no", "LTC_MGMT_NO", &D::LtcMgmtNo},
      Text<D>{"plan_from_date", "PLNPP_FR_DT", &D::PlanFromDate, dashedDate},
      Text<D>{"plan_to_date", "PLNPP_TO_DT", &D::PlanToDate, dashedDate},
      List<D, CarePlanDetailItem>{"service_items", &D::ServiceItems},
      Int64<D>{"total_amount", "TOT_AMT", &D::TotalAmount, leadingInt},
      Text<D>{"note", "NOTE", &D::Note},
  };
};

inline bool namesPlanOrBeneficiary(const CarePlanConsent& c) {
  return !c.PofPlnppMgmtNo.empty() || !c.LtcMgmtNo.empty();
}
inline bool namesBeneficiaryOrContract(const UsagePlan& u) {
  return !u.LtcMgmtNo.empty() || !u.LtcpCtrNo.empty();
}

inline constexpr Endpoint<CarePlanConsent> kCarePlanConsent{
    .path = "/npbs/b/a/420/selectPofPlnnppAgreList.do?_SCRN_ID=npba420m01&charset=UTF-8",
    .label = "PofPlnnppAgreList",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_pofPlnnppAgreList",
    .keep = namesPlanOrBeneficiary,
    .banner = "\n=== 급여제공계획서 동의 추출 ===",
    .done = "  ✅ 급여제공계획서 동의 {}건 수집 완료",
};

inline constexpr Endpoint<UsagePlan> kUsagePlan{
    .path = "/npbs/b/a/500/selectAgreList.do?_SCRN_ID=npba500m01&charset=UTF-8",
    .label = "npba500/AgreList",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_npia21",
    .keep = namesBeneficiaryOrContract,
    .banner = "\n=== 이용계획서 동의 추출 ===",
    .done = "  ✅ 개인별장기요양이용계획서 {}건 수집 완료",
    .rowTag = "npba500/ds_npia21",
};

// Asked in SSV (BuildSSVCarePlanListBody), answered in SSV.
inline constexpr Endpoint<CarePlan> kCarePlanList{
    .path = "/npbs/b/a/410/selectPofPlnppMgmtList.do?_SCRN_ID=npba410m01&charset=UTF-8",
    .label = "PofPlnppMgmtList",
    .banner = "\n=== 급여제공계획서 list 추출 ===",
};

inline constexpr Endpoint<CarePlanBasic> kCarePlanBasic{
    .path = "/npbs/b/a/410/selectLtcpPofPlnppBasic.do?_SCRN_ID=npba410m01&charset=UTF-8",
    .label = "LtcpPofPlnppBasic",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_pofPlnppBasic",
    .banner = "\n=== 급여제공계획서 기본정보 추출 ===",
};

inline constexpr Endpoint<CarePlanDetail> kCarePlanDetail{
    .path = "/npbs/b/a/410/selectLtcpPofPlnppDtl.do?_SCRN_ID=npba410m01&charset=UTF-8",
    .label = "LtcpPofPlnppDtl",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_pofPlnppDtl",
    .banner = "\n=== 급여제공계획서 상세 추출 ===",
};
inline constexpr std::string_view kCarePlanItemDataset = "ds_pofPlnppItem";

// The EFFCT_GB value of the --active text: "Y", "y", "true" give "Y"; "N",
// "n", "false" give "N"; anything else gives no filter.
[[nodiscard]] std::string_view activityFilter(std::string_view active);

[[nodiscard]] std::vector<CarePlanConsent> ParseCarePlanConsentXML(std::string_view text);
[[nodiscard]] std::vector<UsagePlan> ParseUsagePlanXML(std::string_view text);
// The first row; none when the answer has no row.
[[nodiscard]] std::optional<CarePlanBasic> ParseCarePlanBasicXML(std::string_view text);
// The first plan row with every item row; none when there is no plan row.
[[nodiscard]] std::optional<CarePlanDetail> ParseCarePlanDetailXML(std::string_view text);

[[nodiscard]] Result<std::vector<CarePlanConsent>> FetchCarePlanConsent(const PortalCall& call,
                                                                        std::string_view plan_id);
[[nodiscard]] Result<std::vector<UsagePlan>> FetchUsagePlan(const PortalCall& call,
                                                            std::string_view ltc_mgmt_no);
// No list (written null) when the portal lists no plan.
[[nodiscard]] Result<std::optional<std::vector<CarePlan>>> FetchCarePlanList(
    const PortalCall& call, std::string_view active);
[[nodiscard]] Result<std::optional<CarePlanBasic>> FetchCarePlanBasic(const PortalCall& call,
                                                                      std::string_view ltc_mgmt_no);
[[nodiscard]] Result<std::optional<CarePlanDetail>> FetchCarePlanDetail(const PortalCall& call,
                                                                        std::string_view plan_id);

}  // namespace corvane::npbs
