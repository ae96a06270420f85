#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "npbs/convert.h"
#include "npbs/fetch.h"
#include "npbs/record.h"

// RFID registers and the caregivers' monthly work register: five compact
// condition documents sent through fetchAPI, whose errors are returned as
// fetchAPI gave them.
namespace corvane::npbs {

// One service record of the month that the portal has not approved (RFID 미승인).
struct RfidUnapproved {
  std::string BeneficiaryName, LtcMgmtNo, BirthDate, Grade, ServiceDate, ServiceTime, CaregiverName,
      UnapprovedReason, ServiceMonth;

  using U = RfidUnapproved;
  static constexpr auto fields = std::tuple{
      Text<U>{"beneficiary_name", "FNM", &U::BeneficiaryName},
      Text<U>{"ltc_mgmt_no", "LTC_MGMT_NO", &U::LtcMgmtNo},
      Text<U>{"birth_date", "BDAY", &U::BirthDate},
      Text<U>{"grade", "LTC_RCGT_GRADE_CD", &U::Grade, NormalizeGrade},
      Text<U>{"service_date", "LTCP_OFFR_DT", &U::ServiceDate, dashedDate},
      Text<U>{"service_time", "LTCP_OFFR_TM", &U::ServiceTime},
      Text<U>{"caregiver_name", "CHE_NM", &U::CaregiverName},
      Text<U>{"unapproved_reason", "NADM_DESC", &U::UnapprovedReason},
      Text<U>{"service_month", "", &U::ServiceMonth},  // the month asked for
  };
};

// One caregiver's line of the month's work register (근무현황).
struct StaffWork {
  std::string CaregiverName, CaregiverID, BirthDate, Age, QualificationKind, WorkStartTime,
      WorkEndTime, DistrictName, ServiceTypeCode, AdminSym, ServiceMonth;

  using W = StaffWork;
  static constexpr auto fields = std::tuple{
      Text<W>{"caregiver_name", "FNM", &W::CaregiverName},
      Text<W>{"caregiver_id", "HIPIN", &W::CaregiverID},
      Text<W>{"birth_date", "BDAY", &W::BirthDate},
      Text<W>{"age", "AGE", &W::Age},
      Text<W>{"qualification_kind", "QLF_KIND", &W::QualificationKind},
      Text<W>{"work_start_time", "WKG_FR_TM", &W::WorkStartTime},
      Text<W>{"work_end_time", "WKG_TO_TM", &W::WorkEndTime},
      Text<W>{"district_name", "H_DONG_NM", &W::DistrictName},
      Text<W>{"service_type_code", "OAH_PTTN_CD", &W::ServiceTypeCode},
      Text<W>{"admin_sym", "LTC_ADMIN_SYM", &W::AdminSym},
      Text<W>{"service_month", "", &W::ServiceMonth},  // the month asked for
  };
};

// One RFID tag application and how far it has come (태그 신청 진행 상태).
struct TagApplyStatus {
  std::string BeneficiaryName, LtcMgmtNo, BirthDate, ApplyDate, ApplyStatus, ProcDate, TagProductNo,
      Note;

  using T = TagApplyStatus;
  static constexpr auto fields = std::tuple{
      Text<T>{"beneficiary_name", "FNM", &T::BeneficiaryName},
      Text<T>{"ltc_mgmt_no", "LTC_MGMT_NO", &T::LtcMgmtNo},
      Text<T>{"birth_date", "BDAY", &T::BirthDate},
      Text<T>{"apply_date", "APLY_DTHMS", &T::ApplyDate},
      Text<T>{"apply_status", "APLY_STAT_NM", &T::ApplyStatus},
      Text<T>{"proc_date", "PROC_DTHMS", &T::ProcDate},
      Text<T>{"tag_product_no", "TAG_PRD_YYYY_NO", &T::TagProductNo},
      Text<T>{"note", "NOTE", &T::Note},
  };
};

// A text keyed by its column in lower case, left out of the object when empty.
template <class R>
constexpr Text<R> lowerTextOmitEmpty(std::string_view column, std::string R::*member) {
  return Text<R>{{}, column, member, nullptr, true};
}

// One entry of the terminal-registration register (결제 PC 등록 통보대상),
// shared by the list and the detail screen. Keys are the columns in lower case.
struct RfidRecipient {
  std::string OahPcNo, ToahOrgnlyNo, ToahTypeCd, SmartphoneYn, Fnm, LtcMgmtNo, Hipin, CheHpNo,
      OthorToahTypeCd, LtcAdminSym, LtcAdminNm, HpModelNm, AppVer, CenType, BrchCd, BrchPstnType,
      BrchNm, RunCenNm, MapYn, GdanhprUseYn, UtilClsAgreYn, ClsAgreDthms, GdanhprNm, ServiceKind,
      GdanhprBday, FmlyRelNm, GdanhprEmailAddr, FmlyAgreYn, FmlyRelYn1, FmlyRelYn2, HipinChk,
      ToahCnclctrTypeCd, JobType, RegAplySeqNo, CheHpNo2, LtcMgmtNoSeq, TagId, OthHoNo,
      ServiceKindNm, ContLtcAdminSym, CheHipin, CfrmLlmon, CfrmLmon, CfrmCmon, CtrFrDt, CtrToDt,
      RegDt2, CnclctrDt2, HpNo, CncrEndYn, Rowchk;

  using P = RfidRecipient;
  static constexpr auto fields = std::tuple{
      lowerText("OAH_PC_NO", &P::OahPcNo),
      lowerText("TOAH_ORGNLY_NO", &P::ToahOrgnlyNo),
      lowerText("TOAH_TYPE_CD", &P::ToahTypeCd),
      lowerText("SMARTPHONE_YN", &P::SmartphoneYn),
      lowerText("FNM", &P::Fnm),
      lowerText("LTC_MGMT_NO", &P::LtcMgmtNo),
      lowerText("HIPIN", &P::Hipin),
      lowerText("CHE_HP_NO", &P::CheHpNo),
      lowerText("OTHOR_TOAH_TYPE_CD", &P::OthorToahTypeCd),
      lowerText("LTC_ADMIN_SYM", &P::LtcAdminSym),
      lowerText("LTC_ADMIN_NM", &P::LtcAdminNm),
      lowerText("HP_MODEL_NM", &P::HpModelNm),
      lowerText("APP_VER", &P::AppVer),
      lowerText("CEN_TYPE", &P::CenType),
      lowerText("BRCH_CD", &P::BrchCd),
      lowerText("BRCH_PSTN_TYPE", &P::BrchPstnType),
      lowerText("BRCH_NM", &P::BrchNm),
      lowerText("RUN_CEN_NM", &P::RunCenNm),
      lowerText("MAP_YN", &P::MapYn),
      lowerText("GDANHPR_USE_YN", &P::GdanhprUseYn),
      lowerText("UTIL_CLS_AGRE_YN", &P::UtilClsAgreYn),
      lowerText("CLS_AGRE_DTHMS", &P::ClsAgreDthms),
      lowerText("GDANHPR_NM", &P::GdanhprNm),
      lowerText("SERVICE_KIND", &P::ServiceKind),
      lowerText("GDANHPR_BDAY", &P::GdanhprBday),
      lowerText("FMLY_REL_NM", &P::FmlyRelNm),
      lowerText("GDANHPR_EMAIL_ADDR", &P::GdanhprEmailAddr),
      lowerText("FMLY_AGRE_YN", &P::FmlyAgreYn),
      lowerText("FMLY_REL_YN1", &P::FmlyRelYn1),
      lowerText("FMLY_REL_YN2", &P::FmlyRelYn2),
      lowerText("HIPIN_CHK", &P::HipinChk),
      lowerText("TOAH_CNCLCTR_TYPE_CD", &P::ToahCnclctrTypeCd),
      lowerText("JOB_TYPE", &P::JobType),
      lowerText("REG_APLY_SEQ_NO", &P::RegAplySeqNo),
      lowerText("CHE_HP_NO2", &P::CheHpNo2),
      lowerText("LTC_MGMT_NO_SEQ", &P::LtcMgmtNoSeq),
      lowerText("TAG_ID", &P::TagId),
      lowerText("OTH_HO_NO", &P::OthHoNo),
      lowerText("SERVICE_KIND_NM", &P::ServiceKindNm),
      lowerText("CONT_LTC_ADMIN_SYM", &P::ContLtcAdminSym),
      lowerText("CHE_HIPIN", &P::CheHipin),
      lowerText("CFRM_LLMON", &P::CfrmLlmon),
      lowerText("CFRM_LMON", &P::CfrmLmon),
      lowerText("CFRM_CMON", &P::CfrmCmon),
      lowerText("CTR_FR_DT", &P::CtrFrDt),
      lowerText("CTR_TO_DT", &P::CtrToDt),
      lowerTextOmitEmpty("REG_DT2", &P::RegDt2),
      lowerTextOmitEmpty("CNCLCTR_DT2", &P::CnclctrDt2),
      lowerTextOmitEmpty("HP_NO", &P::HpNo),
      lowerTextOmitEmpty("CNCR_END_YN", &P::CncrEndYn),
      lowerTextOmitEmpty("ROWCHK", &P::Rowchk),
  };
};

// A register entry counts when it names a terminal or a beneficiary.
inline bool namesTerminalOrBeneficiary(const RfidRecipient& r) {
  return !r.OahPcNo.empty() || !r.LtcMgmtNo.empty();
}
inline bool namesBeneficiaryOrServiceDay(const RfidUnapproved& r) {
  return !r.LtcMgmtNo.empty() || !r.ServiceDate.empty();
}

inline constexpr Endpoint<RfidUnapproved> kRfidUnapproved{
    .path = "/npbs/f/c/627/selectNadmDesc.do?_SCRN_ID=npfc627m01&charset=UTF-8",
    .label = "NadmDesc",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_resultList",
    .keep = namesBeneficiaryOrServiceDay,
    .banner = "\n=== RFID 미승인 추출 ===",
};

inline constexpr Endpoint<StaffWork> kStaffWork{
    .path = "/npbs/r/e/101/selectApprvCheWkgList.do?_SCRN_ID=npre101m02&charset=UTF-8",
    .label = "ApprvCheWkgList",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_result",
    .keep = nonEmpty<&StaffWork::CaregiverName>,
    .banner = "\n=== 근무현황 추출 ===",
};

inline constexpr Endpoint<TagApplyStatus> kTagApplyStatus{
    .path = "/npbs/f/c/529/selectTagBcnList.do?_SCRN_ID=npfc529m02&charset=UTF-8",
    .label = "TagApplyStatus",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_result",
    .keep = nonEmpty<&TagApplyStatus::LtcMgmtNo>,
    .banner = "\n=== 태그 신청 진행 상태 추출 ===",
    .done = "  ✅ 태그 신청 진행 상태 {}건 수집 완료",
};

inline constexpr Endpoint<RfidRecipient> kRfidRecipientList{
    .path = "/npbs/f/c/527/selectApprvPaymtPcList.do?_SCRN_ID=npfc527m01&charset=UTF-8",
    .label = "npfc527/ApprvPaymtPcList",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_apprvPaymtPcList",
    .keep = namesTerminalOrBeneficiary,
    .banner = "\n=== 결제 PC 등록 통보대상 list 추출 (npfc527) ===",
    .done = "  ✅ 결제 PC 등록 통보대상 list {}건 수집 완료",
    .rowTag = "npfc527/ds_apprvPaymtPcList",
};

inline constexpr Endpoint<RfidRecipient> kRfidRecipientDetail{
    .path = "/npbs/f/c/528/selectApprvPaymtPcList.do?_SCRN_ID=npfc528m01&charset=UTF-8",
    .label = "npfc528/ApprvPaymtPcList",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_apprvPaymtPcList",
    .banner = "\n=== 결제 PC 등록 통보대상 상세 추출 (npfc528) ===",
};

// The month a register is asked for: YYYY-MM written YYYYMM, any other text
// unchanged, and the month of `today` when empty.
[[nodiscard]] std::string registerMonth(std::string_view month, const LocalDate& today);

[[nodiscard]] std::vector<RfidUnapproved> ParseRfidUnapprovedXML(std::string_view text,
                                                                 std::string_view month);
[[nodiscard]] std::vector<StaffWork> ParseStaffWorkXML(std::string_view text,
                                                       std::string_view month);
[[nodiscard]] std::vector<TagApplyStatus> ParseTagApplyStatusXML(std::string_view text);
[[nodiscard]] std::vector<RfidRecipient> ParseRfidRecipientListXML(std::string_view text);
// The first row, whatever it holds; none when the answer has no row.
[[nodiscard]] std::optional<RfidRecipient> ParseRfidRecipientDetailXML(std::string_view text);

[[nodiscard]] Result<std::vector<RfidUnapproved>> FetchRfidUnapproved(const PortalCall& call,
                                                                      std::string_view month);
[[nodiscard]] Result<std::vector<StaffWork>> FetchStaffWork(const PortalCall& call,
                                                            std::string_view month);
[[nodiscard]] Result<std::vector<TagApplyStatus>> FetchTagApplyStatus(const PortalCall& call);
[[nodiscard]] Result<std::vector<RfidRecipient>> FetchRfidRecipientList(const PortalCall& call,
                                                                        std::string_view month,
                                                                        std::string_view status);
[[nodiscard]] Result<std::optional<RfidRecipient>> FetchRfidRecipientDetail(
    const PortalCall& call, std::string_view ltc_mgmt_no);

}  // namespace corvane::npbs
