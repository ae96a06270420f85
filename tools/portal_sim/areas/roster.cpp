// The roster and the contract notices.
#include <fmt/format.h>

#include "tools/portal_sim/endpoints.h"

namespace corvane::portal_sim {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

Result<std::vector<Row>> rosterRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  if (auto ok = checkCells(call, {{"ADMIN_PTTN_CD", "B01"}, {"VALID_YN", "N"}}); !ok) {
    return std::unexpected(ok.error());
  }
  std::vector<Row> rows;
  for (int i = 0; i < call.institution.beneficiaries; ++i) {
    // Recognition runs two years from a date derived from the person.
    int from_year = 2024 + i % 2;
    unsigned from_month = 1 + static_cast<unsigned>(i % 12);
    std::string term = fmt::format("{:04d}.{:02d}.01 ~ {:04d}.{:02d}.01", from_year, from_month,
                                   from_year + 2, from_month);
    std::string ctr = fmt::format("{:04d}.{:02d}.01 ~ {:04d}.{:02d}.01", from_year, from_month,
                                  from_year + 1, from_month);
    rows.push_back({ltcMgmtNo(i), beneficiaryName(i), birthDay(i), grade(i), serviceType(i),
                    std::move(term), std::move(ctr)});
  }
  return rows;
}

// The contract-detail list serves the contract notices and, with a shorter
// condition, the monthly contract totals: the same rows either way.
Result<std::vector<Row>> contractRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  if (auto ok =
          checkCells(call, {{"VALID_CTR", "Y"}, {"LTCP_CLSFC_CD", "001"}, {"ADMIN_KIND_CD", "B"}});
      !ok) {
    return std::unexpected(ok.error());
  }
  auto from = parseDate(call.request.value("ds_cond", "CTR_FR_DT"));
  auto to = parseDate(call.request.value("ds_cond", "CTR_TO_DT"));
  if (!from || !to || *from > *to) return fail("CTR_FR_DT and CTR_TO_DT must be dates, in order");
  std::vector<Row> rows;
  auto span = (*to - *from).count() + 1;
  for (int i = 0; i < call.institution.beneficiaries; ++i) {
    // Every contract falls inside the period asked for.
    sys_days signed_on = *to - days((i * 11) % span);
    sys_days ends = sys_days(year_month_day(signed_on) + std::chrono::years(1)) - days(1);
    std::string ym = yyyymmdd(signed_on).substr(0, 6);
    rows.push_back({contractNo(i), beneficiaryName(i), birthDay(i), grade(i), serviceType(i),
                    yyyymmdd(signed_on), yyyymmdd(signed_on), yyyymmdd(ends), ym,
                    std::to_string(4 + i % 20), std::to_string(480000 + i * 12340),
                    dashed(signed_on + days(i % 20))});
  }
  return rows;
}

}  // namespace

void addRosterEndpoints(std::vector<Endpoint>& t) {
  t.push_back({.path = "/npbs/i/a/101/selectCncrAllList.do",
               .screenId = "npia101p01",
               .condColumns = {"LTC_ADMIN_SYM", "ADMIN_PTTN_CD", "FNM", "BDAY", "LTC_MGMT_NO",
                               "DEMO_CHASU", "VALID_YN"},
               .answerDataset = "ds_cncrList",
               .columns = {"LTC_MGMT_NO", "FNM", "BDAY", "LTC_RCGT_GRADE_CD", "LTCP_CLSFC_CD",
                           "RCGT_VALID_TERM", "CTR_TERM"},
               .rows = rosterRows});
  // The contract notices declare the screen's ten condition columns.
  t.push_back(
      {.path = "/npbs/i/a/104/selectContnDtlList.do",
       .screenId = "npia104p01",
       .condColumns = {"LTC_ADMIN_SYM", "CTR_YEAR", "FNM", "BDAY", "LTC_MGMT_NO", "CTR_FR_DT",
                       "CTR_TO_DT", "VALID_CTR", "LTCP_CLSFC_CD", "ADMIN_KIND_CD"},
       .answerDataset = "ds_result",
       .columns = {"LTCP_CTR_NO", "FNM", "BDAY", "LTC_RCGT_GRADE_CD", "LTCP_CLSFC_CD", "CTR_DT",
                   "CTR_FR_DT", "CTR_TO_DT", "LTCP_OFFR_YYYYMM", "MM_FREQ", "TOT_AMT",
                   "LAST_LTCP_OFFR_DT"},
       .rows = contractRows});
  // The monthly contract totals ask the same path with six of them, the
  // cells alone, and get the same answer.
  Endpoint totals = t.back();
  totals.condColumns = {"LTC_ADMIN_SYM", "CTR_FR_DT",     "CTR_TO_DT",
                        "VALID_CTR",     "LTCP_CLSFC_CD", "ADMIN_KIND_CD"};
  t.push_back(std::move(totals));
}

}  // namespace corvane::portal_sim
