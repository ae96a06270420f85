/*
 * Tests the billing area from its parsers up to the sweep over beneficiaries and the look-ups by
 * key or receipt. Golden answers under tests/testdata/billing are parsed and compared with their
 * JSON, and the request documents are compared cell by cell. The sweep and look-up tests run
 * against a ScriptedTransport. BillingCall holds the state every call shares: the captured log,
 * the deadline, the session, the transport and a CountingSleeper given that transport. Sweep
 * answers by request path and, for claim summaries, from its `statements` map. Lookups adds a
 * three-person target list on top of that.
 */
#include "npbs/areas/billing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "area_support.h"
#include "log_capture.h"
#include "npbs/areas/claims.h"
#include "tests/support/fakes.h"

namespace corvane::npbs {
namespace {

using std::chrono::milliseconds;
using test::CountingSleeper;
using test::ScriptedTransport;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;
using ::testing::Not;

// The paths the scripted transport answers by. In the sweep tests the requests for one beneficiary
// go util, mech, then per month a summary followed by a detail and daily pair for each statement,
// and `transport_.paths()` is compared against these constants.
constexpr char kUtilPath[] = "/npbs/i/a/103/selectPaymtUtilList.do";
constexpr char kMechPath[] = "/npbs/i/a/103/selectMechList.do";
constexpr char kSumPath[] = "/npbs/c/a/403/selectApprvPayAmtList.do";
constexpr char kDetPath[] = "/npbs/c/a/403/selectDmdDtstDtl.do";
constexpr char kDailyPath[] = "/npbs/c/a/404/selectLgtmMdcarePaymtContnList.do";
constexpr char kTargetPath[] = "/npbs/s/a/201/selectEntOutTgtList.do";

// The keys the golden answers are parsed with, as listed above BillingGolden; the exact
// claim-detail document below spells out the same management number.
constexpr char kLtc[] = "L0000000001";
constexpr char kContract[] = "C202400000000";
constexpr char kReceipt[] = "R20250200001";

// Turns the zero-or-one record of ParseClaimDetailXML into a list, so toJson writes every golden
// answer as an array: no record gives [] here, where testing::sectionJson would give null.
template <class R>
std::vector<R> asVector(std::optional<R> one) {
  std::vector<R> out;
  if (one) out.push_back(std::move(*one));
  return out;
}

// An answer with one dataset; each row a list of (column, value).
using Cells = std::vector<std::pair<std::string, std::string>>;
// A successful portal answer (ErrorCode 0) with one dataset. Each row becomes a Row with one Col
// per pair, values put in as given. For example answer("ds_result", {{{"LIMIT_AMT", "9"}}}) holds
// one Row with one Col, and an empty `rows` gives a dataset whose Rows element is empty.
std::string answer(std::string_view dataset, const std::vector<Cells>& rows) {
  std::string out =
      "<Root><Parameters><Parameter id=\"ErrorCode\" type=\"string\">0</Parameter></Parameters>"
      "<Dataset id=\"" +
      std::string(dataset) + "\"><Rows>\n";
  for (const Cells& row : rows) {
    out += "<Row>\n";
    for (const auto& [c, v] : row) out += "<Col id=\"" + c + "\">" + v + "</Col>\n";
    out += "</Row>\n";
  }
  return out + "</Rows></Dataset></Root>";
}

// An answer with ErrorCode -3 and no dataset. The rate-limit tests expect it to end a sweep or a
// scan with a RateLimitError rather than be skipped like the -1 business error.
const std::string kRateLimited =
    "<Root><Parameters><Parameter id=\"ErrorCode\" type=\"string\">-3</Parameter></Parameters>"
    "</Root>";

// The value of one condition cell in a request document.
std::string cell(const std::string& body, const std::string& column) {
  // Reads the text between the last `<Col id="column">` and the next `</Col>`. LTC_ADMIN_SYM
  // occurs in gds_userInfo as well as ds_cond, so taking the last occurrence matters. A column
  // missing from the body gives "<absent>", which keeps it apart from an empty cell such as the
  // LTC_RCGT_GRADE_CD of an unlisted beneficiary.
  const std::string open = "<Col id=\"" + column + "\">";
  auto at = body.rfind(open);  // ds_cond is the last dataset
  if (at == std::string::npos) return "<absent>";
  at += open.size();
  // The value comes back as it stands in the document: a receipt of "R&1" would read back as
  // "R&amp;1".
  return body.substr(at, body.find("</Col>", at) - at);
}

// ---- parsers -----------------------------------------------------------------

// tests/testdata/billing/<parser>_<case>.xml and the JSON its records must give,
// parsed for L0000000001 / C202400000000, grade 3, month 202502, receipt R20250200001.
class BillingGolden : public ::testing::TestWithParam<std::string> {};
// Dispatches each golden stem on its prefix to one of five parsers and compares the JSON text
// exactly. `want` is compared as read, with no trailing newline dropped, unlike
// expectGoldenAnswer.
TEST_P(BillingGolden, ParsesToExpectedJson) {
  // readGolden reads <stem>.xml and <stem>.json. A file that cannot be opened reads as an empty
  // string, which the next assertion reports for the .json.
  const auto [text, want] = testing::readGolden("billing", GetParam());
  ASSERT_FALSE(want.empty()) << "missing " << GetParam() << ".json";
  LogCapture log;
  const std::string& name = GetParam();
  std::string got;
  // Only claim summary takes a grade ("3"). Claim detail and daily service take the month and
  // receipt, and payment utilization and fee item take the management and contract numbers. FAIL()
  // returns from the test, so an unknown prefix never reaches the comparison.
  if (name.starts_with("payment_utilization_")) {
    got = testing::toJson(ParsePaymentUtilizationXML(text, kLtc, kContract));
  } else if (name.starts_with("fee_item_")) {
    got = testing::toJson(ParseFeeItemXML(text, kLtc, kContract));
  } else if (name.starts_with("claim_summary_")) {
    got = testing::toJson(ParseClaimSummaryXML(text, kLtc, "3", "202502"));
  } else if (name.starts_with("claim_detail_")) {
    got = testing::toJson(asVector(ParseClaimDetailXML(text, kLtc, "202502", kReceipt)));
  } else if (name.starts_with("daily_service_")) {
    got = testing::toJson(ParseDailyServiceDetailXML(text, kLtc, "202502", kReceipt));
  } else {
    FAIL() << "no parser for " << name;
  }
  EXPECT_EQ(got, want);
  // only a missing dataset is worth a line
  if (name.ends_with("_other_dataset")) {
    // The expected line names ds_paymtContn whatever the parser. An `_other_dataset` case for a
    // parser that looks for some other dataset would therefore not match it.
    EXPECT_THAT(log.lines(),
                ElementsAre("  ⚠️ Dataset 'ds_paymtContn' 미발견, 전체 Row 탐색"));
  } else {
    EXPECT_THAT(log.lines(), IsEmpty());
  }
}
// Test names are the stems unchanged, so every stem must already be a valid test name of letters,
// digits and underscores. caseName is not applied here.
INSTANTIATE_TEST_SUITE_P(Answers, BillingGolden,
                         ::testing::ValuesIn(testing::goldenCases("billing")),
                         [](const auto& info) { return info.param; });

// ---- request documents ----------------------------------------------------------

class BillingCall : public ::testing::Test {
 protected:
  // userNo is the value the documents carry as LTC_ADMIN_SYM and LTCO_MGMT_SYM. labels() depends
  // on the log's POST lines, which these tests read with verbose set.
  BillingCall() {
    session_.verbose = true;
    session_.userNo = "12345678901";
  }

  // The default day 2025-03-14 makes the claim months 202502 and 202501. Tests that change
  // deadline_ or session_ while a sweep runs expect the call to see the change.
  PortalCall call(LocalDate today = LocalDate{2025, 3, 14}) {
    return PortalCall{deadline_, transport_, session_, sleeper_, today};
  }
  // Keeps the text between a leading "  [" and the first "] POST " of each log line, skipping
  // warnings and summaries. "  [EntOutTgtList(per-key)] POST …" gives "EntOutTgtList(per-key)". A
  // label with its own brackets, as in "  [[1/1 a] PaymtUtil] POST", keeps them, because the inner
  // "] " is not followed by "POST".
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const std::string& l : log_.lines()) {
      if (!l.starts_with("  [") || l.find("] POST ") == std::string::npos) continue;
      out.push_back(l.substr(3, l.find("] POST ") - 3));
    }
    return out;
  }

  // Declared first, so the capture starts before the other members are built and covers the whole
  // test.
  LogCapture log_;
  Deadline deadline_ = Deadline::after(std::chrono::seconds(60));
  PortalSession session_;
  ScriptedTransport transport_;
  // transport_ is declared before sleeper_, so the pointer it gets is to a constructed object. In
  // every expectation below, the first field of a Pause equals the number of requests sent before
  // that pause.
  CountingSleeper sleeper_{&transport_};
};

// The argument order is month, receipt, grade, management number. The receipt "R&1" checks that
// cell values are escaped. The cells LTCP_CLSFC_CD, LTC_DTST_SEQ_NO and LTCP_DMD_TYPE_CD hold
// fixed values here, not arguments.
TEST_F(BillingCall, ClaimDetailDocumentIsExact) {
  const std::string body = buildClaimDetailRequestBody(call(), "202502", "R&1", "3", "L0000000001");
  EXPECT_EQ(body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Root xmlns=\"http://www.nexacroplatform.com/platform/dataset\">\n"
            "\t<Dataset id=\"gds_userInfo\"><ColumnInfo>\n"
            "\t\t<Column id=\"LTC_ADMIN_SYM\" type=\"STRING\" size=\"256\"/>\n"
            "\t\t<Column id=\"ADMIN_PTTN_CD\" type=\"STRING\" size=\"256\"/>\n"
            "\t\t<Column id=\"PGM_ID\" type=\"STRING\" size=\"256\"/>\n"
            "\t\t<Column id=\"BTN_PROC_TYPE\" type=\"STRING\" size=\"256\"/>\n"
            "\t</ColumnInfo><Rows><Row>\n"
            "\t\t<Col id=\"LTC_ADMIN_SYM\">12345678901</Col>\n"
            "\t\t<Col id=\"ADMIN_PTTN_CD\">B01</Col>\n"
            "\t\t<Col id=\"PGM_ID\">npca403m01</Col>\n"
            "\t\t<Col id=\"BTN_PROC_TYPE\">R</Col>\n"
            "\t</Row></Rows></Dataset>\n"
            "\t<Dataset id=\"ds_cond\"><ColumnInfo>\n"
            "\t\t<Column id=\"LTCP_OFFR_YYYYMM\" type=\"STRING\" size=\"256\"/>\n"
            "\t\t<Column id=\"LTC_ADMIN_SYM\" type=\"STRING\" size=\"256\"/>\n"
            "\t\t<Column id=\"LTCP_CLSFC_CD\" type=\"STRING\" size=\"256\"/>\n"
            "\t\t<Column id=\"LTCP_RECV_NO\" type=\"STRING\" size=\"256\"/>\n"
            "\t\t<Column id=\"LTC_DTST_SEQ_NO\" type=\"STRING\" size=\"256\"/>\n"
            "\t\t<Column id=\"LTCP_DMD_TYPE_CD\" type=\"STRING\" size=\"256\"/>\n"
            "\t\t<Column id=\"LTC_RCGT_GRADE_CD\" type=\"STRING\" size=\"256\"/>\n"
            "\t\t<Column id=\"LTCO_MGMT_SYM\" type=\"STRING\" size=\"256\"/>\n"
            "\t\t<Column id=\"LTC_MGMT_NO\" type=\"STRING\" size=\"256\"/>\n"
            "\t</ColumnInfo><Rows><Row>\n"
            "\t\t<Col id=\"LTCP_OFFR_YYYYMM\">202502</Col>\n"
            "\t\t<Col id=\"LTC_ADMIN_SYM\">12345678901</Col>\n"
            "\t\t<Col id=\"LTCP_CLSFC_CD\">001</Col>\n"
            "\t\t<Col id=\"LTCP_RECV_NO\">R&amp;1</Col>\n"
            "\t\t<Col id=\"LTC_DTST_SEQ_NO\">1</Col>\n"
            "\t\t<Col id=\"LTCP_DMD_TYPE_CD\">1</Col>\n"
            "\t\t<Col id=\"LTC_RCGT_GRADE_CD\">3</Col>\n"
            "\t\t<Col id=\"LTCO_MGMT_SYM\">12345678901</Col>\n"
            "\t\t<Col id=\"LTC_MGMT_NO\">L0000000001</Col>\n"
            "\t</Row></Rows></Dataset>\n"
            "</Root>");
}

// The other documents differ from the claim detail only in screen and
// condition: their cells, in order.
std::vector<std::string> conditionCells(const std::string& body) {
  // Starts at the `"ds_cond"` id, so the gds_userInfo cells are left out. The declarations
  // `<Column id=` never match, because the pattern needs `id` right after "<Col ". Each cell
  // becomes "column=value": `<Col id="PAYMT_YEAR">2025</Col>` gives "PAYMT_YEAR=2025", the +9
  // skipping the nine characters of `<Col id="`.
  std::vector<std::string> out;
  const std::string_view cond = std::string_view(body).substr(body.find("\"ds_cond\""));
  for (std::size_t at = cond.find("<Col id=\""); at != std::string_view::npos;
       at = cond.find("<Col id=\"", at + 1)) {
    const std::size_t end = cond.find("</Col>", at);
    std::string c(cond.substr(at + 9, end - at - 9));
    c.replace(c.find("\">"), 2, "=");
    out.push_back(c);
  }
  return out;
}

// Both yearly lists use the same screen (npia103p01) but differ in condition. The fee-item
// document adds LTC_ADMIN_SYM_GB and MECH_YEAR and leaves out the identifier and validity cells.
// The claim summary, given an empty grade, still sends LTC_RCGT_GRADE_CD, just empty.
TEST_F(BillingCall, DocumentsCarryTheirScreenAndCondition) {
  BeneficiaryDetail who;
  who.LtcMgmtNo = kLtc;
  who.ContractNo = kContract;
  who.Grade = "3";
  who.Name = "홍길동";
  who.BirthDate = "1940-03-12";
  who.IdentifierNo = "4000000000000";
  who.PaymentPeriod = "2024.07.01 ~ 2026.06.30";
  const std::string util = buildPaymentUtilizationRequestBody(call(), who, "2025");
  EXPECT_THAT(util, HasSubstr("<Col id=\"PGM_ID\">npia103p01</Col>"));
  EXPECT_THAT(conditionCells(util),
              ElementsAre("LTC_ADMIN_SYM=12345678901", "LTCP_CTR_NO=C202400000000",
                          "LTC_MGMT_NO=L0000000001", "LTC_RCGT_GRADE_CD=3", "PAYMT_YEAR=2025",
                          "FNM=홍길동", "BDAY=1940-03-12", "OBJTR_HIPIN=4000000000000",
                          "RCGT_VALID_TERM=2024.07.01 ~ 2026.06.30"));
  const std::string fee = buildFeeItemRequestBody(call(), who, "2025");
  EXPECT_THAT(fee, HasSubstr("<Col id=\"PGM_ID\">npia103p01</Col>"));
  EXPECT_THAT(conditionCells(fee),
              ElementsAre("LTC_ADMIN_SYM=12345678901", "LTCP_CTR_NO=C202400000000",
                          "LTC_MGMT_NO=L0000000001", "LTC_RCGT_GRADE_CD=3", "PAYMT_YEAR=2025",
                          "LTC_ADMIN_SYM_GB=2", "MECH_YEAR=2025", "FNM=홍길동", "BDAY=1940-03-12"));
  const std::string sum = buildClaimSummaryRequestBody(call(), "202502", "", kLtc);
  EXPECT_THAT(sum, HasSubstr("<Col id=\"PGM_ID\">npca403m01</Col>"));
  EXPECT_THAT(conditionCells(sum),
              ElementsAre("LTCP_OFFR_YYYYMM=202502", "LTC_ADMIN_SYM=12345678901",
                          "LTCP_CLSFC_CD=001", "LTCP_DMD_TYPE_CD=1", "LTC_RCGT_GRADE_CD=",
                          "LTCO_MGMT_SYM=12345678901", "LTC_MGMT_NO=L0000000001"));
}

// ---- the sweep -------------------------------------------------------------------

struct MonthCase {
  // A day and the two months, yyyymm, that previousTwoMonths must give for it.
  const char* name;
  LocalDate today;
  const char* first;
  const char* second;
  friend void PrintTo(const MonthCase& c, std::ostream* os) { *os << c.name; }
};
class ClaimMonthsOf : public ::testing::TestWithParam<MonthCase> {};
TEST_P(ClaimMonthsOf, AreTheTwoCalendarMonthsBefore) {
  ClaimMonths m = previousTwoMonths(GetParam().today);
  EXPECT_EQ(m.first, GetParam().first);
  EXPECT_EQ(m.second, GetParam().second);
}
// Month-end days whose earlier months are shorter (31 March gives 202502), the two year
// boundaries, and a leap day.
INSTANTIATE_TEST_SUITE_P(Table, ClaimMonthsOf,
                         ::testing::Values(MonthCase{"march_31", {2025, 3, 31}, "202502", "202501"},
                                           MonthCase{"may_31", {2025, 5, 31}, "202504", "202503"},
                                           MonthCase{"january", {2025, 1, 15}, "202412", "202411"},
                                           MonthCase{"february", {2024, 2, 29}, "202401", "202312"},
                                           MonthCase{
                                               "december_1", {2025, 12, 1}, "202511", "202510"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A beneficiary with the three keys the sweep reads and grade "3", which reaches the claim
// summaries' Grade. The other fields stay default.
BeneficiaryDetail person(std::string ltc, std::string contract, std::string name) {
  BeneficiaryDetail d;
  d.LtcMgmtNo = std::move(ltc);
  d.ContractNo = std::move(contract);
  d.Name = std::move(name);
  d.Grade = "3";
  return d;
}

// A portal whose answers depend on who and which month is asked.
class Sweep : public BillingCall {
 protected:
  // Fixed answers for the two yearly lists. The claim summary lists the receipts that `statements`
  // holds for the request's LTC_MGMT_NO and month, or no rows. The detail answer echoes the
  // receipt in PRS_NM, so a record shows which statement it came from. The daily answer has two
  // rows, the second echoing the receipt, so each statement asked for adds two daily services.
  Sweep() {
    transport_.answer(kUtilPath,
                      answer("ds_result", {{{"LTCP_OFFR_YYYYMM", "202501"}, {"LIMIT_AMT", "9"}}}));
    transport_.answer(kMechPath, answer("ds_result", {{{"LTCP_MECH_CD", "A0180"}}}));
    // The handler reads `statements` when a request arrives, so tests fill the map after the
    // fixture is built.
    transport_.on(kSumPath, [this](const HttpRequest& r) {
      const auto it =
          statements.find(cell(r.body, "LTC_MGMT_NO") + "/" + cell(r.body, "LTCP_OFFR_YYYYMM"));
      std::vector<Cells> rows;
      if (it != statements.end()) {
        for (const std::string& receipt : it->second) rows.push_back({{"LTCP_RECV_NO", receipt}});
      }
      return ScriptedTransport::ok(answer("ds_dmdDtstList", rows));
    });
    transport_.on(kDetPath, [](const HttpRequest& r) {
      return ScriptedTransport::ok(
          answer("ds_dmdDtstDtl", {{{"PRS_NM", cell(r.body, "LTCP_RECV_NO")}}}));
    });
    transport_.on(kDailyPath, [](const HttpRequest& r) {
      return ScriptedTransport::ok(
          answer("ds_paymtContn", {{{"CHE_NM", "a"}}, {{"CHE_NM", cell(r.body, "LTCP_RECV_NO")}}}));
    });
  }

  // "ltc/month" -> the receipt numbers the claim summary lists.
  std::map<std::string, std::vector<std::string>> statements;
};

// An empty list sends nothing and leaves every list absent. The log still gets the header and a
// completion line of zeros.
TEST_F(Sweep, EmptyListSendsNothing) {
  BillingDetailsResult r = FetchBillingDetails(call(), {});
  EXPECT_THAT(transport_.requests, IsEmpty());
  EXPECT_FALSE(r.PaymentUtilizations || r.FeeItems || r.ClaimSummaries || r.ClaimDetails ||
               r.DailyServices || r.Stopped);
  EXPECT_THAT(log_.text(), HasSubstr(" \n=== 금액/청구 상세 추출 (수급자 0명) ===\n"));
  EXPECT_EQ(log_.lastLine(),
            "  ✅ 청구 수집 완료 — 한도: 0, 수가: 0, 청구요약: 0, 청구상세: 0, 일별: 0, 건너뜀: 0");
}

// 31 March gives months 202502 and 202501. The empty receipt between R-a and R-b is kept as a
// summary row but gets no detail or daily request, so 202502 has two detail and daily pairs. R-a's
// detail answer has no rows, so it makes no ClaimDetail yet still gets its daily request. That
// gives 4 summaries (3+1), 2 details (R-b, R-c) and 6 daily rows (3 statements × 2).
TEST_F(Sweep, OneBeneficiaryInOrderWithPauses) {
  // month 1 lists two statements and a pending row, month 2 one statement
  statements["L1/202502"] = {"R-a", "", "R-b"};
  statements["L1/202501"] = {"R-c"};
  transport_.on(kDetPath, [](const HttpRequest& r) {
    // the detail of R-a has no row: no record, but its daily lines are still asked for
    if (cell(r.body, "LTCP_RECV_NO") == "R-a") return ScriptedTransport::ok(answer("ds_x", {}));
    return ScriptedTransport::ok(
        answer("ds_dmdDtstDtl", {{{"PRS_NM", cell(r.body, "LTCP_RECV_NO")}}}));
  });
  const std::vector<BeneficiaryDetail> list = {person("L1", "C1", "홍길동")};
  BillingDetailsResult r = FetchBillingDetails(call(LocalDate{2025, 3, 31}), list);

  EXPECT_FALSE(r.Stopped);
  EXPECT_THAT(transport_.paths(),
              ElementsAre(kUtilPath, kMechPath, kSumPath, kDetPath, kDailyPath, kDetPath,
                          kDailyPath, kSumPath, kDetPath, kDailyPath));
  EXPECT_THAT(labels(),
              ElementsAre("[1/1 홍길동] PaymtUtil", "[1/1 홍길동] MechList",
                          "[1/1 홍길동] ClaimSum/202502", "[1/1 홍길동] ClaimDet/202502",
                          "[1/1 홍길동] DailySvc/202502", "[1/1 홍길동] ClaimDet/202502",
                          "[1/1 홍길동] DailySvc/202502", "[1/1 홍길동] ClaimSum/202501",
                          "[1/1 홍길동] ClaimDet/202501", "[1/1 홍길동] DailySvc/202501"));
  // the daily-service request is the claim-detail document
  EXPECT_EQ(transport_.requests[3].body, transport_.requests[4].body);
  // The yearly lists are asked for the year of the call's day.
  EXPECT_EQ(cell(transport_.requests[0].body, "PAYMT_YEAR"), "2025");
  // A 200 ms pause follows each statement's daily request (after requests 5, 7 and 10). A 300 ms
  // pause follows the beneficiary. No pause follows a claim summary.
  EXPECT_THAT(sleeper_.pauses, ElementsAre(CountingSleeper::Pause{5, milliseconds(200)},
                                           CountingSleeper::Pause{7, milliseconds(200)},
                                           CountingSleeper::Pause{10, milliseconds(200)},
                                           CountingSleeper::Pause{10, milliseconds(300)}));

  ASSERT_TRUE(r.ClaimSummaries);
  ASSERT_EQ(r.ClaimSummaries->size(), 4u);
  EXPECT_EQ((*r.ClaimSummaries)[1].ReceiptNo, "");  // the pending row stays
  EXPECT_EQ((*r.ClaimSummaries)[3].ServiceMonth, "202501");
  EXPECT_EQ((*r.ClaimSummaries)[3].Grade, "3");
  ASSERT_TRUE(r.ClaimDetails);
  ASSERT_EQ(r.ClaimDetails->size(), 2u);
  EXPECT_EQ((*r.ClaimDetails)[0].ReceiptNo, "R-b");
  EXPECT_EQ((*r.ClaimDetails)[1].ServiceMonth, "202501");
  ASSERT_TRUE(r.DailyServices);
  EXPECT_EQ(r.DailyServices->size(), 6u);
  EXPECT_EQ(r.DailyServices->front().ReceiptNo, "R-a");
  ASSERT_TRUE(r.PaymentUtilizations);
  EXPECT_EQ(r.PaymentUtilizations->front().ContractNo, "C1");
  EXPECT_EQ(r.PaymentUtilizations->front().LimitAmount, 9);
  ASSERT_TRUE(r.FeeItems);
  EXPECT_EQ(r.FeeItems->front().LtcMgmtNo, "L1");
  EXPECT_EQ(log_.lastLine(),
            "  ✅ 청구 수집 완료 — 한도: 1, 수가: 1, 청구요약: 4, 청구상세: 2, 일별: 6, 건너뜀: 0");
  EXPECT_THAT(log_.text(), Not(HasSubstr("요청 건너뜀")));
}

// Entries without a contract or management number send nothing and make no pause. They still count
// in the position, so the third is labelled 3/3. With no statement listed anywhere, the three
// claim lists stay absent while the utilization list is present.
TEST_F(Sweep, SkippedEntriesStillCount) {
  const std::vector<BeneficiaryDetail> list = {
      person("L1", "", "계약없음"), person("", "C2", "번호없음"), person("L3", "C3", "셋째")};
  BillingDetailsResult r = FetchBillingDetails(call(), list);
  EXPECT_FALSE(r.Stopped);
  EXPECT_THAT(labels(), ElementsAre("[3/3 셋째] PaymtUtil", "[3/3 셋째] MechList",
                                    "[3/3 셋째] ClaimSum/202502", "[3/3 셋째] ClaimSum/202501"));
  EXPECT_THAT(sleeper_.pauses, ElementsAre(CountingSleeper::Pause{4, milliseconds(300)}));
  // nothing was listed: absent, not empty
  EXPECT_FALSE(r.ClaimSummaries);
  EXPECT_FALSE(r.ClaimDetails);
  EXPECT_FALSE(r.DailyServices);
  EXPECT_TRUE(r.PaymentUtilizations);
}

// On 31 January 2026 the yearly cells carry 2026 although both claim months lie in 2025. No
// statements are listed, so four requests are all there is.
TEST_F(Sweep, JanuaryAsksForLastYearsMonthsWithThisYear) {
  const std::vector<BeneficiaryDetail> list = {person("L1", "C1", "a")};
  BillingDetailsResult r = FetchBillingDetails(call(LocalDate{2026, 1, 31}), list);
  ASSERT_EQ(transport_.requests.size(), 4u);
  EXPECT_EQ(cell(transport_.requests[0].body, "PAYMT_YEAR"), "2026");
  EXPECT_EQ(cell(transport_.requests[1].body, "MECH_YEAR"), "2026");
  EXPECT_EQ(cell(transport_.requests[2].body, "LTCP_OFFR_YYYYMM"), "202512");
  EXPECT_EQ(cell(transport_.requests[3].body, "LTCP_OFFR_YYYYMM"), "202511");
}

// No dedupe across months: the same receipt gives one detail per month, each carrying its own
// ServiceMonth.
TEST_F(Sweep, StatementListedInBothMonthsIsTakenTwice) {
  statements["L1/202502"] = {"R-x"};
  statements["L1/202501"] = {"R-x"};
  const std::vector<BeneficiaryDetail> list = {person("L1", "C1", "a")};
  BillingDetailsResult r = FetchBillingDetails(call(), list);
  ASSERT_TRUE(r.ClaimDetails);
  ASSERT_EQ(r.ClaimDetails->size(), 2u);
  EXPECT_EQ((*r.ClaimDetails)[0].ServiceMonth, "202502");
  EXPECT_EQ((*r.ClaimDetails)[1].ServiceMonth, "202501");
  EXPECT_EQ(r.ClaimSummaries->size(), 2u);
}

// A sweep in which not one request was answered has swept nothing: it fails
// with the first failure, after the last beneficiary.
TEST_F(Sweep, NoRequestAnsweredFailsWithTheFirstFailure) {
  // With no statements listed, each beneficiary sends four requests (util, mech, two summaries): 2
  // × 4 = 8. The error counts them all and quotes the first failure. The 300 ms beneficiary pause
  // still follows each beneficiary, the last one included.
  for (const char* path : {kUtilPath, kMechPath, kSumPath, kDetPath, kDailyPath}) {
    transport_.on(path, [](const HttpRequest&) {
      return ScriptedTransport::unreachable("connection reset");
    });
  }
  const std::vector<BeneficiaryDetail> list = {person("L1", "C1", "a"), person("L2", "C2", "b")};
  BillingDetailsResult r = FetchBillingDetails(call(), list);
  ASSERT_TRUE(r.Stopped);
  EXPECT_EQ(r.Stopped->text(), "요청 8건 모두 실패: [1/2 a] PaymtUtil 요청 실패: connection reset");
  EXPECT_EQ(transport_.requests.size(), 8u);
  EXPECT_FALSE(r.PaymentUtilizations || r.FeeItems || r.ClaimSummaries || r.ClaimDetails ||
               r.DailyServices);
  // failed claim summaries add no pause
  EXPECT_THAT(sleeper_.pauses, ElementsAre(CountingSleeper::Pause{4, milliseconds(300)},
                                           CountingSleeper::Pause{8, milliseconds(300)}));
}

// The first detail request gets ErrorCode -1, which skips that one record and does not stop the
// sweep. Both statements still get their daily requests, so the daily list holds 2 × 2 = 4.
TEST_F(Sweep, BusinessErrorIsOneMissingPiece) {
  statements["L1/202502"] = {"R-1", "R-2"};
  int details = 0;
  transport_.on(kDetPath, [&details](const HttpRequest&) {
    return ScriptedTransport::ok(
        ++details == 1 ? "<Root><Parameters><Parameter id=\"ErrorCode\">-1</Parameter>"
                         "<Parameter id=\"ErrorMsg\">없음</Parameter></Parameters></Root>"
                       : answer("ds_dmdDtstDtl", {{{"PRS_NM", "x"}}}));
  });
  const std::vector<BeneficiaryDetail> list = {person("L1", "C1", "a")};
  BillingDetailsResult r = FetchBillingDetails(call(), list);
  EXPECT_FALSE(r.Stopped);
  ASSERT_TRUE(r.ClaimDetails);
  EXPECT_EQ(r.ClaimDetails->size(), 1u);
  EXPECT_EQ(r.DailyServices->size(), 4u);
}

// The portal refuses everything once it rate-limits: the sweep ends there
// instead of sweeping on and reporting a partial month as a whole one.
TEST_F(Sweep, RateLimitEndsTheSweep) {
  // The second MechList, for the second beneficiary, is refused. The first beneficiary sent 4
  // requests and the second its util and mech, 6 in all. The error counts one beneficiary done,
  // and both utilization answers are kept.
  int mech = 0;
  transport_.on(kMechPath, [&mech](const HttpRequest&) {
    return ScriptedTransport::ok(++mech == 2 ? kRateLimited : answer("ds_result", {}));
  });
  const std::vector<BeneficiaryDetail> list = {person("L1", "C1", "a"), person("L2", "C2", "b"),
                                               person("L3", "C3", "c")};
  BillingDetailsResult r = FetchBillingDetails(call(), list);
  ASSERT_TRUE(r.Stopped);
  EXPECT_NE(r.Stopped->find<RateLimitError>(), nullptr);
  EXPECT_EQ(r.Stopped->text(),
            "수급자 1/3명 처리 후: rate limiting detected: 30초-1분 대기 후 다시 시도해주세요");
  EXPECT_EQ(transport_.requests.size(), 6u);  // none after the refusal
  EXPECT_EQ(r.PaymentUtilizations->size(), 2u);
}

TEST_F(Sweep, DeadlineEndsTheSweepBetweenBeneficiaries) {
  // Ends the deadline at the first pause of length kBeneficiaryPause. The sweep stops before the
  // second beneficiary, having sent its first four requests and kept one utilization, and writes
  // no completion line.
  sleeper_.onPause = [this] {
    if (sleeper_.pauses.back().length == kBeneficiaryPause) {
      deadline_ = Deadline(Deadline::Clock::now());
    }
  };
  const std::vector<BeneficiaryDetail> list = {person("L1", "C1", "a"), person("L2", "C2", "b")};
  BillingDetailsResult r = FetchBillingDetails(call(), list);
  ASSERT_TRUE(r.Stopped);
  EXPECT_NE(r.Stopped->find<DeadlineExceeded>(), nullptr);
  EXPECT_EQ(r.Stopped->text(), "수급자 1/2명 처리 후: context deadline exceeded");
  EXPECT_EQ(transport_.requests.size(), 4u);
  // what was gathered is kept beside the error
  ASSERT_TRUE(r.PaymentUtilizations);
  EXPECT_EQ(r.PaymentUtilizations->size(), 1u);
  EXPECT_THAT(log_.text(), Not(HasSubstr("청구 수집 완료")));
}

// Also when only the transport saw the deadline end the request: curl's
// timer fires a moment before the steady clock gets there.
TEST_F(Sweep, DeadlineDuringARequestEndsTheSweepThere) {
  // Each round resets the deadline and the request list, and the MechList handler is installed
  // again. The error wrapped around makeDeadlineExceeded alone must stop the sweep at its second
  // request, with nothing logged as skipped. The log is shared by both rounds, so the last check
  // covers them together.
  for (const bool clock_passed : {true, false}) {
    SCOPED_TRACE(clock_passed ? "the clock has passed" : "only the transport saw it");
    deadline_ = Deadline::after(std::chrono::seconds(60));
    transport_.requests.clear();
    transport_.on(kMechPath, [this, clock_passed](const HttpRequest&) -> ScriptedTransport::Reply {
      if (clock_passed) deadline_ = Deadline(Deadline::Clock::now());
      return std::unexpected(HttpError{
          HttpStage::Send, Error::wrap("operation timed out", makeDeadlineExceeded()), {}});
    });
    const std::vector<BeneficiaryDetail> list = {person("L1", "C1", "a"), person("L2", "C2", "b")};
    BillingDetailsResult r = FetchBillingDetails(call(), list);
    ASSERT_TRUE(r.Stopped);
    EXPECT_EQ(r.Stopped->text(), "수급자 0/2명 처리 후: context deadline exceeded");
    EXPECT_NE(r.Stopped->find<DeadlineExceeded>(), nullptr);
    EXPECT_EQ(transport_.requests.size(), 2u);
    EXPECT_THAT(log_.text(), Not(HasSubstr("요청 건너뜀")));
  }
}

// Each of the five kinds of request, failing once, leaves one warning line
// naming it, the beneficiary and the month (the year for the yearly lists),
// and the completion line counts them.
TEST_F(Sweep, EverySkippedRequestIsSaid) {
  // Every kind of request fails in its own way: unreachable, an HTML page with 503 or 500, a -1
  // business error, and for 202501 a refused summary. The replacement summary handler lists R-1
  // for 202502 whatever the beneficiary.
  statements["L1/202502"] = {"R-1"};
  statements["L1/202501"] = {"R-2"};
  transport_.on(kUtilPath, [](const HttpRequest&) {
    return ScriptedTransport::unreachable("connection reset");
  });
  transport_.on(kMechPath, [](const HttpRequest&) {
    return ScriptedTransport::ok("<html><title>503</title></html>", 503);
  });
  transport_.on(kDetPath, [](const HttpRequest&) {
    return ScriptedTransport::ok("<html>Internal Server Error</html>", 500);
  });
  transport_.on(kDailyPath, [](const HttpRequest&) {
    return ScriptedTransport::ok(
        "<Root><Parameters><Parameter id=\"ErrorCode\">-1</Parameter>"
        "<Parameter id=\"ErrorMsg\">없음</Parameter></Parameters></Root>");
  });
  const std::string summaries = answer("ds_dmdDtstList", {{{"LTCP_RECV_NO", "R-1"}}});
  transport_.on(kSumPath, [&summaries](const HttpRequest& r) {
    if (cell(r.body, "LTCP_OFFR_YYYYMM") == "202501") {
      return ScriptedTransport::unreachable("connection refused");
    }
    return ScriptedTransport::ok(summaries);
  });
  const std::vector<BeneficiaryDetail> list = {person("L1", "C1", "홍길동")};
  BillingDetailsResult r = FetchBillingDetails(call(), list);

  EXPECT_FALSE(r.Stopped);
  std::vector<std::string> warnings;
  for (const std::string& l : log_.lines()) {
    if (l.find("⚠️") != std::string::npos) warnings.push_back(l);
  }
  // One warning per failure, in request order. The yearly lists name the year 2025 and the monthly
  // ones the month. The business error is quoted without a label prefix. The completion line
  // counts 1 summary row and 5 skipped.
  EXPECT_THAT(warnings,
              ElementsAre("  ⚠️ 요청 건너뜀: PaymtUtil — 홍길동 (L1), 2025: [1/1 "
                          "홍길동] PaymtUtil 요청 실패: "
                          "connection reset",
                          "  ⚠️ 요청 건너뜀: MechList — 홍길동 (L1), 2025: [1/1 "
                          "홍길동] MechList 응답이 데이터가 "
                          "아님: HTTP 503",
                          "  ⚠️ 요청 건너뜀: ClaimDet — 홍길동 (L1), 202502: [1/1 "
                          "홍길동] ClaimDet/202502 응답이 "
                          "데이터가 아님: HTTP 500",
                          "  ⚠️ 요청 건너뜀: DailySvc — 홍길동 (L1), 202502: NPBS "
                          "비즈니스 에러 (code=-1): 없음",
                          "  ⚠️ 요청 건너뜀: ClaimSum — 홍길동 (L1), 202501: [1/1 "
                          "홍길동] ClaimSum/202501 요청 "
                          "실패: connection refused"));
  EXPECT_EQ(log_.lastLine(),
            "  ✅ 청구 수집 완료 — 한도: 0, 수가: 0, 청구요약: 1, 청구상세: 0, 일별: 0, 건너뜀: 5");

  // Each list names what it lacks; a skipped summary hides its statements'
  // details and daily services too.
  auto requests = [](const std::vector<SkippedRequest>& list) {
    std::vector<std::string> out;
    for (const SkippedRequest& s : list) {
      out.push_back(s.Request + " " + s.LtcMgmtNo + " " + s.Period);
      EXPECT_NE(s.ErrorText, "");
    }
    return out;
  };
  EXPECT_THAT(requests(r.Skipped.PaymentUtilizations), ElementsAre("PaymtUtil L1 2025"));
  EXPECT_THAT(requests(r.Skipped.FeeItems), ElementsAre("MechList L1 2025"));
  EXPECT_THAT(requests(r.Skipped.ClaimSummaries), ElementsAre("ClaimSum L1 202501"));
  EXPECT_THAT(requests(r.Skipped.ClaimDetails),
              ElementsAre("ClaimDet L1 202502", "ClaimSum L1 202501"));
  EXPECT_THAT(requests(r.Skipped.DailyServices),
              ElementsAre("DailySvc L1 202502", "ClaimSum L1 202501"));
  EXPECT_EQ(r.Skipped.DailyServices[0].ErrorText, "NPBS 비즈니스 에러 (code=-1): 없음");
}

// A page that is no portal document (a gateway's maintenance page, a
// redirect to its notice) is what every later request gets too: the sweep
// ends there, after its -retry repeats, with that page's text.
TEST_F(Sweep, GatewayPageEndsTheSweep) {
  // One failed MechList of the second beneficiary, and the exact error it must end the sweep with.
  struct Case {
    const char* what;
    long status;
    const char* body;
    const char* location;
    const char* error;  // after "수급자 1/3명 처리 후: "
  };
  // The title of an HTML page is quoted. For a redirect only the path of the Location header
  // appears, with no host or query.
  const Case cases[] = {
      {"maintenance page", 200,
       "<!DOCTYPE html><html><head><title>시스템 점검 중입니다</title></head></html>", "",
       "[2/3 b] MechList 응답이 데이터가 아님: HTTP 200, Content-Type 없음, 제목 \"시스템 점검 "
       "중입니다\""},
      {"redirect to a notice", 302, "", "https://gw.example/notice.html?x=1",
       "[2/3 b] MechList 응답이 데이터가 아님: HTTP 302 → /notice.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    transport_.requests.clear();
    int mech = 0;
    // Only the second MechList gets the page, and the handler counts its own calls. A Location
    // header is added only when the case's string is not empty.
    transport_.on(kMechPath, [&mech, &c](const HttpRequest&) {
      if (++mech != 2) return ScriptedTransport::ok(answer("ds_result", {}));
      ScriptedTransport::Reply page = ScriptedTransport::ok(c.body, c.status);
      if (*c.location != '\0') page->headers.push_back({"Location", c.location});
      return page;
    });
    const std::vector<BeneficiaryDetail> list = {person("L1", "C1", "a"), person("L2", "C2", "b"),
                                                 person("L3", "C3", "c")};
    BillingDetailsResult r = FetchBillingDetails(call(), list);
    ASSERT_TRUE(r.Stopped);
    EXPECT_NE(r.Stopped->find<GatewayPage>(), nullptr);
    EXPECT_EQ(r.Stopped->text(), std::string("수급자 1/3명 처리 후: ") + c.error);
    // The page stops the sweep instead of being skipped, so nothing is listed as a skipped fee
    // item.
    EXPECT_EQ(transport_.requests.size(), 6u);  // none after the page
    EXPECT_TRUE(r.Skipped.FeeItems.empty());
  }
}

// With -strict a request the sweep would skip ends it.
TEST_F(Sweep, StrictEndsAtTheFirstSkippedRequest) {
  // With strict set, the first 500 answer ends the sweep after two requests. The error names the
  // request, the management number and the year, and nothing is logged as skipped.
  session_.strict = true;
  transport_.on(kMechPath, [](const HttpRequest&) {
    return ScriptedTransport::ok("<html>Internal Server Error</html>", 500);
  });
  const std::vector<BeneficiaryDetail> list = {person("L1", "C1", "a"), person("L2", "C2", "b")};
  BillingDetailsResult r = FetchBillingDetails(call(), list);
  ASSERT_TRUE(r.Stopped);
  EXPECT_EQ(r.Stopped->text(),
            "수급자 0/2명 처리 후: -strict: 요청 실패로 중단 (MechList, L1, 2025): [1/2 a] "
            "MechList 응답이 데이터가 아님: HTTP 500");
  EXPECT_EQ(transport_.requests.size(), 2u);
  EXPECT_THAT(log_.text(), Not(HasSubstr("요청 건너뜀")));
}

// ---- claim lookups ---------------------------------------------------------------

std::string targetList(
    const std::vector<std::tuple<std::string, std::string, std::string>>& items) {
  // A target list whose rows carry management number, name and grade in ds_entOutTgtList.
  std::vector<Cells> rows;
  for (const auto& [ltc, name, grade] : items) {
    rows.push_back({{"LTC_MGMT_NO", ltc}, {"NM", name}, {"ODR2_JUDG_GRADE_CD", grade}});
  }
  return answer("ds_entOutTgtList", rows);
}

class Lookups : public Sweep {
 protected:
  // Three people whose grade equals their position in the list. The look-ups send that grade as
  // LTC_RCGT_GRADE_CD.
  Lookups() {
    transport_.answer(kTargetPath,
                      targetList({{"L1", "가", "1"}, {"L2", "나", "2"}, {"L3", "다", "3"}}));
  }
};

// Only an exact match counts: L10 and l1 are passed over, and of two L1 rows the first gives "3".
// The per-key list is asked for the call's own month, 202503. A number not on the list gives an
// empty grade, not an error.
TEST_F(Lookups, GradeMatchesTheNumberExactly) {
  transport_.answer(
      kTargetPath,
      targetList({{"L10", "가", "5"}, {"l1", "가", "4"}, {"L1", "가", "3"}, {"L1", "중복", "2"}}));
  auto g = lookupGradeByLtcMgmtNo(call(LocalDate{2025, 3, 31}), "L1");
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(*g, "3");
  EXPECT_EQ(cell(transport_.requests[0].body, "TGT_YYYYMM"), "202503");
  EXPECT_THAT(labels(), ElementsAre("EntOutTgtList(per-key)"));
  auto none = lookupGradeByLtcMgmtNo(call(), "L9");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
}

// L2's two rows carry grade "2" from the target list, and the summary request (the second) sends
// it. No statements gives an empty list, not an error. An unlisted number is still asked for, with
// an empty grade cell.
TEST_F(Lookups, SummaryForOneBeneficiary) {
  statements["L2/202502"] = {"R-1", "R-2"};
  auto rows = FetchClaimSummaryForRecipient(call(), "L2", "202502");
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1].ReceiptNo, "R-2");
  EXPECT_EQ((*rows)[1].Grade, "2");
  EXPECT_EQ(cell(transport_.requests[1].body, "LTC_RCGT_GRADE_CD"), "2");
  EXPECT_THAT(labels(), ElementsAre("EntOutTgtList(per-key)", "ClaimSummary(per-key)"));

  auto empty = FetchClaimSummaryForRecipient(call(), "L1", "202502");
  ASSERT_TRUE(empty);
  EXPECT_THAT(*empty, IsEmpty());

  // not on the list: asked with an empty grade
  auto stranger = FetchClaimSummaryForRecipient(call(), "L9", "202502");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(cell(transport_.requests.back().body, "LTC_RCGT_GRADE_CD"), "");
}

// One error case of the two look-ups. failingPath is made unreachable; with nullptr only the
// arguments decide the error.
struct LookupErrorCase {
  const char* name;
  const char* failingPath;  // nullptr: arguments only
  std::string ltc, month, receipt;
  bool summary;  // FetchClaimSummaryForRecipient, else FetchClaimDetailByReceipt
  const char* text;
  friend void PrintTo(const LookupErrorCase& c, std::ostream* os) { *os << c.name; }
};
class LookupErrors : public Lookups, public ::testing::WithParamInterface<LookupErrorCase> {};
// Every case must fail, and the whole error text, including the wrapped cause, is compared.
TEST_P(LookupErrors, AreWordedAndKeepTheirCause) {
  const LookupErrorCase& c = GetParam();
  if (c.failingPath != nullptr) {
    transport_.on(c.failingPath, [](const HttpRequest&) {
      return ScriptedTransport::unreachable("connection refused");
    });
  }
  std::string text;
  if (c.summary) {
    auto r = FetchClaimSummaryForRecipient(call(), c.ltc, c.month);
    ASSERT_FALSE(r);
    text = r.error().text();
  } else {
    auto r = FetchClaimDetailByReceipt(call(), c.receipt, c.ltc, c.month);
    ASSERT_FALSE(r);
    text = r.error().text();
  }
  EXPECT_EQ(text, c.text);
}
// In scan_lookups_failed, 6 = 3 people × 2 months of summaries, all refused, and the first failure
// is quoted. scan_not_found fails with no request failing, since the fixture lists no statements.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookupErrors,
    ::testing::Values(
        LookupErrorCase{"summary_without_month", nullptr, "L1", "", "", true,
                        "ltc-mgmt-no, month 필수"},
        LookupErrorCase{
            "summary_grade_lookup", kTargetPath, "L1", "202502", "", true,
            "EntOutTgtList 조회 실패: EntOutTgtList(per-key) 요청 실패: connection refused"},
        LookupErrorCase{"summary_request", kSumPath, "L1", "202502", "", true,
                        "청구 요약 조회 실패: ClaimSummary(per-key) 요청 실패: connection refused"},
        LookupErrorCase{"detail_without_receipt", nullptr, "L1", "202502", "", false,
                        "receipt-no 필수"},
        LookupErrorCase{
            "direct_grade_lookup", kTargetPath, "L1", "202502", "R-1", false,
            "EntOutTgtList 조회 실패: EntOutTgtList(per-key) 요청 실패: connection refused"},
        LookupErrorCase{
            "direct_request", kDetPath, "L1", "202502", "R-1", false,
            "청구 상세 조회 실패: ClaimDetail(per-key fast) 요청 실패: connection refused"},
        LookupErrorCase{
            "scan_target_list", kTargetPath, "", "", "R-1", false,
            "scan: EntOutTgtList 조회 실패: EntOutTgtList(scan) 요청 실패: connection refused"},
        LookupErrorCase{"scan_not_found", nullptr, "", "", "R-1", false,
                        "receipt-no 매칭 실패: 직전 2개월 청구 요약에서 발견 안 됨 (R-1)"},
        LookupErrorCase{"scan_lookups_failed", kSumPath, "", "", "R-1", false,
                        "receipt-no 검색 실패: 요청 6건 모두 실패: scan ClaimSum 가/202502 요청 "
                        "실패: connection refused"}),
    [](const auto& info) { return std::string(info.param.name); });

// Look-ups that failed beside answered ones: "not found" says how many.
TEST_F(Lookups, ScanWithSomeFailedLookupsSaysHowMany) {
  // The third look-up (나/202502) fails while the other five answer empty. The not-found text adds
  // the count of failed summary look-ups, 1.
  int sums = 0;
  transport_.on(kSumPath, [&sums](const HttpRequest&) {
    return ++sums == 3 ? ScriptedTransport::unreachable("connection reset")
                       : ScriptedTransport::ok(answer("ds_dmdDtstList", {}));
  });
  auto d = FetchClaimDetailByReceipt(call(), "R-1", "", "");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(),
            "receipt-no 매칭 실패: 직전 2개월 청구 요약에서 발견 안 됨 (R-1, 청구 요약 조회 1건 "
            "실패)");
  EXPECT_EQ(sums, 6);
}

// With a number and a month, one grade look-up is followed by one detail request. Name is R-1
// because the detail answer echoes the receipt, and the month given becomes ServiceMonth. A detail
// answer with no rows is success with no record.
TEST_F(Lookups, DirectPathIsOneDetailRequest) {
  auto d = FetchClaimDetailByReceipt(call(), "R-1", "L3", "202412");
  ASSERT_TRUE(d) << d.error().text();
  ASSERT_TRUE(d->has_value());
  EXPECT_EQ((*d)->ServiceMonth, "202412");
  EXPECT_EQ((*d)->Name, "R-1");
  EXPECT_THAT(labels(), ElementsAre("EntOutTgtList(per-key)", "ClaimDetail(per-key fast)"));
  EXPECT_EQ(cell(transport_.requests[1].body, "LTC_RCGT_GRADE_CD"), "3");

  transport_.answer(kDetPath, answer("ds_dmdDtstDtl", {}));
  auto none = FetchClaimDetailByReceipt(call(), "R-1", "L3", "202412");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// A number without a month leads to a scan. The list is read for the month before the call's
// (202502), not the call's own month as in the per-key look-up. People are tried in list order,
// each for both months. "R-7 " does not match, and L2's 202501 match is found before L3 is
// reached. The detail then uses L2's grade, "2". A pause comes before each look-up after the
// first.
TEST_F(Lookups, ScanSearchesListOrderThenMonths) {
  statements["L2/202501"] = {"R-7 ", "R-9"};  // second month of the second person
  statements["L3/202502"] = {"R-9"};
  auto d = FetchClaimDetailByReceipt(call(LocalDate{2025, 3, 31}), "R-9", "L3", "");
  ASSERT_TRUE(d) << d.error().text();
  ASSERT_TRUE(d->has_value());
  EXPECT_EQ((*d)->LtcMgmtNo, "L2");
  EXPECT_EQ((*d)->ServiceMonth, "202501");
  // the given number without a month is ignored; last month's list is read
  EXPECT_EQ(cell(transport_.requests[0].body, "TGT_YYYYMM"), "202502");
  EXPECT_THAT(labels(), ElementsAre("EntOutTgtList(scan)", "scan ClaimSum 가/202502",
                                    "scan ClaimSum 가/202501", "scan ClaimSum 나/202502",
                                    "scan ClaimSum 나/202501", "ClaimDetail(scan match)"));
  EXPECT_EQ(cell(transport_.requests.back().body, "LTC_RCGT_GRADE_CD"), "2");
  EXPECT_THAT(sleeper_.pauses, ElementsAre(CountingSleeper::Pause{2, milliseconds(200)},
                                           CountingSleeper::Pause{3, milliseconds(200)},
                                           CountingSleeper::Pause{4, milliseconds(200)}));
}

// Today 2 January 2025 gives 202412 then 202411. Neither "r-5" nor "R-5 x" matches. L2's 202412
// statement is found before its 202411 one, whatever month was given.
TEST_F(Lookups, ScanPrefersTheNearerMonthAndMatchesExactly) {
  statements["L1/202412"] = {"r-5", "R-5 x"};
  statements["L2/202412"] = {"R-5"};
  statements["L2/202411"] = {"R-5"};
  auto d = FetchClaimDetailByReceipt(call(LocalDate{2025, 1, 2}), "R-5", "", "202411");
  ASSERT_TRUE(d) << d.error().text();
  ASSERT_TRUE(d->has_value());
  EXPECT_EQ((*d)->LtcMgmtNo, "L2");
  EXPECT_EQ((*d)->ServiceMonth, "202412");
}

TEST_F(Lookups, ScanOfAnEmptyList) {
  transport_.answer(kTargetPath, targetList({}));
  auto d = FetchClaimDetailByReceipt(call(), "R-1", "", "");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "receipt-no 매칭 실패: 수급자 목록이 비어있음");
}

// A rate-limited scan has not looked: it says so instead of "not found".
TEST_F(Lookups, RateLimitEndsTheScan) {
  // The second look-up is refused. Three requests were sent (list and two summaries), and the
  // error says the search stopped rather than that nothing was found.
  int sums = 0;
  transport_.on(kSumPath, [&sums](const HttpRequest&) {
    return ScriptedTransport::ok(++sums == 2 ? kRateLimited : answer("ds_dmdDtstList", {}));
  });
  auto d = FetchClaimDetailByReceipt(call(), "R-1", "", "");
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find<RateLimitError>(), nullptr);
  EXPECT_EQ(d.error().text(),
            "receipt-no 검색 중단: rate limiting detected: 30초-1분 대기 후 다시 시도해주세요");
  EXPECT_EQ(transport_.requests.size(), 3u);
}

// A gateway's page in place of a look-up: the scan has not looked either.
TEST_F(Lookups, GatewayPageEndsTheScan) {
  // The page comes at the second look-up, 가/202501, and ends the scan with a GatewayPage after
  // three requests.
  int sums = 0;
  transport_.on(kSumPath, [&sums](const HttpRequest&) {
    return ScriptedTransport::ok(++sums == 2 ? "<html><title>점검</title></html>"
                                             : answer("ds_dmdDtstList", {}));
  });
  auto d = FetchClaimDetailByReceipt(call(), "R-1", "", "");
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find<GatewayPage>(), nullptr);
  EXPECT_EQ(d.error().text(),
            "receipt-no 검색 중단: scan ClaimSum 가/202501 응답이 데이터가 아님: HTTP 200, "
            "Content-Type 없음, 제목 \"점검\"");
  EXPECT_EQ(transport_.requests.size(), 3u);
}

TEST_F(Lookups, ScanStopsAtTheDeadline) {
  // Every pause ends the deadline. The first pause comes after the first look-up, so the scan
  // stops with the deadline error alone.
  sleeper_.onPause = [this] { deadline_ = Deadline(Deadline::Clock::now()); };
  auto d = FetchClaimDetailByReceipt(call(), "R-1", "", "");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "context deadline exceeded");
  EXPECT_NE(d.error().find<DeadlineExceeded>(), nullptr);
}

// The last look-up cut off by a deadline only the transport saw: no "not
// found", which would claim that every statement was looked at.
TEST_F(Lookups, ScanStopsAtADeadlineOnlyTheTransportSaw) {
  // The sixth and last look-up (다/202501) fails only with a deadline in its cause. The result is
  // the deadline error, not "not found".
  int sums = 0;
  transport_.on(kSumPath, [&sums](const HttpRequest&) -> ScriptedTransport::Reply {
    if (++sums < 6) return ScriptedTransport::ok(answer("ds_dmdDtstList", {}));
    return std::unexpected(
        HttpError{HttpStage::Send, Error::wrap("operation timed out", makeDeadlineExceeded()), {}});
  });
  auto d = FetchClaimDetailByReceipt(call(), "R-1", "", "");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "context deadline exceeded");
  EXPECT_EQ(sums, 6);
}

// A skipped look-up is said with the beneficiary and the month; the match's
// line counts what was skipped before it.
TEST_F(Lookups, ScanSaysEachSkippedLookUp) {
  statements["L2/202502"] = {"R-9"};
  int sums = 0;
  // The second look-up (가/202501) fails. The others list what `statements` holds, and operator[]
  // gives an empty list for a key not set. The match at 나/202502 then reports one skipped look-up.
  transport_.on(kSumPath, [&sums, this](const HttpRequest& r) {
    if (++sums == 2) return ScriptedTransport::unreachable("connection reset");
    std::vector<Cells> rows;
    for (const std::string& receipt :
         statements[cell(r.body, "LTC_MGMT_NO") + "/" + cell(r.body, "LTCP_OFFR_YYYYMM")]) {
      rows.push_back({{"LTCP_RECV_NO", receipt}});
    }
    return ScriptedTransport::ok(answer("ds_dmdDtstList", rows));
  });
  auto d = FetchClaimDetailByReceipt(call(), "R-9", "", "");
  ASSERT_TRUE(d) << d.error().text();
  ASSERT_TRUE(d->has_value());
  EXPECT_THAT(log_.lines(),
              Contains("  ⚠️ 요청 건너뜀: ClaimSum — 가 (L1), 202501: scan "
                       "ClaimSum 가/202501 요청 "
                       "실패: connection reset"));
  EXPECT_THAT(log_.lines(), Contains("  ✅ receipt-no 검색: 나 (L2) 202502에서 발견 (건너뜀 1건)"));
}

// A business error on the matched statement's detail ends the scan with that error in its chain.
// No further look-ups follow: list, one summary and the detail make three requests.
TEST_F(Lookups, FailedDetailOfAMatchEndsTheScan) {
  statements["L1/202502"] = {"R-1"};
  transport_.answer(kDetPath,
                    "<Root><Parameters><Parameter id=\"ErrorCode\">-1</Parameter>"
                    "<Parameter id=\"ErrorMsg\">권한 없음</Parameter></Parameters></Root>");
  auto d = FetchClaimDetailByReceipt(call(), "R-1", "", "");
  ASSERT_FALSE(d);
  const BusinessError* b = d.error().find<BusinessError>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Msg, "권한 없음");
  EXPECT_THAT(d.error().text(), AllOf(HasSubstr("청구 상세 조회 실패: "), HasSubstr("권한 없음")));
  EXPECT_EQ(transport_.requests.size(), 3u);
}

}  // namespace
}  // namespace corvane::npbs
