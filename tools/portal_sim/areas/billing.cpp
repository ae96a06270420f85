// Billing: yearly utilisation and fee items per contract, the claim
// statements of the two months before this one, and each statement's detail
// and daily lines. Statements per person over the two months: most have one
// a month, every fifth from the first has two a month, every fifth from the
// fifth has none; person 1's older statement is listed again in the nearer
// month, and person 3 has a pending row without a receipt number.
#include <fmt/format.h>

#include "tools/portal_sim/endpoints.h"

namespace corvane::portal_sim {
namespace {

using std::chrono::months;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Takes the first four characters of today's YYYYMMDD text, so it gives the year as four digits
// with no separator.
std::string currentYear() {
  return yyyymmdd(localToday()).substr(0, 4);
}

// The month `back` calendar months before this one, YYYYMM.
std::string monthBefore(int back) {
  // The day is set to the first of the month before subtracting, so the result is always a valid
  // date; subtracting a month from a 31st would not be.
  year_month_day today(localToday());
  year_month_day first = today.year() / today.month() / std::chrono::day(1);
  // Month arithmetic on year_month_day carries into the year, so in January a `back` of 1 gives
  // December of the year before. The first six characters of the YYYYMMDD text are the YYYYMM
  // result.
  return yyyymmdd(sys_days(first - months(back))).substr(0, 6);
}

// 1 for the nearer of the two claim months, 2 for the other, 0 otherwise.
int claimMonthOf(std::string_view month) {
  // Compares the whole YYYYMM text. Any other month gives 0, including the current month and
  // months further back, and statementsOf lists nothing for 0.
  if (month == monthBefore(1)) return 1;
  if (month == monthBefore(2)) return 2;
  return 0;
}

std::string receiptNo(int person, int claim_month, int seq) {
  // Builds "R", the claim month's YYYYMM, the person padded to five digits, then the sequence. For
  // example, person 3, sequence 1 gives "R" + YYYYMM + "00003" + "1". The number carries its
  // month, so a statement listed again under another month keeps its own receipt.
  return fmt::format("R{}{:05d}{}", monthBefore(claim_month), person, seq);
}

// claimMonth uses claimMonthOf's numbering. seq tells apart a person's statements in one month,
// and the pending row uses 9.
struct Statement {
  std::string receipt;  // empty: not yet received
  int person, claimMonth, seq;
};

// The statements listed for a person in a claim month, in the portal's order.
std::vector<Statement> statementsOf(int p, int claim_month) {
  std::vector<Statement> out;
  // Persons 4, 9, 14 and so on (p % 5 == 4) get nothing in either month. Month 0 also gives
  // nothing, so the extra rows below are never added for it.
  if (claim_month == 0 || p % 5 == 4) return out;
  // Persons 0, 5, 10 and so on get sequences 1 and 2. Every other listed person gets sequence 1
  // only.
  const int count = p % 5 == 0 ? 2 : 1;
  for (int seq = 1; seq <= count; ++seq) {
    out.push_back({receiptNo(p, claim_month, seq), p, claim_month, seq});
  }
  // Person 1's month-2 statement is added again to the month-1 list and keeps claimMonth 2. Its
  // receipt and service period therefore still name the older month.
  if (p == 1 && claim_month == 1) out.push_back({receiptNo(p, 2, 1), p, 2, 1});
  // Person 3's extra month-2 row has an empty receipt. The summary marks it as not yet received.
  // claimStatementCount skips it, and statementAsked can never match it because an empty
  // LTCP_RECV_NO is refused first.
  if (p == 3 && claim_month == 2) out.push_back({"", p, 2, 9});
  return out;
}

// The person asked about, with the values the request must repeat.
Result<int> personAsked(const EndpointCall& call,
                        std::initializer_list<std::string_view> institution_columns) {
  // Each named condition column must carry this institution before the person is looked up. The
  // first column that fails ends the request with that error.
  for (std::string_view column : institution_columns) {
    if (auto ok = checkInstitution(call, column); !ok) return std::unexpected(ok.error());
  }
  // The person is the index that personOf finds for the LTC_MGMT_NO cell of ds_cond. A number
  // outside this institution fails.
  auto p = personOf(call.institution, call.request.value("ds_cond", "LTC_MGMT_NO"));
  if (!p) return fail("LTC_MGMT_NO names no beneficiary of this institution");
  return *p;
}

// The utilisation screen asks with what the beneficiary's detail showed.
Result<int> contractAsked(const EndpointCall& call) {
  auto p = personAsked(call, {"LTC_ADMIN_SYM"});
  if (!p) return p;
  // Every cell must repeat exactly what the simulator generates for this person. BDAY is compared
  // in the dashed form, so YYYYMMDD becomes YYYY-MM-DD.
  const std::string birthday = birthDay(*p);
  const std::string dashed_birthday =
      birthday.substr(0, 4) + "-" + birthday.substr(4, 2) + "-" + birthday.substr(6, 2);
  if (auto ok = checkCells(call, {{"LTCP_CTR_NO", contractNo(*p)},
                                  {"LTC_RCGT_GRADE_CD", grade(*p)},
                                  {"PAYMT_YEAR", currentYear()},
                                  {"FNM", beneficiaryName(*p)},
                                  {"BDAY", dashed_birthday}});
      !ok) {
    return std::unexpected(ok.error());
  }
  return p;
}

std::int64_t limitOf(int p) {
  // The monthly limit rises by 150,000 for each grade below 5. For example, grade 1 gives
  // 1,500,000 + 600,000 = 2,100,000, and grade 5 gives 1,500,000.
  return 1'500'000 + 150'000 * (5 - std::stoi(grade(p)));
}

Result<std::vector<Row>> utilisationRows(const EndpointCall& call) {
  auto p = contractAsked(call);
  if (!p) return std::unexpected(p.error());
  // The validity term must be this literal text, whatever the person.
  if (auto ok = checkCells(call, {{"RCGT_VALID_TERM", "2024.07.01 ~ 2026.06.30"}}); !ok) {
    return std::unexpected(ok.error());
  }
  // One row per month of the year so far.
  std::vector<Row> rows;
  const std::string this_month = monthBefore(0);
  // The month part of this month's YYYYMM, for example "03" giving 3, so months 1 to 3 are listed.
  const int upto = std::stoi(this_month.substr(4));
  for (int m = 1; m <= upto; ++m) {
    // Usage moves in steps of 10,000 between 900,000 and 1,190,000. For example, person 2 in month
    // 3 gives (14 + 3) % 30 = 17, so 1,070,000.
    const std::int64_t used = 900'000 + 10'000 * ((*p * 7 + m) % 30);
    // Values follow the endpoint's column order. The visit-care share is used - 120,000, the
    // day-night column is 150,000 every third month, and the unity limit and use are the limit +
    // 300,000 and used + 50,000.
    rows.push_back({fmt::format("{}{:02d}", currentYear(), m), std::to_string(limitOf(*p)),
                    std::to_string(used), std::to_string(used - 120'000), "80000", "40000",
                    std::to_string(m % 3 == 0 ? 150'000 : 0), std::to_string(limitOf(*p) + 300'000),
                    std::to_string(used + 50'000), grade(*p)});
  }
  return rows;
}

Result<std::vector<Row>> feeItemRows(const EndpointCall& call) {
  auto p = contractAsked(call);
  if (!p) return std::unexpected(p.error());
  // The year of the fee items must be this year, the same as PAYMT_YEAR.
  if (auto ok = checkCells(call, {{"LTC_ADMIN_SYM_GB", "2"}, {"MECH_YEAR", currentYear()}}); !ok) {
    return std::unexpected(ok.error());
  }
  // All fee items are dated last month.
  const std::string ym = monthBefore(1);
  // The first row's amount grows by 1,000 per person. The second row is the same for everyone and
  // gives its amount with a thousands separator and its count with a unit, unlike the first row's
  // plain digits.
  std::vector<Row> rows = {
      {"방문요양 180분", "A0180", std::to_string(1'200'000 + *p * 1000), "20",
       std::to_string(limitOf(*p)), "0", ym, "001"},
      {"방문요양 90분(가족)", "A0090F", "350,000", "10회", std::to_string(limitOf(*p)), "0", ym,
       "001"},
  };
  // Odd persons also have a bath item. Its excess cost is 35,000 only when the person is also
  // divisible by 3 (3, 9, 15 and so on).
  if (*p % 2 == 1) {
    rows.push_back({"방문목욕 차량이용", "B0100", "620000", "4", std::to_string(limitOf(*p)),
                    std::to_string(*p % 3 == 0 ? 35'000 : 0), ym, "002"});
  }
  return rows;
}

// The claim screens ask with the person's grade; an empty grade finds nothing.
Result<std::optional<int>> claimPersonAsked(const EndpointCall& call) {
  // Both institution columns are checked and the person must resolve before the grade is looked
  // at. Even a request that finds nothing must still name a real beneficiary.
  auto p = personAsked(call, {"LTC_ADMIN_SYM", "LTCO_MGMT_SYM"});
  if (!p) return std::unexpected(p.error());
  if (auto ok = checkCells(call, {{"LTCP_CLSFC_CD", "001"}, {"LTCP_DMD_TYPE_CD", "1"}}); !ok) {
    return std::unexpected(ok.error());
  }
  const std::string sent_grade = call.request.value("ds_cond", "LTC_RCGT_GRADE_CD");
  // An empty grade counts as success with no person, so the claim screens answer with no rows
  // instead of an error.
  if (sent_grade.empty()) return std::optional<int>();
  // A grade that is present must equal the person's own grade, or the request fails.
  if (sent_grade != grade(*p)) {
    return failf("LTC_RCGT_GRADE_CD '{}' is not the beneficiary's grade", sent_grade);
  }
  return std::optional<int>(*p);
}

Result<std::vector<Row>> claimSummaryRows(const EndpointCall& call) {
  auto p = claimPersonAsked(call);
  if (!p) return std::unexpected(p.error());
  // The month picks the claim month. Anything other than the two preceding months lists no
  // statements.
  const std::string month = call.request.value("ds_cond", "LTCP_OFFR_YYYYMM");
  std::vector<Row> rows;
  if (!*p) return rows;
  for (const Statement& s : statementsOf(**p, claimMonthOf(month))) {
    // Each statement's amount grows with its sequence and the person. For example, person 5,
    // sequence 2 gives 1,000,000 + 74,000 + 5,000 = 1,079,000. claimDetailRows uses the same
    // formula, so the two screens agree.
    const std::int64_t total = 1'000'000 + 37'000 * s.seq + 1'000 * s.person;
    const std::string from = monthBefore(s.claimMonth);
    // The remainder is the limit minus the total, and the pay days are 10 + seq. Persons divisible
    // by 4 are marked "감경". The status is "01" without a receipt and "03" with one. The service
    // period runs from the 1st to the 28th of the statement's own month.
    rows.push_back({std::to_string(limitOf(s.person)), std::to_string(total),
                    std::to_string(limitOf(s.person) - total), std::to_string(10 + s.seq),
                    s.person % 4 == 0 ? "감경" : "일반", s.receipt.empty() ? "01" : "03",
                    fmt::format("{}01~{}28", from, from), s.receipt});
  }
  return rows;
}

// The statement a detail request names, when the person's months list it.
Result<std::optional<Statement>> statementAsked(const EndpointCall& call) {
  auto p = claimPersonAsked(call);
  if (!p) return std::unexpected(p.error());
  // Only detail sequence "1" is accepted.
  if (auto ok = checkCells(call, {{"LTC_DTST_SEQ_NO", "1"}}); !ok) {
    return std::unexpected(ok.error());
  }
  const std::string receipt = call.request.value("ds_cond", "LTCP_RECV_NO");
  // This check comes before the empty-grade shortcut, so a missing receipt fails even when the
  // grade is empty.
  if (receipt.empty()) return fail("LTCP_RECV_NO is empty");
  if (!*p) return std::optional<Statement>();
  const std::string month = call.request.value("ds_cond", "LTCP_OFFR_YYYYMM");
  // The receipt must be among the statements listed for the month asked. A real receipt sent with
  // another month finds nothing. Person 1's month-2 receipt is found under either month, because
  // it is listed in both.
  for (const Statement& s : statementsOf(**p, claimMonthOf(month))) {
    if (s.receipt == receipt) return std::optional<Statement>(s);
  }
  return std::optional<Statement>();
}

Result<std::vector<Row>> claimDetailRows(const EndpointCall& call) {
  auto s = statementAsked(call);
  if (!s) return std::unexpected(s.error());
  std::vector<Row> rows;
  if (!*s) return rows;
  const std::int64_t total = 1'000'000 + 37'000 * (*s)->seq + 1'000 * (*s)->person;
  // 9 percent for persons divisible by 4, the same ones the summary marks "감경", and 15 percent
  // otherwise.
  const std::int64_t rate = (*s)->person % 4 == 0 ? 9 : 15;
  // Integer division truncates. For example, person 4, sequence 1: the total is 1,041,000, the
  // self share is 93,690 and the rest is 947,310.
  const std::int64_t self = total * rate / 100;
  rows.push_back({beneficiaryName((*s)->person), std::to_string(total), std::to_string(self),
                  std::to_string(total - self), std::to_string(rate), "0",
                  std::to_string(10 + (*s)->seq)});
  return rows;
}

Result<std::vector<Row>> dailyServiceRows(const EndpointCall& call) {
  auto s = statementAsked(call);
  if (!s) return std::unexpected(s.error());
  std::vector<Row> rows;
  if (!*s) return rows;
  const int p = (*s)->person;
  // A statement has 2 + seq daily lines, so sequence 1 gives three lines and sequence 2 gives
  // four.
  for (int line = 0; line < 2 + (*s)->seq; ++line) {
    // A line is a family line when (p + line) % 4 == 0. Family lines take the 90-minute family
    // item's code, unit price and amount. The duration column alternates 180 and 90 by line
    // parity, independently of the family flag.
    const bool family = (p + line) % 4 == 0;
    rows.push_back({beneficiaryName(500 + p + line),
                    fmt::format("C{:010d}", 7000000 + p * 10 + line), line % 2 == 0 ? "180" : "90",
                    family ? "방문요양 90분(가족)" : "방문요양 180분", family ? "A0090F" : "A0180",
                    family ? "24110" : "58730", family ? "482200" : "1174600", "20",
                    family ? "Y" : "N"});
  }
  return rows;
}

}  // namespace

// Counts statement rows that have a receipt, over every person in both claim months, exactly as
// statementsOf lists them. The pending row is not counted, and person 1's repeated statement is
// counted in each month it is listed. With 5 beneficiaries: person 0 has 4, person 1 has 3, person
// 2 has 2, person 3 has 2 and person 4 has 0, for a total of 11.
int claimStatementCount(const SyntheticInstitution& institution) {
  int count = 0;
  for (int p = 0; p < institution.beneficiaries; ++p) {
    for (int claim_month : {1, 2}) {
      for (const Statement& s : statementsOf(p, claim_month)) count += s.receipt.empty() ? 0 : 1;
    }
  }
  return count;
}

// Registers the five billing screens. Each row function pushes its values in the order of that
// endpoint's `.columns`, so reordering one side needs the same change on the other.
void addBillingEndpoints(std::vector<Endpoint>& t) {
  t.push_back({.path = "/npbs/i/a/103/selectPaymtUtilList.do",
               .screenId = "npia103p01",
               .family = Family::ShortUserInfo,
               .condColumns = {"LTC_ADMIN_SYM", "LTCP_CTR_NO", "LTC_MGMT_NO", "LTC_RCGT_GRADE_CD",
                               "PAYMT_YEAR", "FNM", "BDAY", "OBJTR_HIPIN", "RCGT_VALID_TERM"},
               .answerDataset = "ds_result",
               .columns = {"LTCP_OFFR_YYYYMM", "LIMIT_AMT", "TOT_AMT28", "VISIT_YOYANG",
                           "VISIT_BATH", "VISIT_CARE", "DAYNIGHT_PROT", "UNITY_LIMIT_AMT",
                           "UNITY_USE_AMT", "LTC_RCGT_GRADE_CD"},
               .rows = utilisationRows});
  t.push_back({.path = "/npbs/i/a/103/selectMechList.do",
               .screenId = "npia103p01",
               .family = Family::ShortUserInfo,
               .condColumns = {"LTC_ADMIN_SYM", "LTCP_CTR_NO", "LTC_MGMT_NO", "LTC_RCGT_GRADE_CD",
                               "PAYMT_YEAR", "LTC_ADMIN_SYM_GB", "MECH_YEAR", "FNM", "BDAY"},
               .answerDataset = "ds_result",
               .columns = {"LTCP_MECH_NM", "LTCP_MECH_CD", "TOT_AMT", "MM_FREQ", "LIMIT_AMT",
                           "EXCS_COST", "LTCP_OFFR_YYYYMM", "LTCP_CLSFC_CD"},
               .rows = feeItemRows});
  t.push_back(
      {.path = "/npbs/c/a/403/selectApprvPayAmtList.do",
       .screenId = "npca403m01",
       .family = Family::ShortUserInfo,
       .condColumns = {"LTCP_OFFR_YYYYMM", "LTC_ADMIN_SYM", "LTCP_CLSFC_CD", "LTCP_DMD_TYPE_CD",
                       "LTC_RCGT_GRADE_CD", "LTCO_MGMT_SYM", "LTC_MGMT_NO"},
       .answerDataset = "ds_dmdDtstList",
       .columns = {"MM_LIMIT_AMT", "CALC_TOT_AMT", "REST_AMT", "TOT_PAY_DD_CNT", "SBRDN_REDU_TYPE",
                   "LTCP_DMD_STAT_CD", "SVC_FR_TO_DT", "LTCP_RECV_NO"},
       .rows = claimSummaryRows});
  // The detail and daily-line screens share this condition list. Both resolve their statement
  // through statementAsked.
  const std::vector<std::string_view> statement_condition = {
      "LTCP_OFFR_YYYYMM", "LTC_ADMIN_SYM",     "LTCP_CLSFC_CD", "LTCP_RECV_NO", "LTC_DTST_SEQ_NO",
      "LTCP_DMD_TYPE_CD", "LTC_RCGT_GRADE_CD", "LTCO_MGMT_SYM", "LTC_MGMT_NO"};
  t.push_back({.path = "/npbs/c/a/403/selectDmdDtstDtl.do",
               .screenId = "npca403m01",
               .family = Family::ShortUserInfo,
               .condColumns = statement_condition,
               .answerDataset = "ds_dmdDtstDtl",
               .columns = {"PRS_NM", "DTST_LTCP_TOT_AMT", "DTST_SBA", "DTST_NBA", "SELF_BRDN_RT",
                           "DTST_ADD_AMT", "TOT_PAY_DD_CNT"},
               .rows = claimDetailRows});
  t.push_back({.path = "/npbs/c/a/404/selectLgtmMdcarePaymtContnList.do",
               .screenId = "npca403m01",
               .family = Family::ShortUserInfo,
               .condColumns = statement_condition,
               .answerDataset = "ds_paymtContn",
               .columns = {"CHE_NM", "CHE_HIPIN", "SERVICE_DUR_TM", "LTCP_MECH_NM", "LTC_MECH_CD",
                           "CALC_UPRC", "MECH_AMT", "TOT_SERVICE_CNT", "FMLY_YN"},
               .rows = dailyServiceRows});
}

}  // namespace corvane::portal_sim
