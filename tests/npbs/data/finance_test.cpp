/*
 * Tests the finance area's parsers and fetchers. Golden cases map to a Parser by file-name prefix.
 * Payment cost and revenue are reported through statementJson, which writes the records and the
 * remit total; the other parsers go through toJson. RemitTotals feeds the same REMIT_AMT rows to
 * the payment-cost and revenue parsers and checks that both totals agree, including at the 64-bit
 * limits. The remaining tests pin the exact treatment-improvement request document, a payment-date
 * window that ends on the run day, and the text each statement fetch wraps a business error in.
 */
#include "npbs/areas/finance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>

#include "area_support.h"
#include "base/settings.h"
#include "log_capture.h"

namespace corvane::npbs {
namespace {

using ::testing::HasSubstr;
using testing::LogCapture;

// Works for any record type R. It writes one object: the records as a list under "data", then the
// total as an integer under "total_remit_amt".
template <class R>
std::string statementJson(const RemitStatement<R>& s) {
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("data");
  testing::writeList(w, s.Records);
  w.key("total_remit_amt");
  w.integer(s.TotalRemitAmt);
  w.endObject();
  return out;
}

// label is the name bracketed in the row-count log line. json turns the answer XML into the text
// compared with the golden .json file.
struct Parser {
  std::string_view label;
  std::function<std::string(std::string_view)> json;
};

// Golden files are named after the parser: <parser>_<case>.xml.
const std::map<std::string, Parser>& parsers() {
  // Built once on first use. Keys that share a stem, such as treatimp_pay and treatimp_exm, are
  // told apart by the part before the case suffix.
  static const std::map<std::string, Parser> table{
      {"payment_cost",
       {"PaymentCost", [](auto t) { return statementJson(ParsePaymentCostXML(t)); }}},
      {"treatimp_pay",
       {"TreatimpPay", [](auto t) { return testing::toJson(parseRows(kTreatimpPay, t)); }}},
      {"treatimp_exm",
       {"TreatimpExm", [](auto t) { return testing::toJson(parseRows(kTreatimpExm, t)); }}},
      {"revenue", {"Revenue", [](auto t) { return statementJson(ParseRevenueXML(t)); }}},
      {"account", {"Account", [](auto t) { return testing::toJson(parseRows(kAccount, t)); }}},
      {"debt", {"Debt", [](auto t) { return testing::toJson(ParseDebtXML(t)); }}},
      {"refund", {"Refund", [](auto t) { return testing::toJson(ParseRefundXML(t)); }}},
  };
  return table;
}

// treatimp_exm_none expects a count of 0, so the row-count line is logged even when an answer has
// no rows.
const testing::RowsFound kRowsFound = {
    {"account_keep", 3},      {"debt_fallback", 2},    {"payment_cost_sums", 4},
    {"refund_fallback", 2},   {"revenue_fallback", 3}, {"treatimp_exm_none", 0},
    {"treatimp_pay_rows", 3},
};

class FinanceGolden : public ::testing::TestWithParam<std::string> {};
TEST_P(FinanceGolden, ParsesToExpectedJson) {
  const auto [answer, want] = testing::readGolden("finance", GetParam());
  ASSERT_FALSE(want.empty()) << "missing " << GetParam() << ".json";
  // Picks the first key, in map order, whose key plus '_' starts the case name.
  // "treatimp_pay_rows" matches treatimp_pay, because "treatimp_exm_" is not a prefix of it.
  const auto parser = std::find_if(parsers().begin(), parsers().end(), [&](const auto& p) {
    return GetParam().starts_with(p.first + "_");
  });
  ASSERT_NE(parser, parsers().end()) << "no parser for " << GetParam();
  LogCapture log;
  EXPECT_EQ(parser->second.json(answer), want);
  // every row found is counted, dropped ones too
  EXPECT_EQ(log.lastLine(), "  [" + std::string(parser->second.label) + "] 발견된 Row 수: " +
                                std::to_string(testing::statedRows(kRowsFound, GetParam())));
}
INSTANTIATE_TEST_SUITE_P(Answers, FinanceGolden,
                         ::testing::ValuesIn(testing::goldenCases("finance")),
                         [](const auto& info) { return info.param; });

// The RemitAmt totals: unreadable amounts list as 0 and add nothing; a total
// past the 64-bit range stops at its end.
struct SumCase {
  std::string name;
  std::vector<std::string> amounts;
  std::int64_t total;
  // PrintTo prints only the name, so a failing case is reported by its name rather than by its
  // amount list.
  friend void PrintTo(const SumCase& c, std::ostream* os) { *os << c.name; }
};
class RemitTotals : public ::testing::TestWithParam<SumCase> {};
// Both parsers must reach the same total and keep one record per row, including rows whose amount
// does not parse.
TEST_P(RemitTotals, SumEveryRow) {
  std::string rows;
  for (const std::string& a : GetParam().amounts) {
    // Amounts are inserted verbatim, so blanks, commas, signs and non-digit text all reach the
    // parser untouched.
    rows += "<Row><Col id=\"REMIT_AMT\">" + a + "</Col></Row>";
  }
  const std::string payment = "<Dataset id=\"ds_result\"><Rows>" + rows + "</Rows></Dataset>";
  // Revenue reads the same rows from the ds_ltcoFyrPayDescList dataset instead of ds_result.
  const std::string revenue =
      "<Dataset id=\"ds_ltcoFyrPayDescList\"><Rows>" + rows + "</Rows></Dataset>";
  LogCapture log;
  auto p = ParsePaymentCostXML(payment);
  auto r = ParseRevenueXML(revenue);
  EXPECT_EQ(p.TotalRemitAmt, GetParam().total);
  EXPECT_EQ(r.TotalRemitAmt, GetParam().total);
  EXPECT_EQ(p.Records.size(), GetParam().amounts.size());
  EXPECT_EQ(r.Records.size(), GetParam().amounts.size());
}
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// Worked cases: "1,000" and "2.5" add nothing, so that row totals 7. " 1200 ", "-200" and "+5"
// give 1200-200+5=1005. For kMax then "1" then "-1", the total stays at kMax after the "1" and
// then drops to kMax-1. This shows the limit applies at each step, not to the final sum. kMin plus
// "-1" stays at kMin.
INSTANTIATE_TEST_SUITE_P(
    Table, RemitTotals,
    ::testing::Values(SumCase{"empty_and_text_add_nothing", {"1000", "", "일천원"}, 1000},
                      SumCase{"separators_and_fractions_add_nothing", {"1,000", "2.5", "7"}, 7},
                      SumCase{"blanks_and_signs", {" 1200 ", "-200", "+5"}, 1005},
                      SumCase{"no_rows", {}, 0},
                      SumCase{"stops_at_the_top", {std::to_string(kMax), "1", "-1"}, kMax - 1},
                      SumCase{"stops_at_the_bottom", {std::to_string(kMin), "-1"}, kMin}),
    [](const auto& info) { return info.param.name; });

constexpr char kTreatimpPayPath[] = "/npbs/c/a/703/selecTreatimpPayDtstListInq.do";
constexpr char kPaymentCostPath[] = "/npbs/c/a/702/selectPaymtCostPayDescInqList.do";
// An empty ds_result answer, which is enough for a fetch to succeed.
constexpr char kNoRows[] = "<Root><Dataset id=\"ds_result\"><Rows></Rows></Dataset></Root>";

// The run-together session document: compact parameters and user info, then
// ds_cond declaring every column of the screen and filling only some cells,
// one of them as an empty element.
TEST(FetchTreatimpPay, SendsTheRunTogetherSessionDocument) {
  // The same run day is passed to s2GdsUserInfo below, so the expected user-info block matches the
  // one sent.
  testing::ScriptedCall sc(LocalDate{2025, 3, 7});
  sc.transport.answer(kTreatimpPayPath, kNoRows);
  LogCapture log;
  // The months are sent as given, "2017-01" with its dash and "201712" without.
  auto rows = FetchTreatimpPay(sc.call(), "2017-01", "201712");
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(sc.transport.requests.size(), 1u);
  // The comparison is byte for byte, so tabs, line feeds, the " />" spacing and the NetFunnel_ID
  // empty element all count. Of the ten declared columns, EXM_RECV_NO, LTCP_CLSFC_CD,
  // LTCP_DMD_TYPE_CD and ADMIN_PTTN_CD get no cell at all.
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root xmlns=\"" + settings::datasetNamespace() +
      "\">\n"
      "\t<Parameters><Parameter id=\"JSESSIONID\">SID1</Parameter>"
      "<Parameter id=\"ccsession\">CC1</Parameter><Parameter id=\"WMONID\">WM1</Parameter>"
      "<Parameter id=\"ahnlabFlag\">Y</Parameter><Parameter id=\"NetFunnel_ID\" />"
      "</Parameters>\n" +
      s2GdsUserInfo(sc.session(), "npca703m01", LocalDate{2025, 3, 7}) +
      "\n"
      "\t<Dataset id=\"ds_cond\"><ColumnInfo>\n"
      "\t\t<Column id=\"LTCO_MGMT_SYM\" type=\"STRING\" size=\"256\" />"
      "<Column id=\"EXM_RECV_NO\" type=\"STRING\" size=\"256\" />"
      "<Column id=\"LTCP_OFFR_YYYYMM_FR\" type=\"STRING\" size=\"256\" />"
      "<Column id=\"LTCP_OFFR_YYYYMM_TO\" type=\"STRING\" size=\"256\" />"
      "<Column id=\"LTCP_CLSFC_CD\" type=\"STRING\" size=\"256\" />"
      "<Column id=\"LTCP_DMD_TYPE_CD\" type=\"STRING\" size=\"256\" />"
      "<Column id=\"SEARCH_COND\" type=\"STRING\" size=\"256\" />"
      "<Column id=\"LTCP_DMD_STAT_CD\" type=\"STRING\" size=\"256\" />"
      "<Column id=\"LTC_ADMIN_SYM\" type=\"STRING\" size=\"256\" />"
      "<Column id=\"ADMIN_PTTN_CD\" type=\"STRING\" size=\"256\" />\n"
      "\t</ColumnInfo><Rows><Row>\n"
      "\t\t<Col id=\"LTCO_MGMT_SYM\">12345678901</Col>"
      "<Col id=\"LTCP_OFFR_YYYYMM_FR\">2017-01</Col>"
      "<Col id=\"LTCP_OFFR_YYYYMM_TO\">201712</Col>"
      "<Col id=\"SEARCH_COND\">01</Col>"
      "<Col id=\"LTCP_DMD_STAT_CD\" />"
      "<Col id=\"LTC_ADMIN_SYM\">12345678901</Col>\n"
      "\t</Row></Rows></Dataset>\n"
      "</Root>";
  EXPECT_EQ(sc.transport.requests[0].body, want);
}

// The payment-date window is the 30 days up to the day of the run, whatever
// months are asked for.
struct WindowCase {
  std::string name;
  LocalDate today;
  std::string from, to;
  friend void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }
};
class PaymentDateWindow : public ::testing::TestWithParam<WindowCase> {};
TEST_P(PaymentDateWindow, EndsOnTheDayOfTheRun) {
  // Only the case's run day moves the window. The requested months 202001 to 202012 stay the same
  // in every case.
  testing::ScriptedCall sc(GetParam().today);
  sc.transport.answer(kPaymentCostPath, kNoRows);
  LogCapture log;
  ASSERT_TRUE(FetchPaymentCost(sc.call(), "202001", "202012"));
  const std::string& body = sc.transport.requests.at(0).body;
  EXPECT_THAT(body, HasSubstr("<Col id=\"INQ_DATE_TYPE_CD\">01</Col><Col id=\"PAY_DT_FR\">" +
                              GetParam().from + "</Col><Col id=\"PAY_DT_TO\">" + GetParam().to +
                              "</Col>\n"));
}
// Thirty days back from the run day: 2024-03-01 reaches 2024-01-31 because leap February has 29
// days. 2025-03-01 reaches 2025-01-30 because February has 28. 2025-01-15 reaches 2024-12-16, in
// the previous year.
INSTANTIATE_TEST_SUITE_P(
    Table, PaymentDateWindow,
    ::testing::Values(WindowCase{"leap_march_first", {2024, 3, 1}, "20240131", "20240301"},
                      WindowCase{"plain_march_first", {2025, 3, 1}, "20250130", "20250301"},
                      WindowCase{"across_the_year", {2025, 1, 15}, "20241216", "20250115"}),
    [](const auto& info) { return info.param.name; });

// Every statement wraps a failed send in its own text and keeps the portal's
// business error reachable for the driver.
struct FailureCase {
  std::string name;
  std::string path;
  std::function<Result<void>(const PortalCall&)> fetch;
  std::string context;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};
// Discards the rows, so fetches with different row types can share one std::function returning
// Result<void>.
template <class T>
Result<void> ignoreRows(Result<T> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}
class FinanceFailures : public ::testing::TestWithParam<FailureCase> {};
TEST_P(FinanceFailures, AreWrappedInTheStatementsText) {
  testing::ScriptedCall sc;
  // Each statement's path is answered with the same business error.
  sc.transport.answer(GetParam().path, testing::businessErrorAnswer("권한 없음"));
  LogCapture log;
  auto r = GetParam().fetch(sc.call());
  ASSERT_FALSE(r);
  // Expected text: the statement's own context, then ": ", then the business error's text.
  // find<BusinessError> must still reach the inner error through that wrapping.
  EXPECT_EQ(r.error().text(), GetParam().context + ": NPBS 비즈니스 에러 (code=-1): 권한 없음");
  EXPECT_NE(r.error().find<BusinessError>(), nullptr);
}
// The arguments "a", "b", "2024" and "202401" only satisfy each signature; these cases never
// inspect a request document.
INSTANTIATE_TEST_SUITE_P(
    Table, FinanceFailures,
    ::testing::Values(
        FailureCase{"payment_cost", kPaymentCostPath,
                    [](const PortalCall& c) { return ignoreRows(FetchPaymentCost(c, "a", "b")); },
                    "급여비용지급내역 조회 실패"},
        FailureCase{"treatimp_pay", kTreatimpPayPath,
                    [](const PortalCall& c) { return ignoreRows(FetchTreatimpPay(c, "a", "b")); },
                    "처우개선 지급명세서 조회 실패"},
        FailureCase{"treatimp_exm", "/npbs/c/a/704/selecTreatimpExmRsltRcptInq.do",
                    [](const PortalCall& c) { return ignoreRows(FetchTreatimpExm(c, "a", "b")); },
                    "처우개선 심사결과 조회 실패"},
        FailureCase{"revenue", "/npbs/j/a/201/selectLtcoFyrPayDescList.do",
                    [](const PortalCall& c) { return ignoreRows(FetchRevenue(c, "2024")); },
                    "연간지급내역 조회 실패"},
        FailureCase{"account", "/npbs/j/a/202/selectLtcoPayAct.do",
                    [](const PortalCall& c) { return ignoreRows(FetchAccount(c)); },
                    "기관 지급계좌 조회 실패"},
        FailureCase{"debt", "/npbs/j/b/102/selectCrditAttaPayDescList.do",
                    [](const PortalCall& c) { return ignoreRows(FetchDebt(c, "202401")); },
                    "채권압류지급내역 조회 실패"},
        FailureCase{"refund", "/npbs/g/c/101/selectPayList.do",
                    [](const PortalCall& c) { return ignoreRows(FetchRefund(c, "202401")); },
                    "환수상계내역서 조회 실패"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane::npbs
