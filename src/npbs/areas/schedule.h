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
  std::string BeneficiaryName, BirthDate, Grade, ContractNo, ServiceTypeCode, ServiceDate,
      ServiceTime;
  std::int64_t ServiceMinutes = 0;
  std::string CaregiverName, CaregiverID;

  using S = ServiceSchedule;
  static constexpr auto fields = std::tuple{
      Text<S>{"beneficiary_name", "FNM", &S::BeneficiaryName},
      Text<S>{"birth_date", "BDAY", &S::BirthDate},
      Text<S>{"grade", "LTC_RCGT_GRADE_CD", &S::Grade},
      Text<S>{"contract_no", "LTCP_CTR_NO", &S::ContractNo},
      Text<S>{"service_type_code", "LTCP_CLSFC_CD", &S::ServiceTypeCode},
      Text<S>{"service_date", "LTCP_OFFR_DT", &S::ServiceDate, dashedDate},
      Text<S>{"service_time", "LTCP_OFFR_TM", &S::ServiceTime},
      Int64<S>{"service_minutes", "LTCP_OFFR_TMN", &S::ServiceMinutes, leadingInt},
      Text<S>{"caregiver_name", "CHE_NM", &S::CaregiverName},
      Text<S>{"caregiver_id", "CHE_HIPIN", &S::CaregiverID},
  };
};

// One electronic visit record (출퇴근 기록).
struct Attendance {
  std::string BeneficiaryName, LtcMgmtNo, CaregiverName, CaregiverPhone, ActualStart, ActualEnd,
      ScheduledStart, ScheduledEnd;
  std::int64_t ActualMinutes = 0;
  std::string TransType, AllowYN, UseYN, GuardianSignYN, CaregiverSignYN, ServiceContentYN, TagID,
      RfidAdmNo, ContractNo, ServiceTypeCode, Grade, ServiceDate, ServiceYearMonth;

  using A = Attendance;
  static constexpr auto fields = std::tuple{
      Text<A>{"beneficiary_name", "FNM", &A::BeneficiaryName},
      Text<A>{"ltc_mgmt_no", "LTC_MGMT_NO", &A::LtcMgmtNo},
      Text<A>{"caregiver_name", "RECU_SFF_NM", &A::CaregiverName},
      Text<A>{"caregiver_phone", "TRANS_HP_NO", &A::CaregiverPhone},
      Text<A>{"actual_start", "LTCP_FR_DTHMS", &A::ActualStart},
      Text<A>{"actual_end", "LTCP_TO_DTHMS", &A::ActualEnd},
      Text<A>{"scheduled_start", "STR_TM", &A::ScheduledStart},
      Text<A>{"scheduled_end", "END_TM", &A::ScheduledEnd},
      Int64<A>{"actual_minutes", "LTCP_OFFR_TOT_TMN", &A::ActualMinutes, leadingInt},
      Text<A>{"trans_type", "SVC_TRANS_TYPE_CD", &A::TransType},
      Text<A>{"allow_yn", "ALLOW_YN", &A::AllowYN},
      Text<A>{"use_yn", "USE_YN", &A::UseYN},
      Text<A>{"guardian_sign_yn", "GDANHPR_SIGNG_YN", &A::GuardianSignYN},
      Text<A>{"caregiver_sign_yn", "CHE_SIGNG_YN", &A::CaregiverSignYN},
      Text<A>{"service_content_yn", "SVC_CONTN_SAVE_YN", &A::ServiceContentYN},
      Text<A>{"tag_id", "TAG_ID", &A::TagID},
      Text<A>{"rfid_adm_no", "RFID_ADM_NO", &A::RfidAdmNo},
      Text<A>{"contract_no", "LTCP_CTR_NO", &A::ContractNo},
      Text<A>{"service_type_code", "LTCP_CLSFC_CD", &A::ServiceTypeCode},
      Text<A>{"grade", "LTC_RCGT_GRADE_CD", &A::Grade},
      Text<A>{"service_date", "LTCP_FR_DT", &A::ServiceDate, dashedDate},
      Text<A>{"service_year_month", "LTCP_OFFR_YYYYMM", &A::ServiceYearMonth},
  };
};

// The portal's own automatic-transmission figures, passed through as written.
struct AttendanceSummary {
  std::int64_t TotalContracts = 0;
  std::int64_t TotalTransmit = 0;
  std::string AutoPercent;

  using S = AttendanceSummary;
  static constexpr auto fields = std::tuple{
      Int64<S>{"total_contracts", "TOT_CTR", &S::TotalContracts, leadingInt},
      Int64<S>{"total_transmit", "TOT_TRANS", &S::TotalTransmit, leadingInt},
      Text<S>{"auto_percent", "TOT_PERCENT", &S::AutoPercent},
  };
};

struct AttendanceRecords {
  std::vector<Attendance> Records;
  std::optional<AttendanceSummary> Summary;  // only when ds_autoPercent has a row
};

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
[[nodiscard]] AttendanceRecords ParseAttendanceXML(std::string_view text);

[[nodiscard]] Result<std::vector<ServiceSchedule>> FetchSchedules(const PortalCall& call);
[[nodiscard]] Result<AttendanceRecords> FetchAttendance(const PortalCall& call);

}  // namespace corvane::npbs
