/*
 * Declares the record types of the care-plan screens and the endpoints that fetch them. Each
 * record carries a description and a fields tuple that binds portal column names to members. The
 * consent and usage-plan records use lowerText, whose output keys are the column names in lower
 * case. The basic, detail and item records name their output keys and add converters such as
 * dashedDate, NormalizeGrade, serviceTypeName and leadingInt. Each Endpoint gathers the path, log
 * label, request layout, dataset name, optional keep predicate and log texts that careplan.cpp
 * passes to the shared fetch and parse helpers.
 */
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
  // Held as a constexpr member beside fields, so the record's text is reachable from the type
  // alone; every record below does the same.
  static constexpr std::string_view description =
      "One consent entry of a benefit-provision plan (급여제공계획서 동의).";
  // Every member is a std::string, so dates, counts and Y/N flags stay in the portal's own text
  // form, as the field descriptions say.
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
  // Each entry pairs a portal column name with a member pointer. described attaches a text to an
  // entry, and entries without it carry no text. CONN_YN and WRT_DT note the names the care-plan
  // list gives the same columns.
  static constexpr auto fields = std::tuple{
      described(lowerText("POF_PLNPP_MGMT_NO", &C::PofPlnppMgmtNo),
                "Management number of the benefit-provision plan (급여제공계획서), the plan_id of "
                "the care-plan list."),
      described(lowerText("LTC_MGMT_NO", &C::LtcMgmtNo),
                "Long-term-care management number (장기요양인정번호) of the beneficiary."),
      lowerText("LTC_MGMT_NO_SEQ", &C::LtcMgmtNoSeq),
      lowerText("LTC_MGMT_NO_PAYMT_SEQ", &C::LtcMgmtNoPaymtSeq),
      lowerText("UTIL_PLNPP_SEQ_NO", &C::UtilPlnppSeqNo),
      lowerText("VMC_GOAL_CONTN", &C::VmcGoalContn),
      lowerText("VWA_GOAL_CONTN", &C::VwaGoalContn),
      lowerText("VIS_TNDNC_GOAL_CONTN", &C::VisTndncGoalContn),
      described(lowerText("PRS_CFR_DT", &C::PrsCfrDt), "A date as the portal writes it."),
      described(lowerText("PRS_NM", &C::PrsNm), "A name as the portal writes it."),
      described(lowerText("LTCO_CFR_DT", &C::LtcoCfrDt), "A date as the portal writes it."),
      described(lowerText("LTC_ADMIN_NM", &C::LtcAdminNm),
                "Name of the long-term-care institution."),
      described(lowerText("LTCO_YN", &C::LtcoYn), "Y/N flag as the portal writes it."),
      lowerText("YOYANG_REPR_FNM", &C::YoyangReprFnm),
      described(lowerText("LTCP_OFFR_DT", &C::LtcpOffrDt),
                "Date of the service as the portal writes it."),
      described(lowerText("LTC_ADMIN_SYM", &C::LtcAdminSym),
                "Institution code (기관기호) of the long-term-care institution."),
      described(lowerText("SYS_REG_DTTM", &C::SysRegDttm),
                "Date and time the record was registered in the portal, as the portal writes it."),
      lowerText("SYS_REG_EMP_NO", &C::SysRegEmpNo),
      described(
          lowerText("SYS_CHG_DTTM", &C::SysChgDttm),
          "Date and time the record was last changed in the portal, as the portal writes it."),
      lowerText("SYS_CHG_EMP_NO", &C::SysChgEmpNo),
      described(lowerText("DATA_TRS_DT", &C::DataTrsDt), "A date as the portal writes it."),
      described(lowerText("ADPT_FR_DT", &C::AdptFrDt),
                "First day the plan applies, as the portal writes it."),
      described(lowerText("ADPT_TO_DT", &C::AdptToDt),
                "Last day the plan applies, as the portal writes it."),
      described(lowerText("CFR_YN", &C::CfrYn), "Y/N flag as the portal writes it."),
      lowerText("WRTR", &C::Wrtr),
      described(lowerText("LTCP_CLSFC_CD", &C::LtcpClsfcCd), kServiceTypeCodeNote),
      described(lowerText("PRS_REL_NM", &C::PrsRelNm),
                "Name of a relation as the portal writes it."),
      lowerText("AGRE_MTH", &C::AgreMth),
      described(lowerText("PRS_AGRE_YN", &C::PrsAgreYn), "Y/N flag as the portal writes it."),
      described(lowerText("AGRE_DT", &C::AgreDt),
                "Date of the consent (동의) as the portal writes it."),
      lowerText("AAS_FNM", &C::AasFnm),
      described(lowerText("RE_WRT_RSN_CD", &C::ReWrtRsnCd), "Reason code as the portal writes it."),
      described(lowerText("LTCP_CTR_NO", &C::LtcpCtrNo), "Number of the long-term-care contract."),
      described(lowerText("BDAY", &C::Bday),
                "Birth date of the beneficiary as the portal writes it."),
      described(lowerText("FNM", &C::Fnm), "Name of the beneficiary."),
      described(lowerText("CTR_DT", &C::CtrDt), "Date of the contract as the portal writes it."),
      described(lowerText("CTR_FR_DT", &C::CtrFrDt),
                "First day of the contract period as the portal writes it."),
      described(lowerText("CTR_TO_DT", &C::CtrToDt),
                "Last day of the contract period as the portal writes it."),
      described(lowerText("LTC_RCGT_GRADE_NM", &C::LtcRcgtGradeNm),
                "Long-term-care grade (장기요양등급) by the portal's name for it, not the code."),
      described(lowerText("INDI_INFO_AGRE_YN", &C::IndiInfoAgreYn),
                "Y/N flag as the portal writes it."),
      described(lowerText("INDI_INFO_COLCT_AGRE_YN", &C::IndiInfoColctAgreYn),
                "Y/N flag as the portal writes it."),
      described(lowerText("OUTPUT_DT", &C::OutputDt), "A date as the portal writes it."),
      described(lowerText("ADPT_DT", &C::AdptDt), "A date as the portal writes it."),
      described(lowerText("REOUTPUT_YN", &C::ReoutputYn), "Y/N flag as the portal writes it."),
      described(lowerText("EXPRT_YN", &C::ExprtYn), "Y/N flag as the portal writes it."),
      lowerText("FLAG", &C::Flag),
      lowerText("UTIL_PLNPP_SEQ_NO_CHK", &C::UtilPlnppSeqNoChk),
      lowerText("BA10_UTIL_PLNPP_SEQ_NO", &C::Ba10UtilPlnppSeqNo),
      described(lowerText("CPLT_COUNT", &C::CpltCount), "A count as the portal writes it."),
      described(lowerText("PROG_COUNT", &C::ProgCount), "A count as the portal writes it."),
      described(lowerText("CONN_YN", &C::ConnYn),
                "Y/N flag; the care-plan list reports this column as is_active."),
      lowerText("ADMIN_CHK", &C::AdminChk),
      lowerText("CHK", &C::Chk),
      described(lowerText("RCGT_EDA_DT", &C::RcgtEdaDt), "A date as the portal writes it."),
      described(lowerText("SLUP_FORM_TYPE_CD", &C::SlupFormTypeCd),
                "A code as the portal writes it."),
      lowerText("MAX_POF_PLNPP_MGMT_NO", &C::MaxPofPlnppMgmtNo),
      described(lowerText("REG_TYPE_YN", &C::RegTypeYn), "Y/N flag as the portal writes it."),
      lowerText("ADMIN_CHK8", &C::AdminChk8),
      described(lowerText("DYPR_CNT3", &C::DyprCnt3), "A count as the portal writes it."),
      described(lowerText("LTC_RCGT_GRADE_CD", &C::LtcRcgtGradeCd),
                "Long-term-care grade (장기요양등급) code as the portal writes it."),
      described(lowerText("TRS_COUNT", &C::TrsCount), "A count as the portal writes it."),
      described(lowerText("LTCP_SVC_CD", &C::LtcpSvcCd), "A code as the portal writes it."),
      described(lowerText("WRT_DT", &C::WrtDt),
                "Date the plan was written, as the portal writes it; the care-plan list reports "
                "this column as created_at."),
  };
};

// One entry of the individual usage-plan consent list (개인별장기요양이용계획서).
struct UsagePlan {
  static constexpr std::string_view description =
      "One entry of the individual usage-plan consent list (개인별장기요양이용계획서).";
  // All members are text here too; LtcpClsfcCd and LtcpClsfcCd1 are separate members, bound to
  // LTCP_CLSFC_CD and LTCP_CLSFC_CD_1 respectively.
  std::string Chk, LtcMgmtNo, LtcMgmtNoSeq, LtcpCtrNo, LtcpCtrTypeCd, LtcAdminSym, LtcpClsfcCd,
      CtrFrDt, CtrToDt, CtrDt, CncrBday, CncrNm, CncrRelCd, OutRsn, Fnm, Bday, RcgtEdaDt,
      RcgtEdaFrDt, RcgtEdaToDt, RcgtEdaDtChk, IndiInfoAgreYnOld, LtcRcgtGradeNm, QlfType, SeqNo,
      DmndTypeCd, IndiInfoAgreDt, IndiInfoAgreYn, IndiInfoColctAgreYn, SnsInfoColctAgreYn,
      InfoOffrAgreYn, StrgrInfoOffrAgreYn, TrcptNm, LkavNo, Rmk, InDt, CnclYn, CnclRsnCd,
      AuthCnclRsn, CnclDt, CnclEmpNo, CnclDelRegBrchCd, CnclDelRegBrchPstnType, CnclLkavNo, Gbn,
      InBrchCd, InBrchPstnType, InEmpNo, PertlsAprvStatCd, LtcAdminNm, ReprNm, LocTelNo, BrchCd,
      BrchPstnType, CtrDtChk, LtcpClsfcCd1, BaseCdPttn, BaseCd;

  using U = UsagePlan;
  // Binds columns the same way as CarePlanConsent. A column shared by both records, such as
  // LTC_MGMT_NO or LTCP_CLSFC_CD, carries the same description text in each.
  static constexpr auto fields = std::tuple{
      lowerText("CHK", &U::Chk),
      described(lowerText("LTC_MGMT_NO", &U::LtcMgmtNo),
                "Long-term-care management number (장기요양인정번호) of the beneficiary."),
      lowerText("LTC_MGMT_NO_SEQ", &U::LtcMgmtNoSeq),
      described(lowerText("LTCP_CTR_NO", &U::LtcpCtrNo), "Number of the long-term-care contract."),
      described(lowerText("LTCP_CTR_TYPE_CD", &U::LtcpCtrTypeCd),
                "Contract type code as the portal writes it."),
      described(lowerText("LTC_ADMIN_SYM", &U::LtcAdminSym),
                "Institution code (기관기호) of the long-term-care institution."),
      described(lowerText("LTCP_CLSFC_CD", &U::LtcpClsfcCd), kServiceTypeCodeNote),
      described(lowerText("CTR_FR_DT", &U::CtrFrDt),
                "First day of the contract period as the portal writes it."),
      described(lowerText("CTR_TO_DT", &U::CtrToDt),
                "Last day of the contract period as the portal writes it."),
      described(lowerText("CTR_DT", &U::CtrDt), "Date of the contract as the portal writes it."),
      described(lowerText("CNCR_BDAY", &U::CncrBday), "A birth date as the portal writes it."),
      described(lowerText("CNCR_NM", &U::CncrNm), "A name as the portal writes it."),
      described(lowerText("CNCR_REL_CD", &U::CncrRelCd), "Relation code as the portal writes it."),
      lowerText("OUT_RSN", &U::OutRsn),
      described(lowerText("FNM", &U::Fnm), "Name of the beneficiary."),
      described(lowerText("BDAY", &U::Bday),
                "Birth date of the beneficiary as the portal writes it."),
      described(lowerText("RCGT_EDA_DT", &U::RcgtEdaDt), "A date as the portal writes it."),
      described(lowerText("RCGT_EDA_FR_DT", &U::RcgtEdaFrDt), "A date as the portal writes it."),
      described(lowerText("RCGT_EDA_TO_DT", &U::RcgtEdaToDt), "A date as the portal writes it."),
      lowerText("RCGT_EDA_DT_CHK", &U::RcgtEdaDtChk),
      lowerText("INDI_INFO_AGRE_YN_OLD", &U::IndiInfoAgreYnOld),
      described(lowerText("LTC_RCGT_GRADE_NM", &U::LtcRcgtGradeNm),
                "Long-term-care grade (장기요양등급) by the portal's name for it, not the code."),
      lowerText("QLF_TYPE", &U::QlfType),
      lowerText("SEQ_NO", &U::SeqNo),
      described(lowerText("DMND_TYPE_CD", &U::DmndTypeCd), "A code as the portal writes it."),
      described(lowerText("INDI_INFO_AGRE_DT", &U::IndiInfoAgreDt),
                "A date as the portal writes it."),
      described(lowerText("INDI_INFO_AGRE_YN", &U::IndiInfoAgreYn),
                "Y/N flag as the portal writes it."),
      described(lowerText("INDI_INFO_COLCT_AGRE_YN", &U::IndiInfoColctAgreYn),
                "Y/N flag as the portal writes it."),
      described(lowerText("SNS_INFO_COLCT_AGRE_YN", &U::SnsInfoColctAgreYn),
                "Y/N flag as the portal writes it."),
      described(lowerText("INFO_OFFR_AGRE_YN", &U::InfoOffrAgreYn),
                "Y/N flag as the portal writes it."),
      described(lowerText("STRGR_INFO_OFFR_AGRE_YN", &U::StrgrInfoOffrAgreYn),
                "Y/N flag as the portal writes it."),
      described(lowerText("TRCPT_NM", &U::TrcptNm), "A name as the portal writes it."),
      lowerText("LKAV_NO", &U::LkavNo),
      lowerText("RMK", &U::Rmk),
      described(lowerText("IN_DT", &U::InDt), "A date as the portal writes it."),
      described(lowerText("CNCL_YN", &U::CnclYn), "Y/N flag as the portal writes it."),
      described(lowerText("CNCL_RSN_CD", &U::CnclRsnCd), "Reason code as the portal writes it."),
      lowerText("AUTH_CNCL_RSN", &U::AuthCnclRsn),
      described(lowerText("CNCL_DT", &U::CnclDt), "A date as the portal writes it."),
      lowerText("CNCL_EMP_NO", &U::CnclEmpNo),
      described(lowerText("CNCL_DEL_REG_BRCH_CD", &U::CnclDelRegBrchCd),
                "A code as the portal writes it."),
      lowerText("CNCL_DEL_REG_BRCH_PSTN_TYPE", &U::CnclDelRegBrchPstnType),
      lowerText("CNCL_LKAV_NO", &U::CnclLkavNo),
      lowerText("GBN", &U::Gbn),
      described(lowerText("IN_BRCH_CD", &U::InBrchCd), "A code as the portal writes it."),
      lowerText("IN_BRCH_PSTN_TYPE", &U::InBrchPstnType),
      lowerText("IN_EMP_NO", &U::InEmpNo),
      described(lowerText("PERTLS_APRV_STAT_CD", &U::PertlsAprvStatCd),
                "Status code as the portal writes it."),
      described(lowerText("LTC_ADMIN_NM", &U::LtcAdminNm),
                "Name of the long-term-care institution."),
      described(lowerText("REPR_NM", &U::ReprNm), "A name as the portal writes it."),
      described(lowerText("LOC_TEL_NO", &U::LocTelNo), "Telephone number as the portal writes it."),
      described(lowerText("BRCH_CD", &U::BrchCd),
                "Code of the branch office as the portal writes it."),
      lowerText("BRCH_PSTN_TYPE", &U::BrchPstnType),
      lowerText("CTR_DT_CHK", &U::CtrDtChk),
      lowerText("LTCP_CLSFC_CD_1", &U::LtcpClsfcCd1),
      lowerText("BASE_CD_PTTN", &U::BaseCdPttn),
      lowerText("BASE_CD", &U::BaseCd),
  };
};

// The basic data of one beneficiary's care plan.
struct CarePlanBasic {
  static constexpr std::string_view description =
      "The basic data of one beneficiary's care plan (급여제공계획서 기본).";
  // Unlike the two records above, these members have English names, and several are converted on
  // read: the dates through dashedDate, the grade through NormalizeGrade and the service type
  // through serviceTypeName.
  std::string LtcMgmtNo, BeneficiaryName, BirthDate, CareGrade, PlanID, PlanFromDate, PlanToDate,
      ServiceType;

  using B = CarePlanBasic;
  // Each Text entry gives the output key first, the portal column second and an optional converter
  // last; beneficiary_name is the only entry here without a description.
  static constexpr auto fields = std::tuple{
      described(Text<B>{"ltc_mgmt_no", "LTC_MGMT_NO", &B::LtcMgmtNo},
                "Long-term-care management number (장기요양인정번호) of the beneficiary."),
      Text<B>{"beneficiary_name", "FNM", &B::BeneficiaryName},
      described(Text<B>{"birth_date", "BDAY", &B::BirthDate, dashedDate},
                "Birth date of the beneficiary."),
      described(Text<B>{"care_grade", "LTC_RCGT_GRADE_CD", &B::CareGrade, NormalizeGrade},
                "Long-term-care grade (장기요양등급) of the beneficiary."),
      described(Text<B>{"plan_id", "PLNPP_MGMT_NO", &B::PlanID},
                "Management number of the benefit-provision plan (급여제공계획서)."),
      described(Text<B>{"plan_from_date", "PLNPP_FR_DT", &B::PlanFromDate, dashedDate},
                "First day of the plan's period."),
      described(Text<B>{"plan_to_date", "PLNPP_TO_DT", &B::PlanToDate, dashedDate},
                "Last day of the plan's period."),
      described(Text<B>{"service_type", "LTCP_CLSFC_CD", &B::ServiceType, serviceTypeName},
                "Service type of the plan."),
  };
};

// One service item of a care plan.
struct CarePlanDetailItem {
  static constexpr std::string_view description = "One service item of a care plan.";
  std::string ItemCode, ItemName;
  // The three counts are 64-bit integers that start at zero and are filled through leadingInt per
  // the fields tuple below.
  std::int64_t UnitPrice = 0;
  std::int64_t Frequency = 0;
  std::int64_t Amount = 0;
  std::string ServiceType;

  using I = CarePlanDetailItem;
  // UnitPrice, Frequency and Amount are each read from their own column; no entry here derives
  // Amount from the other two.
  static constexpr auto fields = std::tuple{
      described(Text<I>{"item_code", "MECH_CD", &I::ItemCode}, "Code of the fee item planned."),
      described(Text<I>{"item_name", "MECH_NM", &I::ItemName}, "Name of the fee item planned."),
      described(Int64<I>{"unit_price", "UPRC", &I::UnitPrice, leadingInt},
                "Unit price of the item in won."),
      described(Int64<I>{"frequency", "FREQ", &I::Frequency, leadingInt},
                "Number of times the item is planned."),
      described(Int64<I>{"amount", "AMT", &I::Amount, leadingInt}, "Amount of the item in won."),
      described(Text<I>{"service_type", "LTCP_CLSFC_CD", &I::ServiceType, serviceTypeName},
                "Service type of the item."),
  };
};

// One care plan with its service items; the plan's own columns come from
// the first ds_pofPlnppDtl row.
struct CarePlanDetail {
  static constexpr std::string_view description =
      "One care plan (급여제공계획서 상세) with its service items.";
  // These four are read from the first plan row; ServiceItems is filled separately from the item
  // dataset by ParseCarePlanDetailXML.
  std::string PlanID, LtcMgmtNo, PlanFromDate, PlanToDate;
  std::optional<std::vector<CarePlanDetailItem>> ServiceItems;  // always set: [] when none
  // Read from TOT_AMT through leadingInt; no code here sums the item amounts into it.
  std::int64_t TotalAmount = 0;
  std::string Note;

  using D = CarePlanDetail;
  // The List entry names only an output key, unlike the others, since its rows come from
  // kCarePlanItemDataset rather than from the plan row.
  static constexpr auto fields = std::tuple{
      described(Text<D>{"plan_id", "PLNPP_MGMT_NO", &D::PlanID},
                "Management number of the benefit-provision plan (급여제공계획서)."),
      described(Text<D>{"ltc_mgmt_no", "LTC_MGMT_NO", &D::LtcMgmtNo},
                "Long-term-care management number (장기요양인정번호) of the beneficiary."),
      described(Text<D>{"plan_from_date", "PLNPP_FR_DT", &D::PlanFromDate, dashedDate},
                "First day of the plan's period."),
      described(Text<D>{"plan_to_date", "PLNPP_TO_DT", &D::PlanToDate, dashedDate},
                "Last day of the plan's period."),
      described(List<D, CarePlanDetailItem>{"service_items", &D::ServiceItems},
                "Service items of the plan, one per item row; an empty list when there is none."),
      described(Int64<D>{"total_amount", "TOT_AMT", &D::TotalAmount, leadingInt},
                "Total amount of the plan in won."),
      described(Text<D>{"note", "NOTE", &D::Note}, "The portal's remark on the plan."),
  };
};

// Serves as kCarePlanConsent's keep predicate; it is true when either the plan management number
// or the beneficiary's number is non-empty, so a row with both empty fails it.
inline bool namesPlanOrBeneficiary(const CarePlanConsent& c) {
  return !c.PofPlnppMgmtNo.empty() || !c.LtcMgmtNo.empty();
}
// Serves as kUsagePlan's keep predicate, with the same either-or rule over the beneficiary's
// number and the contract number.
inline bool namesBeneficiaryOrContract(const UsagePlan& u) {
  return !u.LtcMgmtNo.empty() || !u.LtcpCtrNo.empty();
}

// Sent with the Lined request layout; the done text takes the row count in its {} slot.
inline constexpr Endpoint<CarePlanConsent> kCarePlanConsent{
    .path = "/npbs/b/a/420/selectPofPlnnppAgreList.do?_SCRN_ID=npba420m01&charset=UTF-8",
    .label = "PofPlnnppAgreList",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_pofPlnnppAgreList",
    .keep = namesPlanOrBeneficiary,
    .banner = "\n=== 급여제공계획서 동의 추출 ===",
    .done = "  ✅ 급여제공계획서 동의 {}건 수집 완료",
};

// Set up like kCarePlanConsent, but it also sets a rowTag, which none of the other endpoints here
// do.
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

// It has no keep predicate and no done text; FetchCarePlanBasic writes its own log lines, and
// ParseCarePlanBasicXML reads the dataset directly.
inline constexpr Endpoint<CarePlanBasic> kCarePlanBasic{
    .path = "/npbs/b/a/410/selectLtcpPofPlnppBasic.do?_SCRN_ID=npba410m01&charset=UTF-8",
    .label = "LtcpPofPlnppBasic",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_pofPlnppBasic",
    .banner = "\n=== 급여제공계획서 기본정보 추출 ===",
};

// Its dataset holds only the plan rows; the item rows of the same answer are read from
// kCarePlanItemDataset.
inline constexpr Endpoint<CarePlanDetail> kCarePlanDetail{
    .path = "/npbs/b/a/410/selectLtcpPofPlnppDtl.do?_SCRN_ID=npba410m01&charset=UTF-8",
    .label = "LtcpPofPlnppDtl",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_pofPlnppDtl",
    .banner = "\n=== 급여제공계획서 상세 추출 ===",
};
// ParseCarePlanDetailXML uses it for the item rows, and FetchCarePlanDetail uses it for the item
// columns' declared-column check.
inline constexpr std::string_view kCarePlanItemDataset = "ds_pofPlnppItem";

// The EFFCT_GB value of the --active text: "Y", "y", "true" give "Y"; "N",
// "n", "false" give "N"; anything else gives no filter.
[[nodiscard]] std::string_view activityFilter(std::string_view active);

// Both parse the rows of their endpoint's dataset by handing that endpoint to parseRows.
[[nodiscard]] std::vector<CarePlanConsent> ParseCarePlanConsentXML(std::string_view text);
[[nodiscard]] std::vector<UsagePlan> ParseUsagePlanXML(std::string_view text);
// The first row; none when the answer has no row.
[[nodiscard]] std::optional<CarePlanBasic> ParseCarePlanBasicXML(std::string_view text);
// The first plan row with every item row; none when there is no plan row.
[[nodiscard]] std::optional<CarePlanDetail> ParseCarePlanDetailXML(std::string_view text);

// plan_id is sent as POF_PLNPP_MGMT_NO in the condition row, beside the session's institution code
// under LTC_BASE_CD.
[[nodiscard]] Result<std::vector<CarePlanConsent>> FetchCarePlanConsent(const PortalCall& call,
                                                                        std::string_view plan_id);
// ltc_mgmt_no is sent as LTC_MGMT_NO, and the session's institution code as LTC_ADMIN_SYM.
[[nodiscard]] Result<std::vector<UsagePlan>> FetchUsagePlan(const PortalCall& call,
                                                            std::string_view ltc_mgmt_no);
// No list (written null) when the portal lists no plan.
[[nodiscard]] Result<std::optional<std::vector<CarePlan>>> FetchCarePlanList(
    const PortalCall& call, std::string_view active);
// An answer without a basic row gives an empty optional, not an error; only request and column
// failures are errors.
[[nodiscard]] Result<std::optional<CarePlanBasic>> FetchCarePlanBasic(const PortalCall& call,
                                                                      std::string_view ltc_mgmt_no);
// Follows the same split as FetchCarePlanBasic: a missing plan row gives an empty optional, and a
// found plan always has ServiceItems set.
[[nodiscard]] Result<std::optional<CarePlanDetail>> FetchCarePlanDetail(const PortalCall& call,
                                                                        std::string_view plan_id);

}  // namespace corvane::npbs
