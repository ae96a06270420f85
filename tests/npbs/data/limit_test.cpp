/*
 * Checks the limit check from two sides: ParseLimitCheckXML against stored answers and their
 * expected JSON, and FetchLimitCheck against a scripted transport. The golden test runs once for
 * each case that goldenCases finds under "limit". It compares the parsed records as JSON, and the
 * last log line against the row count taken from kRowsFound. The fetch tests replay a canned
 * answer at kPath, then check the exact request body and URL, the order of the progress log lines,
 * and how a business error is wrapped. Each test creates its LogCapture before the call, so the
 * sink is set when the code logs.
 */
#include "npbs/areas/limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "area_support.h"
#include "base/settings.h"
#include "log_capture.h"

namespace corvane::npbs {
namespace {

using testing::LogCapture;

// Endpoint path that the scripted transport answers at; the first fetch test also requires the
// request URL to end with it, followed by the screen and charset query.
constexpr char kPath[] = "/npbs/i/a/116/selectMmLmtExcsPrsList.do";

// tests/testdata/limit/<case>.xml and the JSON of its records; other_dataset
// lacks ds_result, so its one row of another dataset is counted.
const testing::RowsFound kRowsFound = {{"basic", 3}, {"no_rows", 0}, {"other_dataset", 1}};

// Value-parameterized fixture: each parameter is a case name, used to load the answer file and its
// expected JSON and, through the generator below, as the test's own name.
class LimitGolden : public ::testing::TestWithParam<std::string> {};
TEST_P(LimitGolden, ParsesToExpectedJson) {
  // readGolden yields the answer text and the expected JSON; an empty expectation stops the case
  // before parsing, so a case without its JSON fails instead of comparing against an empty text.
  const auto [answer, want] = testing::readGolden("limit", GetParam());
  ASSERT_FALSE(want.empty()) << "missing " << GetParam() << ".json";
  // Set up before the parse so the parser's count line is captured; lastLine drops the 20-byte
  // time prefix, which is why the expected line starts with the message's own leading spaces.
  LogCapture log;
  EXPECT_EQ(testing::toJson(ParseLimitCheckXML(answer)), want);
  // the count covers every row found, the dropped ones too
  EXPECT_EQ(log.lastLine(), "  [LimitCheck] 발견된 Row 수: " +
                                std::to_string(testing::statedRows(kRowsFound, GetParam())));
}
// Cases are read from goldenCases("limit") when tests are registered, and each case name becomes
// the test name, so case names must be valid test-name text.
INSTANTIATE_TEST_SUITE_P(Answers, LimitGolden, ::testing::ValuesIn(testing::goldenCases("limit")),
                         [](const auto& info) { return info.param; });

// The screen's document, one element per line, as the portal's browser sends it.
std::string tabbedLimitDocument(std::string_view today, std::string_view month) {
  // The 43 user-info column ids, in declaration order; the request comparison is byte-exact, so
  // reordering this list or changing a column's size breaks the first fetch test.
  static constexpr std::string_view kUserInfo[] = {"YKIHO",
                                                   "ADMIN_PTTN_CD_NM",
                                                   "TODAY",
                                                   "LTC_MGMT_NO",
                                                   "BRCH_CD",
                                                   "CRTF_SERIAL",
                                                   "SERVER_NAME",
                                                   "ADMIN_PTTN_CD",
                                                   "USER_NM",
                                                   "ADMIN_SYM",
                                                   "RESULT",
                                                   "NM_ID",
                                                   "YOYANG_KIND_CD",
                                                   "HIPIN",
                                                   "PSTN_TYPE",
                                                   "AGE",
                                                   "USER_ID",
                                                   "USER_TYPE_NM",
                                                   "CMMB_TYPE_CD",
                                                   "BDAY",
                                                   "CEN_TYPE",
                                                   "ADMIN_KIND_CD",
                                                   "LTC_ADMIN_SYM",
                                                   "USER_TYPE",
                                                   "QLF_TYPE",
                                                   "SERVER_IP",
                                                   "BRCH_NM",
                                                   "USER_IP",
                                                   "CON_TYPE",
                                                   "ADMIN_KIND_CD_NM",
                                                   "USER_AUTH",
                                                   "YOYANG_STAT_CD",
                                                   "EGGR_NM",
                                                   "PAYMT_VLT_CLSFC_TYPE_CD",
                                                   "_ROW_STATUS",
                                                   "PGM_ID",
                                                   "BTN_PROC_TYPE",
                                                   "BUSI_LOG_CONTN",
                                                   "INDI_INFO_INQ_RSN_CD",
                                                   "INQ_COND_CONTN",
                                                   "RNE",
                                                   "OBJTR_HIPIN",
                                                   "INQ_DATA_CNT"};
  // Byte-exact expected body: tabs, newlines, the namespace from settings, the session id SID1 and
  // the self-closing empty ccsession, WMONID and NetFunnel_ID parameters must all match what
  // FetchLimitCheck writes.
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root xmlns=\"" +
                    settings::datasetNamespace() +
                    "\">\n"
                    "\t<Parameters>\n"
                    "\t\t<Parameter id=\"JSESSIONID\">SID1</Parameter>\n"
                    "\t\t<Parameter id=\"ccsession\" />\n"
                    "\t\t<Parameter id=\"WMONID\" />\n"
                    "\t\t<Parameter id=\"ahnlabFlag\">Y</Parameter>\n"
                    "\t\t<Parameter id=\"NetFunnel_ID\" />\n"
                    "\t</Parameters>\n"
                    "\t<Dataset id=\"gds_userInfo\">\n"
                    "\t\t<ColumnInfo>\n";
  // The index decides the size: i = 34 (_ROW_STATUS) writes size="32", and i = 35 (PGM_ID) through
  // i = 42 (INQ_DATA_CNT) write size="256".
  for (std::size_t i = 0; i < std::size(kUserInfo); ++i) {
    doc += "\t\t\t<Column id=\"" + std::string(kUserInfo[i]) + "\" type=\"string\" size=\"" +
           (i < 35 ? "32" : "256") + "\" />\n";
  }
  // The single user-info row carries only seven columns, with TODAY taken from the caller; the
  // other declared columns get no Col element at all.
  doc +=
      "\t\t</ColumnInfo>\n\t\t<Rows>\n\t\t\t<Row>\n"
      "\t\t\t\t<Col id=\"TODAY\">" +
      std::string(today) +
      "</Col>\n"
      "\t\t\t\t<Col id=\"ADMIN_PTTN_CD\">B01</Col>\n"
      "\t\t\t\t<Col id=\"ADMIN_SYM\">12345678901</Col>\n"
      "\t\t\t\t<Col id=\"LTC_ADMIN_SYM\">12345678901</Col>\n"
      "\t\t\t\t<Col id=\"_ROW_STATUS\">1</Col>\n"
      "\t\t\t\t<Col id=\"PGM_ID\">npia116m01</Col>\n"
      "\t\t\t\t<Col id=\"BTN_PROC_TYPE\">R</Col>\n"
      "\t\t\t</Row>\n\t\t</Rows>\n\t</Dataset>\n"
      "\t<Dataset id=\"ds_cond\">\n\t\t<ColumnInfo>\n";
  // Search-condition columns are declared with type STRING in capitals, unlike the user-info
  // columns' lowercase string, and all with size 256.
  for (const char* c : {"LTC_ADMIN_SYM", "LTCP_OFFR_FR_YM", "LTCP_OFFR_TO_YM", "FNM", "LMT_TYPE"}) {
    doc += "\t\t\t<Column id=\"" + std::string(c) + "\" type=\"STRING\" size=\"256\" />\n";
  }
  // The condition row puts the same month in both LTCP_OFFR_FR_YM and LTCP_OFFR_TO_YM, leaves FNM
  // empty and sets LMT_TYPE to 00, matching the arguments the first fetch test passes.
  doc +=
      "\t\t</ColumnInfo>\n\t\t<Rows>\n\t\t\t<Row>\n"
      "\t\t\t\t<Col id=\"LTC_ADMIN_SYM\">12345678901</Col>\n"
      "\t\t\t\t<Col id=\"LTCP_OFFR_FR_YM\">" +
      std::string(month) +
      "</Col>\n"
      "\t\t\t\t<Col id=\"LTCP_OFFR_TO_YM\">" +
      std::string(month) +
      "</Col>\n"
      "\t\t\t\t<Col id=\"FNM\"></Col>\n"
      "\t\t\t\t<Col id=\"LMT_TYPE\">00</Col>\n"
      "\t\t\t</Row>\n\t\t</Rows>\n\t</Dataset>\n</Root>";
  return doc;
}

// The one tabbed document of the session family; a session without the two
// portal cookies still sends both parameters, empty.
TEST(FetchLimitCheck, SendsTheTabbedSessionDocument) {
  // The scripted date 2024-02-29 must reach the document as TODAY 20240229, a leap day written as
  // YYYYMMDD.
  testing::ScriptedCall sc(LocalDate{2024, 2, 29});
  // Clearing both cookies checks that their parameters are still written, as empty self-closing
  // elements, rather than left out.
  sc.session().ccsession.clear();
  sc.session().wmonid.clear();
  // An answer whose ds_result dataset has no rows must give a successful, empty result, not an
  // error.
  sc.transport.answer(kPath, "<Root><Dataset id=\"ds_result\"><Rows></Rows></Dataset></Root>");
  LogCapture log;
  auto rows = FetchLimitCheck(sc.call(), "202402", "202402", "", "00");
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_TRUE(rows->empty());
  // This answer must lead to exactly one request.
  ASSERT_EQ(sc.transport.requests.size(), 1u);
  EXPECT_EQ(sc.transport.requests[0].body, tabbedLimitDocument("20240229", "202402"));
  // EndsWith leaves the part before kPath unchecked; the query must be the screen id npia116m01
  // and then charset=UTF-8, in that order.
  EXPECT_THAT(sc.transport.requests[0].url,
              ::testing::EndsWith(std::string(kPath) + "?_SCRN_ID=npia116m01&charset=UTF-8"));
}

TEST(FetchLimitCheck, LogsBannerCountAndCompletion) {
  testing::ScriptedCall sc;
  // The second row has no FNM, only LTCP_OFFR_YYYYMM_NM; it is counted in the log, which says 2,
  // but left out of the result, which holds one record.
  sc.transport.answer(kPath,
                      "<Root><Dataset id=\"ds_result\"><Rows>"
                      "<Row><Col id=\"FNM\">김하늘</Col><Col id=\"MM_TOT_AMT\">1200</Col></Row>"
                      "<Row><Col id=\"LTCP_OFFR_YYYYMM_NM\">합계</Col></Row>"
                      "</Rows></Dataset></Root>");
  LogCapture log;
  auto rows = FetchLimitCheck(sc.call(), "202503", "202503", "", "00");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The MM_TOT_AMT text 1200 must arrive as the integer field MonthlyTotalAmount.
  EXPECT_EQ((*rows)[0].MonthlyTotalAmount, 1200);
  // banner, row count, completion, in this order
  const std::string text = log.text();
  // The searches run over the raw text with its time prefixes, so each pattern holds only part of
  // a message and the newline that ends it.
  const auto banner = text.find(" \n=== 월 한도액 초과 수급자 추출 ===\n");
  const auto count = text.find(" [LimitCheck] 발견된 Row 수: 2\n");
  const auto done = text.find(" ✅ 월 한도액 초과 수급자 1건 수집 완료\n");
  ASSERT_NE(banner, std::string::npos) << text;
  ASSERT_NE(count, std::string::npos) << text;
  ASSERT_NE(done, std::string::npos) << text;
  EXPECT_LT(banner, count);
  EXPECT_LT(count, done);
}

// The error text is layered: the fetch's own prefix, then the business error's text with code -1,
// then the portal's message.
TEST(FetchLimitCheck, WrapsTheFailureAndKeepsTheBusinessError) {
  testing::ScriptedCall sc;
  sc.transport.answer(kPath, testing::businessErrorAnswer("조회 권한이 없습니다"));
  LogCapture log;
  auto rows = FetchLimitCheck(sc.call(), "202503", "202503", "", "00");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text(),
            "월 한도액 초과 조회 실패: NPBS 비즈니스 에러 (code=-1): 조회 권한이 없습니다");
  // find<BusinessError> reaches the inner error through the wrapping, so callers can still read
  // Msg without parsing the combined text.
  const auto* business = rows.error().find<BusinessError>();
  ASSERT_NE(business, nullptr);
  EXPECT_EQ(business->Msg, "조회 권한이 없습니다");
}

}  // namespace
}  // namespace corvane::npbs
