/*
 * Tests the roster area's pure parts with no server: the beneficiary and contract parsers on
 * golden XML files, how contract count and amount fields are read or warned about, the exact
 * request documents and their escaping, and the contract period of three calendar months back from
 * a given day. The parsers write their row count as the first log line, which several tests use to
 * check dropped rows or to strip that line before comparing warnings.
 */
#include "npbs/areas/roster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "area_support.h"
#include "base/settings.h"
#include "log_capture.h"
#include "npbs/dataset.h"
#include "tests/support/param_name.h"

namespace corvane::npbs {
namespace {

using ::testing::ElementsAre;
using testing::LogCapture;

// tests/testdata/roster/<parser>_<case>.xml and the JSON its records must give.
class RosterGolden : public ::testing::TestWithParam<std::string> {};
TEST_P(RosterGolden, ParsesToExpectedJson) {
  // readGolden returns the XML answer and the expected JSON for one case name; an empty want means
  // the JSON file is absent.
  const auto [answer, want] = testing::readGolden("roster", GetParam());
  ASSERT_FALSE(want.empty()) << "missing " << GetParam() << ".json";
  LogCapture log;
  std::string got;
  // The file-name prefix chooses the parser; a file with any other prefix fails the test.
  if (GetParam().starts_with("beneficiaries_")) {
    got = testing::toJson(ParseBeneficiaryXML(answer));
  } else if (GetParam().starts_with("contracts_")) {
    got = testing::toJson(ParseContractXML(answer));
  } else {
    FAIL() << "no parser for " << GetParam();
  }
  EXPECT_EQ(got, want);
  // the row count covers every row, dropped ones included
  ASSERT_FALSE(log.lines().empty());
  // The count is compared with extractAllRows on the same text, so rows the parser drops still
  // count.
  EXPECT_EQ(log.lines().front(),
            "  발견된 Row 수: " + std::to_string(extractAllRows(answer).size()));
}
// Cases come from the roster testdata directory, and each name is used unchanged as the test name.
INSTANTIATE_TEST_SUITE_P(Answers, RosterGolden, ::testing::ValuesIn(testing::goldenCases("roster")),
                         [](const auto& info) { return info.param; });

TEST(ParseBeneficiaryXML, CountsDroppedRows) {
  LogCapture log;
  // The first row has an empty management number and the second has none; both are dropped but
  // counted, and nothing else is logged.
  auto list = ParseBeneficiaryXML(
      "<Row><Col id=\"LTC_MGMT_NO\"></Col></Row><Row><Col id=\"FNM\">x</Col></Row>");
  EXPECT_TRUE(list.empty());
  EXPECT_THAT(log.lines(), ElementsAre("  발견된 Row 수: 2"));
}

// Contract numbers: a non-empty text without a number warns; empty stays quiet.
struct AmountCase {
  // Raw MM_FREQ text placed in the row.
  std::string freq;
  // Raw TOT_AMT text placed in the row.
  std::string amount;
  std::int64_t want_freq;
  std::int64_t want_amount;
  // Expected log lines after the row count, in order.
  std::vector<std::string> warnings;
};
class ContractNumbers : public ::testing::TestWithParam<AmountCase> {};
TEST_P(ContractNumbers, ReadAndWarn) {
  const AmountCase& c = GetParam();
  // MM_FREQ and TOT_AMT are substituted as raw text with no escaping, so the table values must be
  // valid inside XML.
  const std::string row = "<Row><Col id=\"LTCP_CTR_NO\">C1</Col><Col id=\"MM_FREQ\">" + c.freq +
                          "</Col><Col id=\"TOT_AMT\">" + c.amount + "</Col></Row>";
  LogCapture log;
  auto list = ParseContractXML(row);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].MonthlyFrequency, c.want_freq);
  EXPECT_EQ(list[0].TotalAmount, c.want_amount);
  std::vector<std::string> lines = log.lines();
  // The parser's first line is always the row count; dropping it leaves only the warnings.
  lines.erase(lines.begin());  // the row count
  EXPECT_EQ(lines, c.warnings);
}
INSTANTIATE_TEST_SUITE_P(
    Table, ContractNumbers,
    ::testing::Values(
        AmountCase{"8", "1500000", 8, 1500000, {}}, AmountCase{"", "", 0, 0, {}},
        AmountCase{"12회", "1,234", 12, 1, {}},
        AmountCase{
            "abc",
            "없음",
            0,
            0,
            {"⚠️ 월간횟수 파싱 실패: strconv.ParseInt: parsing \"abc\": invalid syntax",
             "⚠️ 총액 파싱 실패: strconv.ParseInt: parsing \"없음\": invalid syntax"}},
        AmountCase{
            "4",
            "99999999999999999999",
            4,
            0,
            {"⚠️ 총액 파싱 실패: strconv.ParseInt: parsing \"99999999999999999999\": "
             "value out of range"}}),
    [](const auto& info) {
      // paramName makes each raw field usable in a test name, so the table needs no separate name
      // column.
      return "freq_" + test::paramName(info.param.freq) + "_amount_" +
             test::paramName(info.param.amount);
    });

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// The namespace comes from settings, as the builders use, so the expected text follows it.
std::string rootOpen() {
  return "<Root xmlns=\"" + settings::datasetNamespace() + "\">\n";
}
// Every declared column uses the same STRING type and size 256, with a space before the closing
// slash.
std::string column(const char* id) {
  return std::string("\t\t\t<Column id=\"") + id + "\" type=\"STRING\" size=\"256\" />\n";
}

TEST(BuildBeneficiaryRequestBody, ExactDocument) {
  // Of the seven declared columns only three get cells: the institution code, the fixed B01 and
  // VALID_YN set to N.
  EXPECT_EQ(buildBeneficiaryRequestBody("12345678901"),
            kDecl + rootOpen() + "\t<Dataset id=\"ds_cond\">\n\t\t<ColumnInfo>\n" +
                column("LTC_ADMIN_SYM") + column("ADMIN_PTTN_CD") + column("FNM") + column("BDAY") +
                column("LTC_MGMT_NO") + column("DEMO_CHASU") + column("VALID_YN") +
                "\t\t</ColumnInfo>\n"
                "\t\t<Rows>\n"
                "\t\t\t<Row>\n"
                "\t\t\t\t<Col id=\"LTC_ADMIN_SYM\">12345678901</Col>\n"
                "\t\t\t\t<Col id=\"ADMIN_PTTN_CD\">B01</Col>\n"
                "\t\t\t\t<Col id=\"VALID_YN\">N</Col>\n"
                "\t\t\t</Row>\n"
                "\t\t</Rows>\n"
                "\t</Dataset>\n"
                "</Root>");
}

TEST(BuildBeneficiaryRequestBody, EscapesInstitutionCode) {
  // The institution code is XML-escaped, so &, < and > become entities inside the cell.
  EXPECT_THAT(buildBeneficiaryRequestBody("A&B<1>"),
              ::testing::HasSubstr("<Col id=\"LTC_ADMIN_SYM\">A&amp;B&lt;1&gt;</Col>"));
}

TEST(BuildContractRequestBody, ExactDocument) {
  // On 2025-05-31 the period starts on 20250303, because 2025-02-31 does not exist and rolls three
  // days into March.
  EXPECT_EQ(buildContractRequestBody("12345678901", LocalDate{2025, 5, 31}),
            kDecl + rootOpen() + "\t<Dataset id=\"ds_cond\">\n\t\t<ColumnInfo>\n" +
                column("LTC_ADMIN_SYM") + column("CTR_YEAR") + column("FNM") + column("BDAY") +
                column("LTC_MGMT_NO") + column("CTR_FR_DT") + column("CTR_TO_DT") +
                column("VALID_CTR") + column("LTCP_CLSFC_CD") + column("ADMIN_KIND_CD") +
                "\t\t</ColumnInfo>\n"
                "\t\t<Rows>\n"
                "\t\t\t<Row>\n"
                "\t\t\t\t<Col id=\"LTC_ADMIN_SYM\">12345678901</Col>\n"
                "\t\t\t\t<Col id=\"CTR_FR_DT\">20250303</Col>\n"
                "\t\t\t\t<Col id=\"CTR_TO_DT\">20250531</Col>\n"
                "\t\t\t\t<Col id=\"VALID_CTR\">Y</Col>\n"
                "\t\t\t\t<Col id=\"LTCP_CLSFC_CD\">001</Col>\n"
                "\t\t\t\t<Col id=\"ADMIN_KIND_CD\">B</Col>\n"
                "\t\t\t</Row>\n"
                "\t\t</Rows>\n"
                "\t</Dataset>\n"
                "</Root>");
}

struct RangeCase {
  LocalDate today;
  std::string from;
  std::string to;
};
class ContractPeriod : public ::testing::TestWithParam<RangeCase> {};
// The end date is always the given day; the start rolls over: 2024-05-31 gives 20240302 because
// February 2024 has 29 days, and 2025-02-15 crosses back into 2024-11-15.
TEST_P(ContractPeriod, ThreeMonthsBackRollingOver) {
  std::string doc = buildContractRequestBody("1", GetParam().today);
  EXPECT_THAT(doc, ::testing::HasSubstr("<Col id=\"CTR_FR_DT\">" + GetParam().from + "</Col>"));
  EXPECT_THAT(doc, ::testing::HasSubstr("<Col id=\"CTR_TO_DT\">" + GetParam().to + "</Col>"));
}
INSTANTIATE_TEST_SUITE_P(Table, ContractPeriod,
                         ::testing::Values(RangeCase{{2025, 5, 31}, "20250303", "20250531"},
                                           RangeCase{{2024, 5, 31}, "20240302", "20240531"},
                                           RangeCase{{2025, 2, 15}, "20241115", "20250215"},
                                           RangeCase{{2025, 1, 1}, "20241001", "20250101"}),
                         [](const auto& info) {
                           const LocalDate& d = info.param.today;
                           // The date is zero-padded into a name such as 2025_05_31, since test
                           // names cannot contain hyphens.
                           return fmt::format("{:04}_{:02}_{:02}", d.year, d.month, d.day);
                         });

}  // namespace
}  // namespace corvane::npbs
