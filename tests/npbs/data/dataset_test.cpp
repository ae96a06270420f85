/*
 * Tests the portal's XML dataset handling in both directions: pulling Row and Col text out of
 * answers, and building request documents. extractDatasetRows narrows the answer to the first
 * Dataset whose opening tag matches the id exactly. If none matches, it falls back to
 * extractAllRows and logs a warning. extractXMLCol and readRow return a column's text, decoded and
 * trimmed, and monthRangeOf gives the month strings for a date. The build functions write the
 * declaration, a Root in the configured namespace, then Parameters and Datasets in either the
 * Tabbed or the Compact layout. A round trip checks that an escaped value reads back as it went
 * in.
 */
#include "npbs/dataset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/settings.h"
#include "log_capture.h"

namespace corvane::npbs {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LogCapture;

// Copies the views into strings, so the ElementsAre matchers below compare them as text against
// string literals.
std::vector<std::string> strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

// ---- extractDatasetRows ---------------------------------------------------

TEST(ExtractDatasetRows, TakesOnlyTheFirstDatasetOfThatId) {
  // Two datasets share the id; the row of the second is not returned. The newline between rows
  // shows that text between Row elements is ignored.
  const std::string answer =
      "<Dataset id=\"ds_list\"><Rows><Row>a</Row>\n<Row>b</Row></Rows></Dataset>"
      "<Dataset id=\"ds_list\"><Rows><Row>c</Row></Rows></Dataset>";
  LogCapture log;
  EXPECT_THAT(strings(extractDatasetRows(answer, "ds_list")),
              ElementsAre("<Row>a</Row>", "<Row>b</Row>"));
  // A dataset that is found logs nothing; the warning belongs only to the fallback.
  EXPECT_EQ(log.text(), "");
}

TEST(ExtractDatasetRows, FallsBackToEveryRowAndSaysSo) {
  // No dataset has the requested id, so rows come from every dataset, in document order.
  const std::string answer =
      "<Dataset id=\"ds_other\"><Rows><Row>a</Row></Rows></Dataset>"
      "<Dataset id=\"ds_more\"><Rows><Row>b</Row></Rows></Dataset>";
  LogCapture log;
  EXPECT_THAT(strings(extractDatasetRows(answer, "ds_list")),
              ElementsAre("<Row>a</Row>", "<Row>b</Row>"));
  // The warning line is compared exactly, leading spaces included.
  EXPECT_THAT(log.lines(), ElementsAre("  ⚠️ Dataset 'ds_list' 미발견, 전체 Row 탐색"));
}

TEST(ExtractDatasetRows, OpeningTagMustMatchExactly) {
  // an extra attribute or a prefix of the id is a different dataset
  const std::string answer =
      "<Dataset id=\"ds_list\" x=\"1\"><Rows><Row>a</Row></Rows></Dataset>"
      "<Dataset id=\"ds_list2\"><Rows><Row>b</Row></Rows></Dataset>";
  LogCapture log;
  // Neither opening tag is exactly the requested one, so both rows come back through the fallback
  // with a single warning.
  EXPECT_THAT(strings(extractDatasetRows(answer, "ds_list")),
              ElementsAre("<Row>a</Row>", "<Row>b</Row>"));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(ExtractDatasetRows, IdInEitherQuote) {
  const std::string answer =
      "<Dataset id='ds_other'><Rows><Row>o</Row></Rows></Dataset>"
      "<Dataset id='ds_list'><Rows><Row>a</Row></Rows></Dataset>"
      "<Dataset id=\"ds_list\"><Rows><Row>b</Row></Rows></Dataset>";
  LogCapture log;
  // A single-quoted id matches too, and the dataset with another id before it is skipped without a
  // warning.
  EXPECT_THAT(strings(extractDatasetRows(answer, "ds_list")), ElementsAre("<Row>a</Row>"));
  EXPECT_THAT(log.lines(), IsEmpty());
  // whichever quote comes first in the answer
  EXPECT_THAT(strings(extractDatasetRows("<Dataset id=\"d\"><Row>x</Row></Dataset>"
                                         "<Dataset id='d'><Row>y</Row></Dataset>",
                                         "d")),
              ElementsAre("<Row>x</Row>"));
}

TEST(ExtractDatasetRows, DatasetEndsAtItsFirstClosingTag) {
  const std::string answer =
      "<Dataset id=\"ds_list\"><Row>a</Row></Dataset><Row>outside</Row></Dataset>";
  // Nesting is not tracked: the first closing tag ends the dataset, so the row after it is outside
  // and not returned.
  EXPECT_THAT(strings(extractDatasetRows(answer, "ds_list")), ElementsAre("<Row>a</Row>"));
}

TEST(ExtractDatasetRows, UnclosedDatasetFallsBack) {
  LogCapture log;
  // An opening tag without any closing tag counts as not found, so the rows come from the fallback
  // and its warning is logged.
  EXPECT_THAT(strings(extractDatasetRows("<Dataset id=\"ds\"><Row>a</Row>", "ds")),
              ElementsAre("<Row>a</Row>"));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(ExtractAllRows, RowsAreShortestAndDoNotOverlap) {
  // Each Row runs from an opening tag to the nearest closing tag. The nested case therefore yields
  // the outer opening tag with the inner text. The search resumes after that closing tag, which
  // leaves the stray second one unmatched, and a final Row that is never closed is dropped.
  EXPECT_THAT(strings(extractAllRows("<Row><Row>x</Row></Row><Row>\ny\n</Row><Row>open")),
              ElementsAre("<Row><Row>x</Row>", "<Row>\ny\n</Row>"));
  EXPECT_THAT(extractAllRows("<Rows></Rows>"), IsEmpty());
  EXPECT_THAT(extractAllRows(""), IsEmpty());
}

// ---- extractXMLCol --------------------------------------------------------

struct ColCase {
  // Used as the row's gtest name, in place of the input text.
  std::string name;
  std::string row;
  std::string id;
  std::string want;
};
class ExtractXMLCol : public ::testing::TestWithParam<ColCase> {};
TEST_P(ExtractXMLCol, Reads) {
  // The table fixes these rules. The id must match exactly, inside matching quotes of either kind.
  // Candidates are tried in order, and the first whose value has no newline and reaches a closing
  // tag wins. A value ends at the first closing tag. Entities are decoded in a single pass:
  // predefined and decimal or hex numeric ones are decoded, while unknown or invalid ones stay as
  // text. Trimming comes after decoding.
  EXPECT_EQ(extractXMLCol(GetParam().row, GetParam().id), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(
    Table, ExtractXMLCol,
    ::testing::Values(
        ColCase{"plain", "<Col id=\"FNM\">홍길동</Col>", "FNM", "홍길동"},
        ColCase{"first_of_two", "<Col id=\"A\">1</Col><Col id=\"A\">2</Col>", "A", "1"},
        ColCase{"missing", "<Col id=\"B\">1</Col>", "A", ""},
        ColCase{"longer_id_not_taken", "<Col id=\"FNM_2\">둘</Col>", "FNM", ""},
        ColCase{"longer_id_then_exact", "<Col id=\"FNM_2\">둘</Col><Col id=\"FNM\">하나</Col>",
                "FNM", "하나"},
        ColCase{"self_closing", "<Col id=\"A\"/><Col id=\"A\" />", "A", ""},
        ColCase{"empty_value", "<Col id=\"A\"></Col>", "A", ""},
        ColCase{"value_spans_lines", "<Col id=\"A\">a\nb</Col>", "A", ""},
        // the first candidate spans a line; a later one on one line is taken
        ColCase{"later_candidate", "<Col id=\"A\">a\nb</Col>\n<Col id=\"A\">c</Col>", "A", "c"},
        ColCase{"carriage_return_is_a_character", "<Col id=\"A\">a\rb</Col>", "A", "a\rb"},
        ColCase{"ends_at_first_close", "<Col id=\"A\">a</Col>b</Col>", "A", "a"},
        ColCase{"no_close", "<Col id=\"A\">abc", "A", ""},
        // one pass: a decoded "&" never starts another reference
        ColCase{"escaped_entity_stays_text", "<Col id=\"A\">&amp;lt;b&amp;gt;</Col>", "A",
                "&lt;b&gt;"},
        ColCase{"space_entity_then_trim", "<Col id=\"A\">&#32;a&#32;b&#32;</Col>", "A", "a b"},
        ColCase{"amp_does_not_revive_space_entity", "<Col id=\"A\">&amp;#32;</Col>", "A", "&#32;"},
        ColCase{"amp_amp_once", "<Col id=\"A\">&amp;amp;</Col>", "A", "&amp;"},
        ColCase{"all_predefined_and_numeric", "<Col id=\"A\">&quot;&#39;&#x41;&apos;&lt;&gt;</Col>",
                "A", "\"'A'<>"},
        ColCase{"numeric_korean", "<Col id=\"FNM\">&#54620;&#xC194;</Col>", "FNM", "한솔"},
        ColCase{"encoded_no_break_space_trimmed", "<Col id=\"A\">&#160;김&#xA0;</Col>", "A", "김"},
        ColCase{"unknown_and_invalid_kept", "<Col id=\"A\">&nbsp;&#0;&#xD800;&#60</Col>", "A",
                "&nbsp;&#0;&#xD800;&#60"},
        ColCase{"trim_unicode", "<Col id=\"A\">\u3000 \u00a0김\u00a0\t</Col>", "A", "김"},
        ColCase{"blanks_around_name", "<Col id=\"FNM\">   홍길동   </Col>", "FNM", "홍길동"},
        ColCase{"single_quoted_id", "<Col id='FNM'>홍길동</Col>", "FNM", "홍길동"},
        ColCase{"quotes_must_match", "<Col id='FNM\">a</Col><Col id=\"FNM'>b</Col>", "FNM", ""},
        ColCase{"first_of_either_quote", "<Col id='A'>1</Col><Col id=\"A\">2</Col>", "A", "1"},
        ColCase{"single_quoted_longer_id", "<Col id='FNM_2'>둘</Col><Col id='FNM'>하나</Col>",
                "FNM", "하나"}),
    [](const auto& info) { return info.param.name; });

// readRow finds all of a record's columns in one pass; each must be what
// extractXMLCol finds alone.
struct ThreeCols {
  // Ids A and AB share a prefix. A reader that matched by prefix would give A the value of AB, and
  // the first row below would expose that.
  std::string A, AB, B;
  // The second argument of each entry is the Col id, as the checks below compare member A with the
  // column "A".
  static constexpr auto fields = std::tuple{
      Text<ThreeCols>{"a", "A", &ThreeCols::A},
      Text<ThreeCols>{"ab", "AB", &ThreeCols::AB},
      Text<ThreeCols>{"b", "B", &ThreeCols::B},
  };
};
class ReadRowMatchesExtract : public ::testing::TestWithParam<std::string> {};
TEST_P(ReadRowMatchesExtract, EveryColumn) {
  const std::string& row = GetParam();
  // readRow reads every column in one pass, so each member is checked against a separate
  // extractXMLCol search over the same row.
  ThreeCols r = readRow<ThreeCols>(row);
  EXPECT_EQ(r.A, extractXMLCol(row, "A"));
  EXPECT_EQ(r.AB, extractXMLCol(row, "AB"));
  EXPECT_EQ(r.B, extractXMLCol(row, "B"));
}
// The rows cover AB before A, and a value that spans lines with a column nested inside it. They
// also cover an escaped entity beside an unclosed column, a blank value before a later candidate,
// and an attribute that swallows an opening tag. The last ones are mixed quotes, a tag cut short
// and an empty row.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadRowMatchesExtract,
    ::testing::Values("<Col id=\"AB\">2</Col><Col id=\"A\">1</Col><Col id=\"B\">3</Col>",
                      "<Col id=\"A\">x\n<Col id=\"B\">y</Col></Col><Col id=\"A\">z</Col>",
                      "<Col id=\"A\">&amp;lt;</Col><Col id=\"B\">open",
                      "<Col id=\"B\">\n</Col>\n<Col id=\"AB\">q</Col><Col id=\"B\">r</Col>",
                      "<Col id=\"<Col id=\"A\">v</Col>",
                      "<Col id='AB'>2</Col><Col id=\"A\">1</Col><Col id='B'>3</Col>",
                      "<Col id='A\">x</Col><Col id=''>y</Col><Col id=", ""),
    [](const auto& info) { return fmt::format("row{}", info.index); });

// ---- month range ----------------------------------------------------------

struct MonthCase {
  LocalDate day;
  MonthRange want;
};
class MonthRangeOf : public ::testing::TestWithParam<MonthCase> {};
TEST_P(MonthRangeOf, Computes) {
  // The three strings are the month as yyyymm, then the first and last day as yyyymmdd, all
  // without dashes.
  MonthRange got = monthRangeOf(GetParam().day);
  EXPECT_EQ(got.month, GetParam().want.month);
  EXPECT_EQ(got.firstDay, GetParam().want.firstDay);
  EXPECT_EQ(got.lastDay, GetParam().want.lastDay);
}
// The rows include a leap February (29 days), a common February, December, and a 30-day month.
INSTANTIATE_TEST_SUITE_P(
    Table, MonthRangeOf,
    ::testing::Values(MonthCase{{2024, 2, 10}, {"202402", "20240201", "20240229"}},
                      MonthCase{{2025, 2, 28}, {"202502", "20250201", "20250228"}},
                      MonthCase{{2025, 12, 31}, {"202512", "20251201", "20251231"}},
                      MonthCase{{2025, 4, 1}, {"202504", "20250401", "20250430"}}),
    [](const auto& info) {
      const LocalDate& d = info.param.day;
      // Names a row from its date, as in 2024_02_10.
      return fmt::format("{:04}_{:02}_{:02}", d.year, d.month, d.day);
    });

TEST(GetCurrentMonthRange, IsTodaysMonth) {
  // Today's date is read before the call and read again after it; only when both reads agree is
  // the month compared.
  LocalDate today = LocalDate::today();
  MonthRange r = getCurrentMonthRange();
  // a run across midnight at the month's end may see the next month
  if (LocalDate::today() != today) GTEST_SKIP();
  EXPECT_EQ(r.month, today.yyyymm());
}

// ---- request documents ----------------------------------------------------

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
std::string rootOpen() {
  // The namespace comes from settings, so the expected documents follow whatever the configuration
  // gives.
  return "<Root xmlns=\"" + settings::datasetNamespace() + "\">\n";
}

TEST(BuildDocument, EscapesValuesAndAttributes) {
  // An empty parameter value must be written as a self-closing element.
  const std::array<Parameter, 2> params{{{"P", "a&b<c>\"d"}, {"E", ""}}};
  // The column id holds a double quote, which the attribute must carry as &quot;.
  const std::array<Column, 1> columns{{{"X\"", "STRING", "256"}}};
  // Y's empty value is written as an empty element. The third field, true, makes Z self-closing
  // instead.
  const std::array<Cell, 3> row{{{"X", "A&B <C> \"q\""}, {"Y", ""}, {"Z", "", true}}};
  const std::array<DatasetSpec, 1> ds{{{"ds_cond", columns, row}}};
  // Element text escapes &, < and > but leaves double quotes alone, while attribute values escape
  // the double quote too. Tabbed puts each element on its own line, indented with one tab per
  // level.
  EXPECT_EQ(buildDocument(Layout::Tabbed, params, ds),
            kDecl + rootOpen() +
                "\t<Parameters>\n"
                "\t\t<Parameter id=\"P\">a&amp;b&lt;c&gt;\"d</Parameter>\n"
                "\t\t<Parameter id=\"E\" />\n"
                "\t</Parameters>\n"
                "\t<Dataset id=\"ds_cond\">\n"
                "\t\t<ColumnInfo>\n"
                "\t\t\t<Column id=\"X&quot;\" type=\"STRING\" size=\"256\" />\n"
                "\t\t</ColumnInfo>\n"
                "\t\t<Rows>\n"
                "\t\t\t<Row>\n"
                "\t\t\t\t<Col id=\"X\">A&amp;B &lt;C&gt; \"q\"</Col>\n"
                "\t\t\t\t<Col id=\"Y\"></Col>\n"
                "\t\t\t\t<Col id=\"Z\" />\n"
                "\t\t\t</Row>\n"
                "\t\t</Rows>\n"
                "\t</Dataset>\n"
                "</Root>");
}

TEST(BuildDocument, EscapedValueReadsBackUnchanged) {
  // a value decoded from one answer goes out in the next request
  const std::string value = "A&B <주> &lt; &amp;";
  const std::array<std::string_view, 1> columns{"X"};
  const std::array<Cell, 1> row{{{"X", value}}};
  // The column list and one row become the ds_cond dataset of the request.
  std::string doc = buildConditionRequest(Layout::Tabbed, {columns, row});
  // The request is read back with the same parser that reads answers.
  auto rows = extractDatasetRows(doc, "ds_cond");
  ASSERT_EQ(rows.size(), 1u);
  // Text that is already escaped is escaped again, so "&lt;" goes out as "&amp;lt;".
  EXPECT_THAT(std::string(rows[0]), ::testing::HasSubstr("A&amp;B &lt;주&gt; &amp;lt; &amp;amp;"));
  // Single-pass decoding returns the exact original, including its literal "&lt;" and "&amp;".
  EXPECT_EQ(extractXMLCol(rows[0], "X"), value);
}

TEST(BuildShortUserInfoRequest, CompactLayout) {
  PortalSession session;
  session.userNo = "12345678901";
  const std::array<std::string_view, 2> columns{"LTC_ADMIN_SYM", "SEARCH_YM"};
  // The row sets only SEARCH_YM. LTC_ADMIN_SYM is declared as a column but gets no Col, as the
  // expected text shows.
  const std::array<Cell, 1> row{{{"SEARCH_YM", "202503"}}};
  // Compact writes each ColumnInfo's columns and each row's cells on a single line, with Rows and
  // Row sharing a line. gds_userInfo comes first, filled from userNo, the fixed B01 and R, and the
  // screen id passed in.
  EXPECT_EQ(
      buildShortUserInfoRequest(Layout::Compact, session, "npia201m01", {columns, row}),
      kDecl + rootOpen() +
          "\t<Dataset id=\"gds_userInfo\">\n"
          "\t\t<ColumnInfo>\n"
          "\t\t\t<Column id=\"LTC_ADMIN_SYM\" type=\"STRING\" size=\"256\" />"
          "<Column id=\"ADMIN_PTTN_CD\" type=\"STRING\" size=\"256\" />"
          "<Column id=\"PGM_ID\" type=\"STRING\" size=\"256\" />"
          "<Column id=\"BTN_PROC_TYPE\" type=\"STRING\" size=\"256\" />\n"
          "\t\t</ColumnInfo>\n"
          "\t\t<Rows><Row>\n"
          "\t\t\t<Col id=\"LTC_ADMIN_SYM\">12345678901</Col><Col id=\"ADMIN_PTTN_CD\">B01</Col>"
          "<Col id=\"PGM_ID\">npia201m01</Col><Col id=\"BTN_PROC_TYPE\">R</Col>\n"
          "\t\t</Row></Rows>\n"
          "\t</Dataset>\n"
          "\t<Dataset id=\"ds_cond\">\n"
          "\t\t<ColumnInfo>\n"
          "\t\t\t<Column id=\"LTC_ADMIN_SYM\" type=\"STRING\" size=\"256\" />"
          "<Column id=\"SEARCH_YM\" type=\"STRING\" size=\"256\" />\n"
          "\t\t</ColumnInfo>\n"
          "\t\t<Rows><Row>\n"
          "\t\t\t<Col id=\"SEARCH_YM\">202503</Col>\n"
          "\t\t</Row></Rows>\n"
          "\t</Dataset>\n"
          "</Root>");
}

// The full user-info block as the portal's browser client sends it.
const std::string kUserInfoColumns =
    "<Column id=\"YKIHO\" type=\"string\" size=\"32\" />"
    "<Column id=\"ADMIN_PTTN_CD_NM\" type=\"string\" size=\"32\" />"
    "<Column id=\"TODAY\" type=\"string\" size=\"32\" />"
    "<Column id=\"LTC_MGMT_NO\" type=\"string\" size=\"32\" />"
    "<Column id=\"BRCH_CD\" type=\"string\" size=\"32\" />"
    "<Column id=\"CRTF_SERIAL\" type=\"string\" size=\"32\" />"
    "<Column id=\"SERVER_NAME\" type=\"string\" size=\"32\" />"
    "<Column id=\"ADMIN_PTTN_CD\" type=\"string\" size=\"32\" />"
    "<Column id=\"USER_NM\" type=\"string\" size=\"32\" />"
    "<Column id=\"ADMIN_SYM\" type=\"string\" size=\"32\" />"
    "<Column id=\"RESULT\" type=\"string\" size=\"32\" />"
    "<Column id=\"NM_ID\" type=\"string\" size=\"32\" />"
    "<Column id=\"YOYANG_KIND_CD\" type=\"string\" size=\"32\" />"
    "<Column id=\"HIPIN\" type=\"string\" size=\"32\" />"
    "<Column id=\"PSTN_TYPE\" type=\"string\" size=\"32\" />"
    "<Column id=\"AGE\" type=\"string\" size=\"32\" />"
    "<Column id=\"USER_ID\" type=\"string\" size=\"32\" />"
    "<Column id=\"USER_TYPE_NM\" type=\"string\" size=\"32\" />"
    "<Column id=\"CMMB_TYPE_CD\" type=\"string\" size=\"32\" />"
    "<Column id=\"BDAY\" type=\"string\" size=\"32\" />"
    "<Column id=\"CEN_TYPE\" type=\"string\" size=\"32\" />"
    "<Column id=\"ADMIN_KIND_CD\" type=\"string\" size=\"32\" />"
    "<Column id=\"LTC_ADMIN_SYM\" type=\"string\" size=\"32\" />"
    "<Column id=\"USER_TYPE\" type=\"string\" size=\"32\" />"
    "<Column id=\"QLF_TYPE\" type=\"string\" size=\"32\" />"
    "<Column id=\"SERVER_IP\" type=\"string\" size=\"32\" />"
    "<Column id=\"BRCH_NM\" type=\"string\" size=\"32\" />"
    "<Column id=\"USER_IP\" type=\"string\" size=\"32\" />"
    "<Column id=\"CON_TYPE\" type=\"string\" size=\"32\" />"
    "<Column id=\"ADMIN_KIND_CD_NM\" type=\"string\" size=\"32\" />"
    "<Column id=\"USER_AUTH\" type=\"string\" size=\"32\" />"
    "<Column id=\"YOYANG_STAT_CD\" type=\"string\" size=\"32\" />"
    "<Column id=\"EGGR_NM\" type=\"string\" size=\"32\" />"
    "<Column id=\"PAYMT_VLT_CLSFC_TYPE_CD\" type=\"string\" size=\"32\" />"
    "<Column id=\"_ROW_STATUS\" type=\"string\" size=\"32\" />"
    "<Column id=\"PGM_ID\" type=\"string\" size=\"256\" />"
    "<Column id=\"BTN_PROC_TYPE\" type=\"string\" size=\"256\" />"
    "<Column id=\"BUSI_LOG_CONTN\" type=\"string\" size=\"256\" />"
    "<Column id=\"INDI_INFO_INQ_RSN_CD\" type=\"string\" size=\"256\" />"
    "<Column id=\"INQ_COND_CONTN\" type=\"string\" size=\"256\" />"
    "<Column id=\"RNE\" type=\"string\" size=\"256\" />"
    "<Column id=\"OBJTR_HIPIN\" type=\"string\" size=\"256\" />"
    "<Column id=\"INQ_DATA_CNT\" type=\"string\" size=\"256\" />";

TEST(S2GdsUserInfo, ExactBlock) {
  PortalSession session;
  // An & in userNo checks escaping in both ADMIN_SYM and LTC_ADMIN_SYM.
  session.userNo = "A&B";
  // Returns only the Dataset block, with no declaration, no Root and no trailing newline. TODAY is
  // the given date as yyyymmdd, and the row fills seven of the declared columns.
  EXPECT_EQ(s2GdsUserInfo(session, "npia301m01", LocalDate{2025, 3, 7}),
            "\t<Dataset id=\"gds_userInfo\">\n"
            "\t\t<ColumnInfo>\n"
            "\t\t\t" +
                kUserInfoColumns +
                "\n"
                "\t\t</ColumnInfo>\n"
                "\t\t<Rows><Row>\n"
                "\t\t\t<Col id=\"TODAY\">20250307</Col><Col id=\"ADMIN_PTTN_CD\">B01</Col>"
                "<Col id=\"ADMIN_SYM\">A&amp;B</Col><Col id=\"LTC_ADMIN_SYM\">A&amp;B</Col>"
                "<Col id=\"_ROW_STATUS\">1</Col><Col id=\"PGM_ID\">npia301m01</Col>"
                "<Col id=\"BTN_PROC_TYPE\">R</Col>\n"
                "\t\t</Row></Rows>\n"
                "\t</Dataset>");
}

TEST(BuildSessionRequest, CompactFamilyWithUserInfoBlock) {
  PortalSession session;
  session.userNo = "12345678901";
  // The < in the session id and the & in wmonid show that parameter values are escaped. The empty
  // ccsession becomes a self-closing Parameter.
  session.sessionID = "SID<1>";
  session.ccsession = "";
  session.wmonid = "W&1";
  const LocalDate day{2025, 3, 7};
  const std::array<std::string_view, 2> columns{"LTC_ADMIN_SYM", "FR_DT"};
  const std::array<Cell, 2> row{{{"LTC_ADMIN_SYM", "12345678901"}, {"FR_DT", "20250301"}}};
  // The parameters come in a fixed order, the session values followed by two fixed entries. Then
  // comes the full user-info block, joined by a newline, and then ds_cond.
  EXPECT_EQ(
      buildSessionRequest(Layout::Compact, session, "npia301m01", {columns, row}, day),
      kDecl + rootOpen() +
          "\t<Parameters><Parameter id=\"JSESSIONID\">SID&lt;1&gt;</Parameter>"
          "<Parameter id=\"ccsession\" /><Parameter id=\"WMONID\">W&amp;1</Parameter>"
          "<Parameter id=\"ahnlabFlag\">Y</Parameter><Parameter id=\"NetFunnel_ID\" />"
          "</Parameters>\n" +
          s2GdsUserInfo(session, "npia301m01", day) + "\n" +
          "\t<Dataset id=\"ds_cond\">\n"
          "\t\t<ColumnInfo>\n"
          "\t\t\t<Column id=\"LTC_ADMIN_SYM\" type=\"STRING\" size=\"256\" />"
          "<Column id=\"FR_DT\" type=\"STRING\" size=\"256\" />\n"
          "\t\t</ColumnInfo>\n"
          "\t\t<Rows><Row>\n"
          "\t\t\t<Col id=\"LTC_ADMIN_SYM\">12345678901</Col><Col id=\"FR_DT\">20250301</Col>\n"
          "\t\t</Row></Rows>\n"
          "\t</Dataset>\n"
          "</Root>");
}

TEST(BuildSessionRequest, TabbedLayoutCarriesTheSameUserInfo) {
  PortalSession session;
  session.userNo = "1";
  session.sessionID = "S";
  const LocalDate day{2025, 3, 7};
  // With an empty condition, only the shared parameter and user-info blocks are checked.
  std::string doc = buildSessionRequest(Layout::Tabbed, session, "npia501m01", {}, day);
  EXPECT_THAT(doc, ::testing::HasSubstr("\t<Parameters>\n\t\t<Parameter id=\"JSESSIONID\">S"
                                        "</Parameter>\n"));
  // In Tabbed, the same user-info columns and cells appear one element per line, so only the
  // layout differs from Compact.
  EXPECT_THAT(doc, ::testing::HasSubstr(
                       "\t\t\t<Column id=\"YKIHO\" type=\"string\" size=\"32\" />\n"
                       "\t\t\t<Column id=\"ADMIN_PTTN_CD_NM\" type=\"string\" size=\"32\" />\n"));
  EXPECT_THAT(doc, ::testing::HasSubstr("\t\t\t\t<Col id=\"TODAY\">20250307</Col>\n"
                                        "\t\t\t\t<Col id=\"ADMIN_PTTN_CD\">B01</Col>\n"));
}

}  // namespace
}  // namespace corvane::npbs
