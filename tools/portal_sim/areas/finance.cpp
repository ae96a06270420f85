// Payment and finance statements of the institution.
#include <fmt/format.h>

#include <array>
#include <set>

#include "tools/portal_sim/endpoints.h"

namespace corvane::portal_sim {
namespace {

using std::chrono::days;

// The amounts of one service month's payment lines: each month pays
// 1,234,560 + 789,000 + 45,670 = 2,069,230.
constexpr std::array<long long, 3> kMonthLines{1234560, 789000, 45670};

// The screens leave most declared columns without a cell; a cell the screen
// does not send is refused like any other malformed condition.
Result<void> checkOnlyCells(const EndpointCall& call, std::set<std::string> cells) {
  // Exactly one condition row is accepted. The set of column names it fills must equal cells, so a
  // missing column and an extra column both fail, in any order. The message reports only the two
  // counts.
  const auto& rows = call.request.datasets.at("ds_cond");
  if (rows.size() != 1) return failf("ds_cond has {} rows, not one", rows.size());
  std::set<std::string> sent;
  for (const auto& [column, value] : rows.front()) sent.insert(column);
  if (sent != cells)
    return failf("ds_cond fills {} cells, not the screen's {}", sent.size(), cells.size());
  return {};
}

// Turns YYYYMM into a running month count, year * 12 + month - 1, so "202403" becomes 24290.
// Anything that is not six digits, or has month 00 or 13, gives nothing.
std::optional<int> monthIndex(std::string_view ym) {
  if (ym.size() != 6 || ym.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int year = std::stoi(std::string(ym.substr(0, 4)));
  int month = std::stoi(std::string(ym.substr(4, 2)));
  if (month < 1 || month > 12) return std::nullopt;
  return year * 12 + month - 1;
}

// The inverse of monthIndex: 24290 / 12 is 2024 and 24290 % 12 + 1 is 3, giving "202403". The year
// is padded to four digits.
std::string ymOf(int index) {
  return fmt::format("{:04d}{:02d}", index / 12, index % 12 + 1);
}

// The service months from LTCP_OFFR_YYYYMM_FR to _TO; none when reversed.
Result<std::vector<std::string>> serviceMonths(const EndpointCall& call) {
  const std::string from = call.request.value("ds_cond", "LTCP_OFFR_YYYYMM_FR");
  const std::string to = call.request.value("ds_cond", "LTCP_OFFR_YYYYMM_TO");
  auto a = monthIndex(from);
  auto b = monthIndex(to);
  if (!a || !b) return failf("조회 기간이 올바르지 않습니다: {} ~ {}", from, to);
  // The limit tests the difference, so a difference of exactly 120 still passes and yields 121
  // months. A reversed range gives a negative difference, which also passes, and the loop then
  // adds no month.
  if (*b - *a > 120) return fail("조회 기간은 10년을 넘을 수 없습니다");
  std::vector<std::string> months;
  for (int m = *a; m <= *b; ++m) months.push_back(ymOf(m));
  return months;
}

Result<std::vector<Row>> paymentCostRows(const EndpointCall& call) {
  // Here the institution is looked for in the LTCO_MGMT_SYM cell, not the default cell.
  if (auto ok = checkInstitution(call, "LTCO_MGMT_SYM"); !ok) return std::unexpected(ok.error());
  const auto today = localToday();
  // The expected payment dates are computed from localToday: 30 days back through today, with date
  // type 01. So a request's dates are compared against the current day.
  if (auto ok = checkCells(call, {{"INQ_DATE_TYPE_CD", "01"},
                                  {"PAY_DT_FR", yyyymmdd(today - days(30))},
                                  {"PAY_DT_TO", yyyymmdd(today)}});
      !ok) {
    return std::unexpected(ok.error());
  }
  // Six of the eleven declared condition columns. The other five, such as EXM_RECV_NO, must be
  // absent from the request.
  if (auto ok = checkOnlyCells(call, {"LTCO_MGMT_SYM", "LTCP_OFFR_YYYYMM_FR", "LTCP_OFFR_YYYYMM_TO",
                                      "INQ_DATE_TYPE_CD", "PAY_DT_FR", "PAY_DT_TO"});
      !ok) {
    return std::unexpected(ok.error());
  }
  auto months = serviceMonths(call);
  if (!months) return std::unexpected(months.error());
  std::vector<Row> rows;
  // n counts lines across all months, so receipt numbers keep rising. The first line of 202401 is
  // 2024010001000, and the next month starts at n = 3.
  int n = 0;
  for (const std::string& ym : *months) {
    for (std::size_t k = 0; k < kMonthLines.size(); ++k, ++n) {
      // The seventeen cells follow the endpoint's columns. PAY_CHASU is the line number 1 to 3,
      // EADJ_CNT is k, UDTRK_BILL_CNT cycles from 3 to 7, and REMIT_AMT is the line's amount from
      // kMonthLines.
      rows.push_back({"방문요양기관", ym, fmt::format("{}{:07d}", ym, 1000 + n), "1",
                      std::to_string(1 + k), ym + "25", "01", "1", serviceType(n), "1", "0",
                      std::to_string(3 + n % 5), "0", std::to_string(k), "0", "0",
                      std::to_string(kMonthLines[k])});
    }
  }
  return rows;
}

// One statement row per service month (the screen shows its own status).
Result<std::vector<Row>> treatimpPayRows(const EndpointCall& call) {
  // Both the LTCO_MGMT_SYM cell and the default institution cell are checked, and the only-cells
  // list below includes LTC_ADMIN_SYM to match.
  if (auto ok = checkInstitution(call, "LTCO_MGMT_SYM"); !ok) return std::unexpected(ok.error());
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  if (auto ok = checkCells(call, {{"SEARCH_COND", "01"}, {"LTCP_DMD_STAT_CD", ""}}); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = checkOnlyCells(call, {"LTCO_MGMT_SYM", "LTCP_OFFR_YYYYMM_FR", "LTCP_OFFR_YYYYMM_TO",
                                      "SEARCH_COND", "LTCP_DMD_STAT_CD", "LTC_ADMIN_SYM"});
      !ok) {
    return std::unexpected(ok.error());
  }
  auto months = serviceMonths(call);
  if (!months) return std::unexpected(months.error());
  std::vector<Row> rows;
  // Each month's row carries 0 in its _ROW_STATUS column.
  for (const std::string& ym : *months) rows.push_back({ym, "0"});
  return rows;
}

// This institution never applied: the review screen finds nothing.
Result<std::vector<Row>> treatimpExmRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call, "LTCO_MGMT_SYM"); !ok) return std::unexpected(ok.error());
  // This screen asks with status 6. Unlike the statement screen, it sends no LTC_ADMIN_SYM.
  if (auto ok = checkCells(call, {{"SEARCH_COND", "01"}, {"LTCP_DMD_STAT_CD", "6"}}); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = checkOnlyCells(call, {"LTCO_MGMT_SYM", "LTCP_OFFR_YYYYMM_FR", "LTCP_OFFR_YYYYMM_TO",
                                      "SEARCH_COND", "LTCP_DMD_STAT_CD"});
      !ok) {
    return std::unexpected(ok.error());
  }
  // The period is still validated, so a malformed range fails, while any valid range answers with
  // no rows.
  if (auto months = serviceMonths(call); !months) return std::unexpected(months.error());
  return std::vector<Row>{};
}

// Accepts four digits only; no range is imposed on the year.
bool isYear(std::string_view y) {
  return y.size() == 4 && y.find_first_not_of("0123456789") == std::string_view::npos;
}

// Twelve monthly payments of 3,000,000 + 10,000 x month: 36,780,000 a year.
// June's row carries its month only in PAY_YM.
Result<std::vector<Row>> revenueRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call, "LTCO_MGMT_SYM"); !ok) return std::unexpected(ok.error());
  const std::string fy = call.request.value("ds_cond", "FY");
  if (!isYear(fy)) return failf("회계연도가 올바르지 않습니다: {}", fy);
  std::vector<Row> rows;
  for (int m = 1; m <= 12; ++m) {
    std::string ym = fmt::format("{}{:02d}", fy, m);
    // The payment date is the 20th. The receipt number is the month followed by m padded to seven
    // digits, so March 2024 gives 2024030000003.
    rows.push_back({m == 6 ? "" : ym, ym, ym + "20", std::to_string(3000000 + 10000 * m),
                    fmt::format("{}{:07d}", ym, m), "1", "1", serviceType(m)});
  }
  return rows;
}

// Two accounts and a row the screen leaves blank.
Result<std::vector<Row>> accountRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  // Only the institution is checked, and every caller gets the same three rows; the second has no
  // bank name.
  return std::vector<Row>{{"국민은행", "123-45-678901", "한빛방문요양센터", "20190301"},
                          {"", "3333-01-2345678", "한빛방문요양센터", "20230115"},
                          {"", "", "", ""}};
}

// Two garnishments of the month; the second names its month only in PAY_YM.
Result<std::vector<Row>> debtRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  const std::string ym = call.request.value("ds_cond", "ATCH_YM");
  // ATCH_YM must be a real YYYYMM. The rows reuse it for both month columns, for the payment date
  // on the 25th, and for receipt numbers ending in 101 and 102.
  if (!monthIndex(ym)) return failf("압류 연월이 올바르지 않습니다: {}", ym);
  return std::vector<Row>{
      {ym, ym, ym + "25", "500000", "(주)한국캐피탈", "Y", ym + "0000101", "001"},
      {"", ym, ym + "25", "250000", "김채권", "Y", ym + "0000102", "002"}};
}

// Recoveries from every fourth person; the first names its month only in ATCH_YM.
Result<std::vector<Row>> refundRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call, "LTCO_MGMT_SYM"); !ok) return std::unexpected(ok.error());
  const std::string ym = call.request.value("ds_cond", "PAY_YM");
  if (!monthIndex(ym)) return failf("지급 연월이 올바르지 않습니다: {}", ym);
  std::vector<Row> rows;
  // i runs 1, 5, 9 and so on below the beneficiary count. Ten beneficiaries give three rows with
  // amounts -12,000, -60,000 and -108,000. One beneficiary or none gives an empty list.
  for (int i = 1; i < call.institution.beneficiaries; i += 4) {
    rows.push_back({i == 1 ? "" : ym, i == 1 ? ym : "", ym + "25", std::to_string(-12000 * i),
                    beneficiaryName(i), ltcMgmtNo(i), "부당청구 환수", serviceType(i)});
  }
  return rows;
}

}  // namespace

void addFinanceEndpoints(std::vector<Endpoint>& t) {
  // The eleven declared condition columns are more than paymentCostRows accepts; its only-cells
  // check decides which of them may actually be sent.
  t.push_back(
      {.path = "/npbs/c/a/702/selectPaymtCostPayDescInqList.do",
       .screenId = "npca702m01",
       .family = Family::Session,
       .condColumns = {"LTCO_MGMT_SYM", "EXM_RECV_NO", "LTCP_OFFR_YYYYMM_FR", "LTCP_OFFR_YYYYMM_TO",
                       "LTCP_CLSFC_CD", "PAY_CHASU", "EXM_CHASU", "ADMIN_PTTN_CD",
                       "INQ_DATE_TYPE_CD", "PAY_DT_FR", "PAY_DT_TO"},
       .answerDataset = "ds_result",
       .columns = {"ADMIN_PTTN_CD_NM", "LTCP_OFFR_YYYYMM", "EXM_RECV_NO", "EXM_CHASU", "PAY_CHASU",
                   "PAY_DT", "PAYHL_TYPE", "LTC_EXM_BUSI_TYPE_CD", "LTCP_CLSFC_CD",
                   "LTCP_DMD_TYPE_CD", "PRS_TYPE_CD", "UDTRK_BILL_CNT", "EMR_CNT", "EADJ_CNT",
                   "EXM_DISABLE_CNT", "EXM_DISABLE_AMT", "REMIT_AMT"},
       .rows = paymentCostRows});
  t.push_back({.path = "/npbs/c/a/703/selecTreatimpPayDtstListInq.do",
               .screenId = "npca703m01",
               .family = Family::Session,
               .condColumns = {"LTCO_MGMT_SYM", "EXM_RECV_NO", "LTCP_OFFR_YYYYMM_FR",
                               "LTCP_OFFR_YYYYMM_TO", "LTCP_CLSFC_CD", "LTCP_DMD_TYPE_CD",
                               "SEARCH_COND", "LTCP_DMD_STAT_CD", "LTC_ADMIN_SYM", "ADMIN_PTTN_CD"},
               .answerDataset = "ds_result",
               .columns = {"LTCP_OFFR_YYYYMM", "_ROW_STATUS"},
               .rows = treatimpPayRows});
  t.push_back({.path = "/npbs/c/a/704/selecTreatimpExmRsltRcptInq.do",
               .screenId = "npca704m01",
               .family = Family::Session,
               .condColumns = {"LTCO_MGMT_SYM", "EXM_RECV_NO", "LTCP_OFFR_YYYYMM_FR",
                               "LTCP_OFFR_YYYYMM_TO", "LTCP_CLSFC_CD", "LTCP_DMD_TYPE_CD",
                               "SEARCH_COND", "LTCP_DMD_STAT_CD", "ADMIN_PTTN_CD"},
               .answerDataset = "ds_result",
               .columns = {"LTCP_OFFR_YYYYMM", "_ROW_STATUS"},
               .rows = treatimpExmRows});
  // Unlike the three statement screens above, the revenue, account, garnishment and refund screens
  // answer in datasets named for each screen rather than ds_result.
  t.push_back({.path = "/npbs/j/a/201/selectLtcoFyrPayDescList.do",
               .screenId = "npja201m01",
               .family = Family::Session,
               .condColumns = {"LTCO_MGMT_SYM", "FY"},
               .answerDataset = "ds_ltcoFyrPayDescList",
               .columns = {"FYR_PAY_YM", "PAY_YM", "PAY_DT", "REMIT_AMT", "EXM_RECV_NO",
                           "EXM_CHASU", "PAY_CHASU", "LTCP_CLSFC_CD"},
               .rows = revenueRows});
  t.push_back({.path = "/npbs/j/a/202/selectLtcoPayAct.do",
               .screenId = "npja202m01",
               .family = Family::Session,
               .condColumns = {"LTC_ADMIN_SYM"},
               .answerDataset = "ds_ltcoPayAct",
               .columns = {"BANK_NM", "ACT_NO", "DEPSTR_NM", "REG_DT"},
               .rows = accountRows});
  t.push_back({.path = "/npbs/j/b/102/selectCrditAttaPayDescList.do",
               .screenId = "npjb102m01",
               .family = Family::Session,
               .condColumns = {"LTC_ADMIN_SYM", "ATCH_YM"},
               .answerDataset = "ds_crditAttaPayDescList",
               .columns = {"ATCH_YM", "PAY_YM", "PAY_DT", "REMIT_AMT", "CRDIT_ATTA_CREDITOR_NM",
                           "CRDIT_ATTA_YN", "EXM_RECV_NO", "LTCP_CLSFC_CD"},
               .rows = debtRows});
  t.push_back({.path = "/npbs/g/c/101/selectPayList.do",
               .screenId = "npgc101m01",
               .family = Family::Session,
               .condColumns = {"LTCO_MGMT_SYM", "PAY_YM"},
               .answerDataset = "ds_ltcoPayList",
               .columns = {"PAY_YM", "ATCH_YM", "PAY_DT", "REMIT_AMT", "FNM", "LTC_MGMT_NO",
                           "RFND_RSN_NM", "LTCP_CLSFC_CD"},
               .rows = refundRows});
}

}  // namespace corvane::portal_sim
