/*
 * Reads this month's planned services and RFID visit records from the portal. FetchSchedules sends
 * the month's first and last day with the user number and leaves sending, parsing and logging to
 * fetchRows with kSchedules. FetchAttendance sends its own request and checks that the answer
 * declares every column the Attendance and AttendanceSummary rows read. Only then does it parse
 * the text with ParseAttendanceXML. The two Parse functions work on answer text alone, apart from
 * any request.
 */
#include "npbs/areas/schedule.h"

#include <array>

namespace corvane::npbs {

std::vector<ServiceSchedule> ParseServiceScheduleXML(std::string_view text) {
  return parseRows(kSchedules, text);
}

AttendanceRecords ParseAttendanceXML(std::string_view text) {
  AttendanceRecords out;
  std::vector<std::string_view> summary_rows = extractDatasetRows(text, kAttendanceSummaryDataset);
  // Only the first row of the summary dataset is read. When the dataset has no rows, Summary stays
  // empty and Records are still parsed.
  if (!summary_rows.empty()) out.Summary = readRow<AttendanceSummary>(summary_rows.front());
  out.Records = parseRows(kAttendance, text);
  return out;
}

Result<std::vector<ServiceSchedule>> FetchSchedules(const PortalCall& call) {
  const MonthRange m = monthRangeOf(call.today);
  const std::array<Cell, 5> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"LTCP_OFFR_FR_DT", m.firstDay},
      {"LTCP_OFFR_TO_DT", m.lastDay},
      {"EGGR_NM", ""},
      {"FNM", ""},
  }};
  return fetchRows(call, kSchedules, row);
}

Result<AttendanceRecords> FetchAttendance(const PortalCall& call) {
  const MonthRange m = monthRangeOf(call.today);
  const std::array<Cell, 7> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"SEARCH_FR_DT", m.firstDay},
      {"SEARCH_TO_DT", m.lastDay},
      {"SVC_TRANS_TYPE_CD", ""},
      {"LTCP_CLSFC_CD", ""},
      {"SVC_CONTN_SAVE_YN", ""},
      {"SVC_PROC", ""},
  }};
  auto text = sendRequest(call, kAttendance, row);
  // A failed request returns its error unchanged, before any column is checked.
  if (!text) return std::unexpected(std::move(text.error()));
  ColumnCheck check;
  // Both datasets feed one ColumnCheck, so a single report lists what either one lacks. A dataset
  // the answer does not declare at all adds nothing.
  check.read<AttendanceSummary>(declaredColumns(*text, kAttendanceSummaryDataset))
      .read<Attendance>(declaredColumns(*text, kAttendance.dataset));
  // This returns early only when reportColumns gives an error. Otherwise the parse goes on and a
  // missing column reads as blanks.
  if (auto checked = reportColumns(call, kAttendance, check); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  AttendanceRecords out = ParseAttendanceXML(*text);
  logDone(call, kAttendance, out.Records.size());
  // The portal's rate is printed only under verbose and only when a summary row was found.
  if (call.session.verbose && out.Summary) {
    log::print("  자동전송률: {} (전송 {} / 전체 {})", out.Summary->AutoPercent,
               out.Summary->TotalTransmit, out.Summary->TotalContracts);
  }
  return out;
}

}  // namespace corvane::npbs
