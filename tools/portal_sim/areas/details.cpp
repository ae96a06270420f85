// The month's target list and the per-beneficiary details.
#include <fmt/format.h>

#include "tools/portal_sim/endpoints.h"

namespace corvane::portal_sim {
namespace {

// Takes the first six characters of today's yyyymmdd string, giving YYYYMM (e.g. "20250314"
// becomes "202503").
std::string currentMonth() {
  return yyyymmdd(localToday()).substr(0, 6);
}

// Every fourth person has no identifier on the list.
std::string identifierNo(int i) {
  // Index 1 gives 4000000000000 + 7919 = 4000000007919, zero-padded to 13 digits; index 3, 7, 11 …
  // give an empty string.
  return i % 4 == 3 ? std::string() : fmt::format("{:013d}", 4000000000000LL + i * 7919);
}

// Accepts only the current month, so a detail request made with the previous month's list
// condition is refused here.
Result<void> checkTargetCondition(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return ok;
  return checkCells(call,
                    {{"ADMIN_PTTN_CD", "B01"}, {"TGT_YYYYMM", currentMonth()}, {"EGGR_ALL", "Y"}});
}

// The list of last month too: the receipt scan reads that one. The same
// people either way.
std::string previousMonth() {
  // Steps back from day 1 of this month, so the result always lands inside the prior month even
  // when today's day number does not exist there.
  auto ymd = std::chrono::year_month_day(localToday());
  auto first = ymd.year() / ymd.month() / std::chrono::day(1);
  return yyyymmdd(std::chrono::sys_days(first - std::chrono::months(1))).substr(0, 6);
}

Result<std::vector<Row>> targetRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  // Checked by hand because this cell may hold either of two months, while checkCells below
  // compares each cell with one expected value.
  const std::string month = call.request.value("ds_cond", "TGT_YYYYMM");
  if (month != currentMonth() && month != previousMonth()) {
    return failf("ds_cond TGT_YYYYMM is '{}', expected '{}' or '{}'", month, currentMonth(),
                 previousMonth());
  }
  if (auto ok = checkCells(call, {{"ADMIN_PTTN_CD", "B01"}, {"EGGR_ALL", "Y"}}); !ok) {
    return std::unexpected(ok.error());
  }
  std::vector<Row> rows;
  // One row per beneficiary index from 0 to beneficiaries - 1; an institution with zero
  // beneficiaries gets an empty list.
  for (int i = 0; i < call.institution.beneficiaries; ++i) {
    // The type code is empty exactly when identifierNo is empty, for i % 4 == 3.
    rows.push_back({ltcMgmtNo(i), beneficiaryName(i), birthDay(i), grade(i), identifierNo(i),
                    i % 4 == 3 ? "" : "1"});
  }
  return rows;
}

// The detail of one person on the list; the request must repeat the list's values.
Result<std::vector<Row>> detailRows(const EndpointCall& call) {
  if (auto ok = checkTargetCondition(call); !ok) return std::unexpected(ok.error());
  // An unknown management number ends the request with a failure instead of a row.
  auto i = personOf(call.institution, call.request.value("ds_cond", "LTC_MGMT_NO"));
  if (!i) return fail("LTC_MGMT_NO names no beneficiary of this institution");
  // Each cell must equal what targetRows produced for the same index, so the request must echo the
  // list row unchanged.
  if (auto ok = checkCells(call, {{"NM", beneficiaryName(*i)},
                                  {"BDAY", birthDay(*i)},
                                  {"SIOP_HOO_DSCM_NO", identifierNo(*i)},
                                  {"SIOP_HOO_TYPE_CD", *i % 4 == 3 ? "" : "1"}});
      !ok) {
    return std::unexpected(ok.error());
  }
  const int p = *i;
  // Cell order follows the columns list of the selectEdaFrToDt.do endpoint.
  return std::vector<Row>{{
      beneficiaryName(p),
      birthDay(p),
      grade(p) + "등급",
      p % 2 == 0 ? "여" : "남",
      fmt::format("서울특별시 마포구 월드컵로 {}길 {}", 10 + p % 40, 1 + p),
      fmt::format("{:05d}", 3900 + p),
      fmt::format("010-{:04d}-{:04d}", 2000 + p, 7000 + p),
      beneficiaryName(p + 1000),
      fmt::format("010-{:04d}-{:04d}", 5000 + p, 1000 + p),
      p % 3 == 0 ? "자녀" : "배우자",
      p % 3 == 0 ? "03" : "02",
      contractNo(p),
      "2025.01.01 ~ 2025.12.31",
      "2024.07.01 ~ 2026.06.30",
      "방문요양",
      p % 5 == 0 ? "Y" : "N",
  }};
}

}  // namespace

// Appends both endpoints to t; the second one's condition includes the first one's row values.
void addDetailEndpoints(std::vector<Endpoint>& t) {
  t.push_back({.path = "/npbs/s/a/201/selectEntOutTgtList.do",
               .screenId = "npsa201m01",
               .condColumns = {"LTC_ADMIN_SYM", "ADMIN_PTTN_CD", "TGT_YYYYMM", "EGGR_ALL"},
               .answerDataset = "ds_entOutTgtList",
               .columns = {"LTC_MGMT_NO", "NM", "BDAY", "ODR2_JUDG_GRADE_CD", "SIOP_HOO_DSCM_NO",
                           "SIOP_HOO_TYPE_CD"},
               .rows = targetRows});
  t.push_back({.path = "/npbs/s/a/201/selectEdaFrToDt.do",
               .screenId = "npsa201m01",
               .family = Family::ShortUserInfo,
               .condColumns = {"LTC_ADMIN_SYM", "ADMIN_PTTN_CD", "TGT_YYYYMM", "EGGR_ALL",
                               "LTC_MGMT_NO", "SIOP_HOO_DSCM_NO", "SIOP_HOO_TYPE_CD", "NM", "BDAY"},
               .answerDataset = "ds_edaDt",
               .columns = {"FNM", "BDAY", "LTC_RCGT_GRADE_CD", "SEX", "ADDR_KOR_NM", "POST_NO",
                           "TGT_HP_NO", "GDANHPR_NM", "GDANHPR_TEL_NO", "GDANHPR_REL_NM",
                           "GDANHPR_REL_CD", "LTCP_CTR_NO", "CTR_DT_TERM", "PAYMT_EDA_TERM",
                           "LTCP_CLSFC_NM", "DMTIA_DECS_YN"},
               .rows = detailRows});
}

}  // namespace corvane::portal_sim
