// The month's service schedules and electronic visit records.
#include <fmt/format.h>

#include "tools/portal_sim/endpoints.h"

namespace corvane::portal_sim {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// The first and last day of the current calendar month, both inclusive, as day points.
struct Month {
  sys_days first, last;
};

// Builds the month from localToday: day 1 and std::chrono::last, so a day in February of a leap
// year gives the 1st and the 29th.
Month currentMonth() {
  year_month_day today(localToday());
  sys_days first{today.year() / today.month() / std::chrono::day(1)};
  sys_days last{today.year() / today.month() / std::chrono::last};
  return {first, last};
}

// Checks the institution first and returns its error unchanged. Then the two named ds_cond columns
// must equal the current month's first and last day as yyyymmdd, so any other range is refused.
Result<void> checkMonth(const EndpointCall& call, const char* from_col, const char* to_col) {
  if (auto ok = checkInstitution(call); !ok) return ok;
  Month m = currentMonth();
  return checkCells(call, {{from_col, yyyymmdd(m.first)}, {to_col, yyyymmdd(m.last)}});
}

// Two visits per person in the month.
Result<std::vector<Row>> scheduleRows(const EndpointCall& call) {
  // The month check comes first, so a wrong institution or period is reported before a non-empty
  // name filter.
  if (auto ok = checkMonth(call, "LTCP_OFFR_FR_DT", "LTCP_OFFR_TO_DT"); !ok) {
    return std::unexpected(ok.error());
  }
  // The screen's name filters, left empty: the whole institution.
  if (auto ok = checkCells(call, {{"EGGR_NM", ""}, {"FNM", ""}}); !ok) {
    return std::unexpected(ok.error());
  }
  // The month is read again here to place the visit dates inside the period that was just checked.
  Month m = currentMonth();
  std::vector<Row> rows;
  for (int i = 0; i < call.institution.beneficiaries; ++i) {
    for (int visit = 0; visit < 2; ++visit) {
      // The offset modulo 28 keeps every date between the 1st and the 28th, which exists in every
      // month. For i = 20, visit 0 falls on day offset 20 (the 21st) and visit 1 on (20 + 13) % 28
      // = 5 (the 6th).
      sys_days day = m.first + days((i + visit * 13) % 28);
      // Cells follow the table's column order. Hours run from 09:00 to 16:00 and durations are 60,
      // 90, 120 or 150 minutes. Caregivers come from beneficiaryName(500..502), so three
      // caregivers share every person.
      rows.push_back({beneficiaryName(i), birthDay(i), grade(i), contractNo(i), "001",
                      yyyymmdd(day), fmt::format("{:02d}:00", 9 + (i + visit) % 8),
                      std::to_string(60 + 30 * (i % 4)), beneficiaryName(500 + i % 3),
                      fmt::format("CG{:06d}", 100 + i % 3)});
    }
  }
  return rows;
}

// One electronic visit record per beneficiary in the current month, after the same month and
// institution check as the schedules.
Result<std::vector<Row>> attendanceRows(const EndpointCall& call) {
  if (auto ok = checkMonth(call, "SEARCH_FR_DT", "SEARCH_TO_DT"); !ok) {
    return std::unexpected(ok.error());
  }
  // The screen's four filters must be sent empty. An absent column also reads as empty, so leaving
  // one out passes too.
  if (auto ok = checkCells(call, {{"SVC_TRANS_TYPE_CD", ""},
                                  {"LTCP_CLSFC_CD", ""},
                                  {"SVC_CONTN_SAVE_YN", ""},
                                  {"SVC_PROC", ""}});
      !ok) {
    return std::unexpected(ok.error());
  }
  Month m = currentMonth();
  std::vector<Row> rows;
  for (int i = 0; i < call.institution.beneficiaries; ++i) {
    // For i = 30 the offset is 30 % 28 = 2, so the visit falls on the 3rd.
    sys_days day = m.first + days(i % 28);
    std::string d = yyyymmdd(day);
    // Every visit runs from 09:00 to 10:00 for 60 minutes. SVC_TRANS_TYPE_CD is "2" when i % 3 ==
    // 0 and "1" otherwise, which is the split the summary counts. GDANHPR_SIGNG_YN alternates
    // between Y and N by parity.
    rows.push_back({beneficiaryName(i),
                    ltcMgmtNo(i),
                    beneficiaryName(500 + i % 3),
                    fmt::format("010-3{:03d}-{:04d}", i % 3, 4000 + i),
                    d + "090000",
                    d + "100000",
                    "0900",
                    "1000",
                    "60",
                    i % 3 == 0 ? "2" : "1",
                    "Y",
                    "Y",
                    i % 2 == 0 ? "Y" : "N",
                    "Y",
                    "Y",
                    fmt::format("T{:08d}", 7000 + i),
                    fmt::format("R{:010d}", 90000 + i),
                    contractNo(i),
                    "001",
                    grade(i),
                    d,
                    d.substr(0, 6)});
  }
  return rows;
}

// DatasetAnswer keeps only a pointer to its columns, so the column list lives at namespace scope
// and outlasts every answer.
const std::vector<std::string_view> kSummaryColumns = {"TOT_CTR", "TOT_TRANS", "TOT_PERCENT"};

// The portal's own figures: every person has a contract, all but every third
// visit went out automatically.
std::vector<DatasetAnswer> attendanceSummary(const EndpointCall& call) {
  // The people with i % 3 == 0 number (n + 2) / 3, which is n / 3 rounded up. For n = 10 that is 4
  // (i = 0, 3, 6, 9), so sent is 6 and percent is "60.0". The zero case avoids dividing by n.
  int n = call.institution.beneficiaries;
  int sent = n - (n + 2) / 3;
  std::string percent = n == 0 ? "0" : fmt::format("{:.1f}", 100.0 * sent / n);
  return {DatasetAnswer{
      "ds_autoPercent", &kSummaryColumns, {{std::to_string(n), std::to_string(sent), percent}}}};
}

}  // namespace

// The visit record endpoint's before hook makes ds_autoPercent precede ds_rfidServiceList in the
// answer.
void addScheduleEndpoints(std::vector<Endpoint>& t) {
  t.push_back(
      {.path = "/npbs/i/a/108/selectVisDyprList.do",
       .screenId = "npia108m01",
       .condColumns = {"LTC_ADMIN_SYM", "LTCP_OFFR_FR_DT", "LTCP_OFFR_TO_DT", "EGGR_NM", "FNM"},
       .answerDataset = "ds_result",
       .columns = {"FNM", "BDAY", "LTC_RCGT_GRADE_CD", "LTCP_CTR_NO", "LTCP_CLSFC_CD",
                   "LTCP_OFFR_DT", "LTCP_OFFR_TM", "LTCP_OFFR_TMN", "CHE_NM", "CHE_HIPIN"},
       .rows = scheduleRows});
  t.push_back({.path = "/npbs/f/c/624/selectRfidServiceList.do",
               .screenId = "npfc624m01",
               .condColumns = {"LTC_ADMIN_SYM", "SEARCH_FR_DT", "SEARCH_TO_DT", "SVC_TRANS_TYPE_CD",
                               "LTCP_CLSFC_CD", "SVC_CONTN_SAVE_YN", "SVC_PROC"},
               .answerDataset = "ds_rfidServiceList",
               .columns = {"FNM",
                           "LTC_MGMT_NO",
                           "RECU_SFF_NM",
                           "TRANS_HP_NO",
                           "LTCP_FR_DTHMS",
                           "LTCP_TO_DTHMS",
                           "STR_TM",
                           "END_TM",
                           "LTCP_OFFR_TOT_TMN",
                           "SVC_TRANS_TYPE_CD",
                           "ALLOW_YN",
                           "USE_YN",
                           "GDANHPR_SIGNG_YN",
                           "CHE_SIGNG_YN",
                           "SVC_CONTN_SAVE_YN",
                           "TAG_ID",
                           "RFID_ADM_NO",
                           "LTCP_CTR_NO",
                           "LTCP_CLSFC_CD",
                           "LTC_RCGT_GRADE_CD",
                           "LTCP_FR_DT",
                           "LTCP_OFFR_YYYYMM"},
               .rows = attendanceRows,
               .before = attendanceSummary});
}

}  // namespace corvane::portal_sim
