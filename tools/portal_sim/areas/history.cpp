// Contract history and the RFID tag register.
#include <fmt/format.h>

#include "tools/portal_sim/endpoints.h"

namespace corvane::portal_sim {
namespace {

using std::chrono::days;
using std::chrono::months;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Months moved as the portal's screen does: the day kept, rolling over.
sys_days plusMonths(sys_days d, int n) {
  // Adding months keeps the day. When that day does not exist in the target month, the overflow
  // rolls into the next month. For example, 2025-08-31 minus six months is 2025-02-31, which
  // becomes February 1 plus 30 days, that is 2025-03-03.
  year_month_day ymd(d);
  year_month_day moved = ymd + months(n);
  if (moved.ok()) return sys_days(moved);
  sys_days first{moved.year() / moved.month() / std::chrono::day(1)};
  return first + days(static_cast<unsigned>(ymd.day()) - 1);
}

Result<std::vector<Row>> historyRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  sys_days today = localToday();
  // The expected window, six months back to three months ahead of today, is computed with
  // plusMonths at call time, so it changes from day to day.
  if (auto ok = checkCells(call, {{"CTR_FR_DT", yyyymmdd(plusMonths(today, -6))},
                                  {"CTR_TO_DT", yyyymmdd(plusMonths(today, 3))},
                                  {"CNCL_YN", "Y"},
                                  {"LTCP_CLSFC_CD", "001"},
                                  {"LTC_ADMIN_TYPE", "2"},
                                  {"ADPT_TERM_CHK", "N"}});
      !ok) {
    return std::unexpected(ok.error());
  }
  std::vector<Row> rows;
  for (int i = 0; i < call.institution.beneficiaries; ++i) {
    // Contract starts step back 30 days per person and repeat every six people: i = 0 and i = 6
    // start today, and i = 1 starts thirty days ago.
    sys_days from = today - days(30 * (i % 6));
    // Signing is three days before the start, and the end is one year after the start less a day.
    // The last service date is i % 9 days before today. Only i % 7 == 6 is marked cancelled, and
    // the recognition term is the same fixed text for everyone.
    rows.push_back({contractNo(i), beneficiaryName(i), "방문요양", grade(i) + "등급",
                    yyyymmdd(from - days(3)), yyyymmdd(from),
                    yyyymmdd(plusMonths(from, 12) - days(1)), "2024.07.01 ~ 2026.06.30",
                    yyyymmdd(today - days(i % 9)), i % 7 == 6 ? "Y" : "N", "N"});
  }
  return rows;
}

Result<std::vector<Row>> tagRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  if (auto ok = checkCells(call, {{"PROC_STAT", "0"}, {"TAG_STICK_TGT_TYPE_CD", "0"}}); !ok) {
    return std::unexpected(ok.error());
  }
  std::vector<Row> rows;
  for (int i = 0; i < call.institution.beneficiaries; ++i) {
    // Persons 1, 4, 7 and so on are untagged and get an empty location, tag number, processing
    // time and handler. The tagged() function in registers.cpp follows the same rule.
    bool tagged = i % 3 != 1;
    rows.push_back({beneficiaryName(i), ltcMgmtNo(i), tagged ? "Y" : "N",
                    tagged ? "현관문 안쪽" : "", tagged ? "부착완료" : "신청중",
                    tagged ? fmt::format("2024-{:06d}", 300 + i) : "", "20240301103000",
                    tagged ? "20240305150000" : "", tagged ? "공단 담당자" : ""});
  }
  return rows;
}

}  // namespace

void addHistoryEndpoints(std::vector<Endpoint>& t) {
  t.push_back({.path = "/npbs/i/a/103/selectCtrContnList.do",
               .screenId = "npia103m01",
               .condColumns = {"LTC_ADMIN_SYM", "CTR_FR_DT", "CTR_TO_DT", "CNCL_YN",
                               "LTCP_CLSFC_CD", "LTC_ADMIN_TYPE", "ADPT_TERM_CHK"},
               .answerDataset = "ds_result",
               .columns = {"LTCP_CTR_NO", "FNM", "LTCP_CLSFC_NM", "LTC_RCGT_GRADE_NM", "CTR_DT",
                           "CTR_FR_DT", "CTR_TO_DT", "RCGT_VALID_TERM", "LAST_LTCP_OFFR_DT",
                           "CNCL_YN", "NONPAY_YN"},
               .rows = historyRows});
  t.push_back({.path = "/npbs/f/c/529/selectTagBcnList.do",
               .screenId = "npfc529m02",
               .condColumns = {"LTC_ADMIN_SYM", "PROC_STAT", "TAG_STICK_TGT_TYPE_CD"},
               .answerDataset = "ds_tagList",
               .columns = {"FNM", "LTC_MGMT_NO", "TAG_YN", "TAG_STICK_PST", "PROC_STAT_NM",
                           "TAG_PRD_YYYY_NO", "APLY_DTHMS", "PROC_DTHMS", "PBLTN_CHPS_ID_NM"},
               .rows = tagRows});
}

}  // namespace corvane::portal_sim
