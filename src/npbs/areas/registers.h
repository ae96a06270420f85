/*
 * Declares four record types read from the RFID and work-register screens, the keep rules that
 * drop empty rows, and the Endpoint constants that registers.cpp passes to parseRows, fetchRows or
 * sendRequest. Each record's fields tuple maps a portal column to a member. The two monthly
 * records also carry a ServiceMonth with no column, which their Parse functions fill after
 * reading. RfidRecipient serves both the list and the detail screen, whose answers share the
 * dataset name ds_apprvPaymtPcList.
 */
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
  static constexpr std::string_view description =
      "One service record of the month that the portal has not approved (RFID 미승인).";
  // ServiceMonth is the one member not read from a column of the answer.
  std::string BeneficiaryName, LtcMgmtNo, BirthDate, Grade, ServiceDate, ServiceTime, CaregiverName,
      UnapprovedReason, ServiceMonth;

  using U = RfidUnapproved;
  // Grade goes through NormalizeGrade and ServiceDate through dashedDate, while BirthDate and
  // ServiceTime stay as the portal writes them. The service_month entry names an empty column, so
  // ParseRfidUnapprovedXML sets it afterwards.
  static constexpr auto fields = std::tuple{
      Text<U>{"beneficiary_name", "FNM", &U::BeneficiaryName},
      described(Text<U>{"ltc_mgmt_no", "LTC_MGMT_NO", &U::LtcMgmtNo},
                "Long-term-care management number (장기요양인정번호) of the beneficiary."),
      described(Text<U>{"birth_date", "BDAY", &U::BirthDate},
                "Birth date of the beneficiary as the portal writes it."),
      described(Text<U>{"grade", "LTC_RCGT_GRADE_CD", &U::Grade, NormalizeGrade},
                "Long-term-care grade (장기요양등급) of the beneficiary."),
      described(Text<U>{"service_date", "LTCP_OFFR_DT", &U::ServiceDate, dashedDate},
                "Day the service was given."),
      described(Text<U>{"service_time", "LTCP_OFFR_TM", &U::ServiceTime},
                "Time of the service as the portal writes it."),
      Text<U>{"caregiver_name", "CHE_NM", &U::CaregiverName},
      described(Text<U>{"unapproved_reason", "NADM_DESC", &U::UnapprovedReason},
                "The portal's text on why the record was not approved."),
      described(Text<U>{"service_month", "", &U::ServiceMonth},
                "Month that was asked for, set by the fetch: YYYYMM, or the given text unchanged "
                "when it was neither YYYY-MM nor empty."),  // the month asked for
  };
};

// One caregiver's line of the month's work register (근무현황).
struct StaffWork {
  static constexpr std::string_view description =
      "One caregiver's line of the month's work register (근무현황).";
  // Age and both work times are kept as text. AdminSym is read from each row's own LTC_ADMIN_SYM
  // column.
  std::string CaregiverName, CaregiverID, BirthDate, Age, QualificationKind, WorkStartTime,
      WorkEndTime, DistrictName, ServiceTypeCode, AdminSym, ServiceMonth;

  using W = StaffWork;
  // Unlike RfidUnapproved, no entry here passes a converter, so BDAY and the work times get none.
  static constexpr auto fields = std::tuple{
      Text<W>{"caregiver_name", "FNM", &W::CaregiverName},
      described(Text<W>{"caregiver_id", "HIPIN", &W::CaregiverID},
                "The portal's identifier number of the caregiver."),
      described(Text<W>{"birth_date", "BDAY", &W::BirthDate},
                "Birth date of the caregiver as the portal writes it."),
      described(Text<W>{"age", "AGE", &W::Age}, "Age of the caregiver as the portal writes it."),
      described(Text<W>{"qualification_kind", "QLF_KIND", &W::QualificationKind},
                "Kind of qualification of the caregiver as the portal writes it."),
      described(Text<W>{"work_start_time", "WKG_FR_TM", &W::WorkStartTime},
                "Start of the caregiver's working time as the portal writes it."),
      described(Text<W>{"work_end_time", "WKG_TO_TM", &W::WorkEndTime},
                "End of the caregiver's working time as the portal writes it."),
      Text<W>{"district_name", "H_DONG_NM", &W::DistrictName},
      described(Text<W>{"service_type_code", "OAH_PTTN_CD", &W::ServiceTypeCode},
                "Service-type code of the work as the portal writes it, not turned into a name."),
      described(Text<W>{"admin_sym", "LTC_ADMIN_SYM", &W::AdminSym},
                "Institution code (기관기호) of the long-term-care institution."),
      described(Text<W>{"service_month", "", &W::ServiceMonth},
                "Month that was asked for, set by the fetch: YYYYMM, or the given text unchanged "
                "when it was neither YYYY-MM nor empty."),  // the month asked for
  };
};

// One RFID tag application and how far it has come (태그 신청 진행 상태).
struct TagApplyStatus {
  static constexpr std::string_view description =
      "One RFID tag application and how far it has come (태그 신청 진행 상태).";
  // ApplyDate and ProcDate hold date and time together as the portal writes them, and no entry
  // passes a converter.
  std::string BeneficiaryName, LtcMgmtNo, BirthDate, ApplyDate, ApplyStatus, ProcDate, TagProductNo,
      Note;

  using T = TagApplyStatus;
  static constexpr auto fields = std::tuple{
      Text<T>{"beneficiary_name", "FNM", &T::BeneficiaryName},
      described(Text<T>{"ltc_mgmt_no", "LTC_MGMT_NO", &T::LtcMgmtNo},
                "Long-term-care management number (장기요양인정번호) of the beneficiary."),
      described(Text<T>{"birth_date", "BDAY", &T::BirthDate},
                "Birth date of the beneficiary as the portal writes it."),
      described(Text<T>{"apply_date", "APLY_DTHMS", &T::ApplyDate},
                "Date and time the RFID tag was applied for, as the portal writes it."),
      described(Text<T>{"apply_status", "APLY_STAT_NM", &T::ApplyStatus},
                "Status of the application (진행 상태) by name, as the portal writes it."),
      described(Text<T>{"proc_date", "PROC_DTHMS", &T::ProcDate},
                "Date and time the application was processed, as the portal writes it."),
      described(Text<T>{"tag_product_no", "TAG_PRD_YYYY_NO", &T::TagProductNo},
                "Product number of the RFID tag as the portal writes it."),
      described(Text<T>{"note", "NOTE", &T::Note}, "The portal's remark on the application."),
  };
};

// A text keyed by its column in lower case, left out of the object when empty.
template <class R>
constexpr Text<R> lowerTextOmitEmpty(std::string_view column, std::string R::*member) {
  // Used only for the last five RfidRecipient columns, REG_DT2 through ROWCHK. The key is left
  // empty and the converter null.
  return Text<R>{{}, column, member, nullptr, true};
}

// One entry of the terminal-registration register (결제 PC 등록 통보대상),
// shared by the list and the detail screen. Keys are the columns in lower case.
struct RfidRecipient {
  static constexpr std::string_view description =
      "One entry of the terminal-registration register (결제 PC 등록 통보대상).";
  // Every member is a string, so dates, sequence numbers and flags all stay text.
  std::string OahPcNo, ToahOrgnlyNo, ToahTypeCd, SmartphoneYn, Fnm, LtcMgmtNo, Hipin, CheHpNo,
      OthorToahTypeCd, LtcAdminSym, LtcAdminNm, HpModelNm, AppVer, CenType, BrchCd, BrchPstnType,
      BrchNm, RunCenNm, MapYn, GdanhprUseYn, UtilClsAgreYn, ClsAgreDthms, GdanhprNm, ServiceKind,
      GdanhprBday, FmlyRelNm, GdanhprEmailAddr, FmlyAgreYn, FmlyRelYn1, FmlyRelYn2, HipinChk,
      ToahCnclctrTypeCd, JobType, RegAplySeqNo, CheHpNo2, LtcMgmtNoSeq, TagId, OthHoNo,
      ServiceKindNm, ContLtcAdminSym, CheHipin, CfrmLlmon, CfrmLmon, CfrmCmon, CtrFrDt, CtrToDt,
      RegDt2, CnclctrDt2, HpNo, CncrEndYn, Rowchk;

  using P = RfidRecipient;
  // CTR_FR_DT and CTR_TO_DT are read with lowerText and no dashedDate, unlike the contract dates
  // of ContractHistory.
  static constexpr auto fields = std::tuple{
      described(lowerText("OAH_PC_NO", &P::OahPcNo),
                "Number of the registered payment terminal (결제 PC)."),
      lowerText("TOAH_ORGNLY_NO", &P::ToahOrgnlyNo),
      described(lowerText("TOAH_TYPE_CD", &P::ToahTypeCd), "A code as the portal writes it."),
      described(lowerText("SMARTPHONE_YN", &P::SmartphoneYn), "Y/N flag as the portal writes it."),
      described(lowerText("FNM", &P::Fnm), "Name of the beneficiary."),
      described(lowerText("LTC_MGMT_NO", &P::LtcMgmtNo),
                "Long-term-care management number (장기요양인정번호) of the beneficiary."),
      lowerText("HIPIN", &P::Hipin),
      described(lowerText("CHE_HP_NO", &P::CheHpNo),
                "Mobile phone number of the caregiver as the portal writes it."),
      described(lowerText("OTHOR_TOAH_TYPE_CD", &P::OthorToahTypeCd),
                "A code as the portal writes it."),
      described(lowerText("LTC_ADMIN_SYM", &P::LtcAdminSym),
                "Institution code (기관기호) of the long-term-care institution."),
      described(lowerText("LTC_ADMIN_NM", &P::LtcAdminNm),
                "Name of the long-term-care institution."),
      described(lowerText("HP_MODEL_NM", &P::HpModelNm), "Model name of the mobile phone."),
      described(lowerText("APP_VER", &P::AppVer), "Version of the app as the portal writes it."),
      lowerText("CEN_TYPE", &P::CenType),
      described(lowerText("BRCH_CD", &P::BrchCd),
                "Code of the branch office as the portal writes it."),
      lowerText("BRCH_PSTN_TYPE", &P::BrchPstnType),
      described(lowerText("BRCH_NM", &P::BrchNm), "Name of the branch office."),
      described(lowerText("RUN_CEN_NM", &P::RunCenNm), "A name as the portal writes it."),
      described(lowerText("MAP_YN", &P::MapYn), "Y/N flag as the portal writes it."),
      described(lowerText("GDANHPR_USE_YN", &P::GdanhprUseYn), "Y/N flag as the portal writes it."),
      described(lowerText("UTIL_CLS_AGRE_YN", &P::UtilClsAgreYn),
                "Y/N flag as the portal writes it."),
      described(lowerText("CLS_AGRE_DTHMS", &P::ClsAgreDthms),
                "A date and time as the portal writes it."),
      described(lowerText("GDANHPR_NM", &P::GdanhprNm), "Name of the guardian."),
      lowerText("SERVICE_KIND", &P::ServiceKind),
      described(lowerText("GDANHPR_BDAY", &P::GdanhprBday),
                "Birth date of the guardian as the portal writes it."),
      described(lowerText("FMLY_REL_NM", &P::FmlyRelNm),
                "Name of the family relation as the portal writes it."),
      described(lowerText("GDANHPR_EMAIL_ADDR", &P::GdanhprEmailAddr),
                "E-mail address of the guardian."),
      described(lowerText("FMLY_AGRE_YN", &P::FmlyAgreYn), "Y/N flag as the portal writes it."),
      described(lowerText("FMLY_REL_YN1", &P::FmlyRelYn1), "Y/N flag as the portal writes it."),
      described(lowerText("FMLY_REL_YN2", &P::FmlyRelYn2), "Y/N flag as the portal writes it."),
      lowerText("HIPIN_CHK", &P::HipinChk),
      described(lowerText("TOAH_CNCLCTR_TYPE_CD", &P::ToahCnclctrTypeCd),
                "A code as the portal writes it."),
      lowerText("JOB_TYPE", &P::JobType),
      lowerText("REG_APLY_SEQ_NO", &P::RegAplySeqNo),
      described(lowerText("CHE_HP_NO2", &P::CheHpNo2),
                "Second mobile phone number of the caregiver as the portal writes it."),
      lowerText("LTC_MGMT_NO_SEQ", &P::LtcMgmtNoSeq),
      described(lowerText("TAG_ID", &P::TagId), "Identifier of the RFID tag."),
      lowerText("OTH_HO_NO", &P::OthHoNo),
      described(lowerText("SERVICE_KIND_NM", &P::ServiceKindNm), "A name as the portal writes it."),
      described(lowerText("CONT_LTC_ADMIN_SYM", &P::ContLtcAdminSym),
                "An institution code (기관기호) as the portal writes it."),
      described(lowerText("CHE_HIPIN", &P::CheHipin),
                "The portal's identifier number of the caregiver."),
      lowerText("CFRM_LLMON", &P::CfrmLlmon),
      lowerText("CFRM_LMON", &P::CfrmLmon),
      lowerText("CFRM_CMON", &P::CfrmCmon),
      described(lowerText("CTR_FR_DT", &P::CtrFrDt),
                "First day of the contract period as the portal writes it."),
      described(lowerText("CTR_TO_DT", &P::CtrToDt),
                "Last day of the contract period as the portal writes it."),
      described(lowerTextOmitEmpty("REG_DT2", &P::RegDt2), "A date as the portal writes it."),
      described(lowerTextOmitEmpty("CNCLCTR_DT2", &P::CnclctrDt2),
                "A date as the portal writes it."),
      described(lowerTextOmitEmpty("HP_NO", &P::HpNo),
                "Mobile phone number as the portal writes it."),
      described(lowerTextOmitEmpty("CNCR_END_YN", &P::CncrEndYn),
                "Y/N flag as the portal writes it."),
      lowerTextOmitEmpty("ROWCHK", &P::Rowchk),
  };
};

// A register entry counts when it names a terminal or a beneficiary.
inline bool namesTerminalOrBeneficiary(const RfidRecipient& r) {
  // Used as kRfidRecipientList's keep filter. The detail Endpoint sets none, so a detail row is
  // returned even when both members are empty.
  return !r.OahPcNo.empty() || !r.LtcMgmtNo.empty();
}
// kRfidUnapproved's keep filter keeps a record that has a management number or a service day. It
// tests the record after reading, so ServiceDate is already the dashedDate result.
inline bool namesBeneficiaryOrServiceDay(const RfidUnapproved& r) {
  return !r.LtcMgmtNo.empty() || !r.ServiceDate.empty();
}

// Sets no done text; FetchRfidUnapproved logs its own line with the count and the month.
inline constexpr Endpoint<RfidUnapproved> kRfidUnapproved{
    .path = "/npbs/f/c/627/selectNadmDesc.do?_SCRN_ID=npfc627m01&charset=UTF-8",
    .label = "NadmDesc",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_resultList",
    .keep = namesBeneficiaryOrServiceDay,
    .banner = "\n=== RFID 미승인 추출 ===",
};

// Keeps only rows whose stored CaregiverName is not empty. Like kRfidUnapproved it has no done
// text, and FetchStaffWork logs its own line.
inline constexpr Endpoint<StaffWork> kStaffWork{
    .path = "/npbs/r/e/101/selectApprvCheWkgList.do?_SCRN_ID=npre101m02&charset=UTF-8",
    .label = "ApprvCheWkgList",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_result",
    .keep = nonEmpty<&StaffWork::CaregiverName>,
    .banner = "\n=== 근무현황 추출 ===",
};

// Posts to the same path as kRfidTags in history.h, but reads ds_result instead of ds_tagList and
// keeps a row only when it has a management number. FetchTagApplyStatus sends APLY_STAT_CD where
// FetchRfidTags sends PROC_STAT. Changing the path here does not change kRfidTags.
inline constexpr Endpoint<TagApplyStatus> kTagApplyStatus{
    .path = "/npbs/f/c/529/selectTagBcnList.do?_SCRN_ID=npfc529m02&charset=UTF-8",
    .label = "TagApplyStatus",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_result",
    .keep = nonEmpty<&TagApplyStatus::LtcMgmtNo>,
    .banner = "\n=== 태그 신청 진행 상태 추출 ===",
    .done = "  ✅ 태그 신청 진행 상태 {}건 수집 완료",
};

// The only Endpoint in these files with a rowTag. Its label, banner and rowTag all carry the
// npfc527 screen name that also appears in the path.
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

// Shares the dataset name and RfidRecipient with kRfidRecipientList but posts to the npfc528 path.
// It has no keep filter and no done text, so FetchRfidRecipientDetail logs both the found and the
// not-found case itself.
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

// month is copied into every record as given; FetchRfidUnapproved passes it the registerMonth
// result.
[[nodiscard]] std::vector<RfidUnapproved> ParseRfidUnapprovedXML(std::string_view text,
                                                                 std::string_view month);
// The same holds here: FetchStaffWork passes the registerMonth result as month.
[[nodiscard]] std::vector<StaffWork> ParseStaffWorkXML(std::string_view text,
                                                       std::string_view month);
[[nodiscard]] std::vector<TagApplyStatus> ParseTagApplyStatusXML(std::string_view text);
// Applies namesTerminalOrBeneficiary through kRfidRecipientList.
[[nodiscard]] std::vector<RfidRecipient> ParseRfidRecipientListXML(std::string_view text);
// The first row, whatever it holds; none when the answer has no row.
[[nodiscard]] std::optional<RfidRecipient> ParseRfidRecipientDetailXML(std::string_view text);

// An error from the send or the column check is returned as is; otherwise the result is the parsed
// records, possibly none.
[[nodiscard]] Result<std::vector<RfidUnapproved>> FetchRfidUnapproved(const PortalCall& call,
                                                                      std::string_view month);
[[nodiscard]] Result<std::vector<StaffWork>> FetchStaffWork(const PortalCall& call,
                                                            std::string_view month);
[[nodiscard]] Result<std::vector<TagApplyStatus>> FetchTagApplyStatus(const PortalCall& call);
// month and status are accepted but never used in the request.
[[nodiscard]] Result<std::vector<RfidRecipient>> FetchRfidRecipientList(const PortalCall& call,
                                                                        std::string_view month,
                                                                        std::string_view status);
// Success with an empty optional means the answer had no row; an error means the send or the
// column check failed.
[[nodiscard]] Result<std::optional<RfidRecipient>> FetchRfidRecipientDetail(
    const PortalCall& call, std::string_view ltc_mgmt_no);

}  // namespace corvane::npbs
