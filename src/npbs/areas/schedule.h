/*
 * Record layouts for the month's service schedules and RFID visit records, and the two portal
 * endpoints they come from. Each struct pairs its plain members with a fields tuple. An entry
 * gives the output name, the portal column, the member it fills and, where present, a converter
 * and a description. The record types are what parseRows, readRow and ColumnCheck::read are given,
 * so a change to a tuple changes both parsing and the column check. The Endpoint constants bind
 * each screen's path, the answer dataset its rows sit in, and its log texts.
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

// Service schedules and RFID attendance of the current month.
namespace corvane::npbs {

// One planned home-visit service (급여일정).
struct ServiceSchedule {
  static constexpr std::string_view description = "One planned home-visit service (급여일정).";
  std::string BeneficiaryName, BirthDate, Grade, ContractNo, ServiceTypeCode, ServiceDate,
      ServiceTime;
  // Filled through leadingInt: "90" gives 90, "12.5" gives 12, and an empty or non-numeric text
  // gives 0. So 0 cannot tell a missing value from a real zero; only the column check tells a
  // dropped column apart.
  std::int64_t ServiceMinutes = 0;
  std::string CaregiverName, CaregiverID;

  using S = ServiceSchedule;
  // An entry without a converter keeps the column's text exactly as sent. Grade and
  // service_type_code are stored raw here: NormalizeGrade and serviceTypeName are not applied.
  // service_date goes through dashedDate, so an 8-character value "12345678" becomes "1234-56-78"
  // and any other length is kept as written.
  static constexpr auto fields = std::tuple{
      Text<S>{"beneficiary_name", "FNM", &S::BeneficiaryName},
      described(Text<S>{"birth_date", "BDAY", &S::BirthDate},
                "Birth date of the beneficiary as the portal writes it."),
      described(Text<S>{"grade", "LTC_RCGT_GRADE_CD", &S::Grade},
                "Long-term-care grade (장기요양등급) code of the beneficiary as the portal writes "
                "it, not normalised."),
      described(Text<S>{"contract_no", "LTCP_CTR_NO", &S::ContractNo},
                "The portal's number of the contract the service is planned under."),
      described(Text<S>{"service_type_code", "LTCP_CLSFC_CD", &S::ServiceTypeCode},
                kServiceTypeCodeNote),
      described(Text<S>{"service_date", "LTCP_OFFR_DT", &S::ServiceDate, dashedDate},
                "Day of the planned service."),
      described(Text<S>{"service_time", "LTCP_OFFR_TM", &S::ServiceTime},
                "Time of day of the planned service, as the portal writes it."),
      described(Int64<S>{"service_minutes", "LTCP_OFFR_TMN", &S::ServiceMinutes, leadingInt},
                "Planned length of the service in minutes."),
      described(Text<S>{"caregiver_name", "CHE_NM", &S::CaregiverName},
                "Name of the caregiver planned for the service."),
      described(Text<S>{"caregiver_id", "CHE_HIPIN", &S::CaregiverID},
                "The portal's identifier of the caregiver, as the portal writes it."),
  };
};

// One electronic visit record (출퇴근 기록).
struct Attendance {
  static constexpr std::string_view description = "One electronic visit record (출퇴근 기록).";
  // Start, end and scheduled times stay text as the portal writes them. No member is parsed into a
  // time value.
  std::string BeneficiaryName, LtcMgmtNo, CaregiverName, CaregiverPhone, ActualStart, ActualEnd,
      ScheduledStart, ScheduledEnd;
  // Filled from LTCP_OFFR_TOT_TMN through leadingInt, so a blank or non-numeric value reads as 0.
  std::int64_t ActualMinutes = 0;
  std::string TransType, AllowYN, UseYN, GuardianSignYN, CaregiverSignYN, ServiceContentYN, TagID,
      RfidAdmNo, ContractNo, ServiceTypeCode, Grade, ServiceDate, ServiceYearMonth;

  using A = Attendance;
  // Only ServiceDate (from LTCP_FR_DT, through dashedDate) and ActualMinutes are converted. Every
  // Y/N flag, code, grade and ServiceYearMonth keeps the portal's text, so comparisons against
  // them must use the portal's spelling.
  static constexpr auto fields = std::tuple{
      Text<A>{"beneficiary_name", "FNM", &A::BeneficiaryName},
      described(Text<A>{"ltc_mgmt_no", "LTC_MGMT_NO", &A::LtcMgmtNo},
                "Long-term-care management number (장기요양인정번호) of the beneficiary."),
      described(Text<A>{"caregiver_name", "RECU_SFF_NM", &A::CaregiverName},
                "Name of the caregiver who gave the service."),
      described(Text<A>{"caregiver_phone", "TRANS_HP_NO", &A::CaregiverPhone},
                "Mobile phone number the visit record was sent from."),
      described(Text<A>{"actual_start", "LTCP_FR_DTHMS", &A::ActualStart},
                "Recorded start (check-in) of the service, date and time as the portal writes it."),
      described(Text<A>{"actual_end", "LTCP_TO_DTHMS", &A::ActualEnd},
                "Recorded end (check-out) of the service, date and time as the portal writes it."),
      described(Text<A>{"scheduled_start", "STR_TM", &A::ScheduledStart},
                "Planned start time of the service, as the portal writes it."),
      described(Text<A>{"scheduled_end", "END_TM", &A::ScheduledEnd},
                "Planned end time of the service, as the portal writes it."),
      described(Int64<A>{"actual_minutes", "LTCP_OFFR_TOT_TMN", &A::ActualMinutes, leadingInt},
                "Recorded length of the service in minutes."),
      described(
          Text<A>{"trans_type", "SVC_TRANS_TYPE_CD", &A::TransType},
          "The portal's code of how the visit record was transmitted, as the portal writes it."),
      described(Text<A>{"allow_yn", "ALLOW_YN", &A::AllowYN},
                "Y/N flag: whether the visit record is approved."),
      described(Text<A>{"use_yn", "USE_YN", &A::UseYN},
                "Y/N flag: whether the portal counts the visit record as in use."),
      described(Text<A>{"guardian_sign_yn", "GDANHPR_SIGNG_YN", &A::GuardianSignYN},
                "Y/N flag: whether the guardian signed the visit record."),
      described(Text<A>{"caregiver_sign_yn", "CHE_SIGNG_YN", &A::CaregiverSignYN},
                "Y/N flag: whether the caregiver signed the visit record."),
      described(Text<A>{"service_content_yn", "SVC_CONTN_SAVE_YN", &A::ServiceContentYN},
                "Y/N flag: whether the service content was saved with the visit record."),
      described(Text<A>{"tag_id", "TAG_ID", &A::TagID},
                "Identifier of the RFID tag the visit was recorded with."),
      described(Text<A>{"rfid_adm_no", "RFID_ADM_NO", &A::RfidAdmNo},
                "The portal's RFID management number of the visit record."),
      described(Text<A>{"contract_no", "LTCP_CTR_NO", &A::ContractNo},
                "The portal's number of the contract the service was given under."),
      described(Text<A>{"service_type_code", "LTCP_CLSFC_CD", &A::ServiceTypeCode},
                kServiceTypeCodeNote),
      described(Text<A>{"grade", "LTC_RCGT_GRADE_CD", &A::Grade},
                "Long-term-care grade (장기요양등급) code of the beneficiary as the portal writes "
                "it, not normalised."),
      described(Text<A>{"service_date", "LTCP_FR_DT", &A::ServiceDate, dashedDate},
                "Day of the service."),
      described(Text<A>{"service_year_month", "LTCP_OFFR_YYYYMM", &A::ServiceYearMonth},
                "Month of service, as the portal writes it."),
  };
};

// The portal's own automatic-transmission figures, passed through as written.
struct AttendanceSummary {
  static constexpr std::string_view description =
      "The portal's own automatic-transmission figures for the attendance records.";
  // Both counts are read with leadingInt: "12건" gives 12, and a blank value gives 0.
  std::int64_t TotalContracts = 0;
  std::int64_t TotalTransmit = 0;
  // Kept as text so a value such as "85.5%" passes through without any rounding or parsing.
  std::string AutoPercent;

  using S = AttendanceSummary;
  static constexpr auto fields = std::tuple{
      described(
          Int64<S>{"total_contracts", "TOT_CTR", &S::TotalContracts, leadingInt},
          "Number of contracts in the portal's automatic-transmission figures for the month."),
      described(
          Int64<S>{"total_transmit", "TOT_TRANS", &S::TotalTransmit, leadingInt},
          "Number of those contracts whose visits the portal counts as transmitted automatically."),
      described(Text<S>{"auto_percent", "TOT_PERCENT", &S::AutoPercent},
                "Automatic-transmission rate (자동전송률) of the contracts, as the portal writes "
                "it, decimals or percent sign included."),
  };
};

// The answer's dataset of the summary, beside the endpoint's own.
inline constexpr std::string_view kAttendanceSummaryDataset = "ds_autoPercent";

// Both parts come from the same answer. Records are read from kAttendance.dataset and Summary from
// kAttendanceSummaryDataset.
struct AttendanceRecords {
  std::vector<Attendance> Records;
  std::optional<AttendanceSummary> Summary;  // only when ds_autoPercent has a row
};

// The schedule rows sit in the answer's ds_result dataset. The keep filter is built from
// ContractNo and ServiceDate. The {} in done takes the number of records collected.
inline constexpr Endpoint<ServiceSchedule> kSchedules{
    .path = "/npbs/i/a/108/selectVisDyprList.do?_SCRN_ID=npia108m01&charset=UTF-8",
    .label = "VisDyprList",
    .dataset = "ds_result",
    .keep = nonEmpty<&ServiceSchedule::ContractNo, &ServiceSchedule::ServiceDate>,
    .banner = "=== 급여일정 추출 ===",
    .ruledBanner = true,
    .done = "  ✅ 급여일정 {}건 수집 완료",
    .failure = "급여일정 조회 실패",
};

// Unlike kSchedules, this endpoint sets no keep filter. Its dataset names only the visit rows; the
// summary lives in a second dataset of the same answer.
inline constexpr Endpoint<Attendance> kAttendance{
    .path = "/npbs/f/c/624/selectRfidServiceList.do?_SCRN_ID=npfc624m01&charset=UTF-8",
    .label = "RfidServiceList",
    .dataset = "ds_rfidServiceList",
    .banner = "=== 출퇴근 기록 추출 ===",
    .ruledBanner = true,
    .done = "  ✅ 출퇴근 기록 {}건 수집 완료",
    .failure = "출퇴근 기록 조회 실패",
};

[[nodiscard]] std::vector<ServiceSchedule> ParseServiceScheduleXML(std::string_view text);
// Summary is left empty when the summary dataset has no rows. Records are parsed either way.
[[nodiscard]] AttendanceRecords ParseAttendanceXML(std::string_view text);

// The month searched is the one containing call.today.
[[nodiscard]] Result<std::vector<ServiceSchedule>> FetchSchedules(const PortalCall& call);
// Besides a failed request, this fails when reportColumns rejects a missing column under the
// session's strict switch.
[[nodiscard]] Result<AttendanceRecords> FetchAttendance(const PortalCall& call);

}  // namespace corvane::npbs
