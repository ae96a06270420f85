// Beneficiaries over their monthly limit.
#include <fmt/format.h>

#include "tools/portal_sim/endpoints.h"

namespace corvane::portal_sim {
namespace {

bool isYearMonth(std::string_view s) {
  // Six digits with a month from 01 to 12; the year is not range-checked.
  if (s.size() != 6 || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
  int month = (s[4] - '0') * 10 + (s[5] - '0');
  return month >= 1 && month <= 12;
}

// Every third person is over the limit in every month; the screen closes the
// list with a total row that names nobody.
Result<std::vector<Row>> limitRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  const std::string from = call.request.value("ds_cond", "LTCP_OFFR_FR_YM");
  const std::string to = call.request.value("ds_cond", "LTCP_OFFR_TO_YM");
  if (!isYearMonth(from) || !isYearMonth(to)) {
    return failf("조회 기간이 올바르지 않습니다: {} ~ {}", from, to);
  }
  const std::string name = call.request.value("ds_cond", "FNM");
  const std::string type = call.request.value("ds_cond", "LMT_TYPE");
  // Only type 00 is accepted; any other value, including an empty one, is refused.
  if (type != "00") return failf("LMT_TYPE '{}' is not one the screen offers", type);
  std::vector<Row> rows;
  // Both bounds are six digits, so string order is month order. A reversed period returns an empty
  // list without the total row.
  if (from > to) return rows;
  // Every row is labelled with the end month, whatever the start month; for example, 202403 gives
  // 2024년 03월.
  const std::string month_name = fmt::format("{}년 {}월", to.substr(0, 4), to.substr(4, 2));
  long long total = 0, limit_total = 0, excess_total = 0;
  for (int i = 0; i < call.institution.beneficiaries; i += 3) {
    // An empty FNM keeps everyone; otherwise a person stays only if their name contains it. When
    // nobody matches, the total row is still added, with zero sums.
    if (!name.empty() && beneficiaryName(i).find(name) == std::string::npos) continue;
    // For grade 3 the limit is 1,000,000 + 150,000 x 2 = 1,300,000. Person 3 exceeds it by 20,000
    // + 15,000 = 35,000, for 1,335,000 in all.
    const long long limit = 1000000 + 150000LL * (5 - std::stoi(grade(i)));
    const long long excess = 20000 + 5000LL * i;
    const long long amount = limit + excess;
    total += amount;
    limit_total += limit;
    excess_total += excess;
    // The monthly and applied amounts repeat the same three values, and the exception amount is
    // always 0.
    rows.push_back({beneficiaryName(i), ltcMgmtNo(i), month_name, std::to_string(amount), "0",
                    std::to_string(limit), std::to_string(excess), "일반", serviceType(i),
                    std::to_string(amount), std::to_string(limit), std::to_string(excess)});
  }
  rows.push_back({"", "", "합계", std::to_string(total), "0", std::to_string(limit_total),
                  std::to_string(excess_total), "", "", std::to_string(total),
                  std::to_string(limit_total), std::to_string(excess_total)});
  return rows;
}

}  // namespace

void addLimitEndpoints(std::vector<Endpoint>& t) {
  t.push_back(
      {.path = "/npbs/i/a/116/selectMmLmtExcsPrsList.do",
       .screenId = "npia116m01",
       .family = Family::Session,
       .condColumns = {"LTC_ADMIN_SYM", "LTCP_OFFR_FR_YM", "LTCP_OFFR_TO_YM", "FNM", "LMT_TYPE"},
       .answerDataset = "ds_result",
       .columns = {"FNM", "LTC_MGMT_NO", "LTCP_OFFR_YYYYMM_NM", "MM_TOT_AMT", "MM_EXCEP_AMT",
                   "MM_LMT_AMT", "EXCS_COST", "QLF_TYPE", "LTCP_CLSFC_CD", "MM_AMT", "ADPT_AMT",
                   "ADPT_EXCS_COST"},
       .rows = limitRows});
}

}  // namespace corvane::portal_sim
