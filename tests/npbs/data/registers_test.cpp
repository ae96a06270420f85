/*
 * Tests the register fetches and parsers in five groups: golden XML answers parsed into section
 * JSON, the exact documents each fetch posts, the month rule and how the month is stamped on
 * records, the detail fetch's log lines, and errors passed on unchanged. Each request test scripts
 * answers by path on a LoggedInCall's transport, calls one Fetch function, then reads back the
 * recorded requests and the captured log. The golden cases are discovered from the testdata
 * directory and matched to a parser by file-name prefix.
 */
#include "npbs/areas/registers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "area_support.h"
#include "base/settings.h"
#include "log_capture.h"
#include "npbs/dataset.h"

namespace corvane::npbs {
namespace {

using ::testing::HasSubstr;
using testing::LogCapture;
using testing::LoggedInCall;
using RequestCase = testing::LinedRequestCase;
using ::testing::Not;

// ---- answers: tests/testdata/registers/<parser>_<case>.xml -> <case>.json ----

const std::vector<testing::GoldenParser>& parsers() {
  // Each entry pairs a file-name prefix with a lambda that parses the answer text and renders it
  // as section JSON, plus a third string on all but the last entry. The two monthly parsers get a
  // fixed "202503", so their golden JSON must carry that month.
  static const std::vector<testing::GoldenParser> all = {
      {"unapproved_",
       [](std::string_view t) { return testing::sectionJson(ParseRfidUnapprovedXML(t, "202503")); },
       "NadmDesc"},
      {"staff_",
       [](std::string_view t) { return testing::sectionJson(ParseStaffWorkXML(t, "202503")); },
       "ApprvCheWkgList"},
      {"tag_", [](std::string_view t) { return testing::sectionJson(ParseTagApplyStatusXML(t)); },
       "TagApplyStatus"},
      {"recipients_",
       [](std::string_view t) { return testing::sectionJson(ParseRfidRecipientListXML(t)); },
       "npfc527/ds_apprvPaymtPcList"},
      {"recipient_detail_",
       [](std::string_view t) { return testing::sectionJson(ParseRfidRecipientDetailXML(t)); }},
  };
  // Built once as a function-local static, so the returned reference stays valid for every
  // parameterized case.
  return all;
}

// tag_rows also holds a ds_tagList row, which the tag applications do not count.
const testing::RowsFound kRowsFound = {
    {"unapproved_no_rows", 0}, {"unapproved_rows", 5}, {"staff_rows", 3},
    {"tag_rows", 3},           {"recipients_rows", 4},
};

class RegistersGolden : public ::testing::TestWithParam<std::string> {};
// kRowsFound gives the expected row counts for the named cases, and Empty is passed as the rule
// for untagged log lines.
TEST_P(RegistersGolden, AnswerGivesItsSection) {
  testing::expectGoldenAnswer("registers", GetParam(), parsers(), testing::UntaggedLog::Empty,
                              kRowsFound);
}
// The parameter list is read from the registers golden directory when the suite is instantiated,
// so adding a file pair adds a case; caseName turns each file name into a valid test name.
INSTANTIATE_TEST_SUITE_P(Answers, RegistersGolden,
                         ::testing::ValuesIn(testing::goldenAnswers("registers")),
                         [](const auto& info) { return testing::caseName(info.param); });

// ---- requests ----------------------------------------------------------------

TEST(RegisterRequests, UnapprovedDocumentByteForByte) {
  // The empty "<Root/>" answer lets the fetch succeed with no rows, so only the outgoing body is
  // under test.
  LoggedInCall s;
  s.transport.answer("/npbs/f/c/627/selectNadmDesc.do", "<Root/>");
  // Only the month is passed, yet the body carries the institution code 12345678901, so that code
  // comes from the call; the hyphenated "2025-03" must go out as 202503.
  ASSERT_TRUE(FetchRfidUnapproved(s.call(), "2025-03"));
  // The comparison is exact, so any change in tabs, newlines, column order or the namespace fails
  // this test.
  EXPECT_EQ(s.body(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Root xmlns=\"" +
                settings::datasetNamespace() +
                "\">\n"
                "\t<Dataset id=\"ds_cond\"><ColumnInfo>\n"
                "\t\t<Column id=\"LTC_ADMIN_SYM\" type=\"STRING\" size=\"256\"/>\n"
                "\t\t<Column id=\"LTCP_OFFR_YYYYMM\" type=\"STRING\" size=\"256\"/>\n"
                "\t\t<Column id=\"LTCP_CLSFC_CD\" type=\"STRING\" size=\"256\"/>\n"
                "\t</ColumnInfo><Rows><Row>\n"
                "\t\t<Col id=\"LTC_ADMIN_SYM\">12345678901</Col>\n"
                "\t\t<Col id=\"LTCP_OFFR_YYYYMM\">202503</Col>\n"
                "\t\t<Col id=\"LTCP_CLSFC_CD\">001</Col>\n"
                "\t</Row></Rows></Dataset>\n"
                "</Root>");
}

class RegisterRequest : public ::testing::TestWithParam<RequestCase> {};
// expectLinedRequest checks each case's path with its query string and the exact list of cells
// sent.
TEST_P(RegisterRequest, PathLabelAndCells) {
  testing::expectLinedRequest(GetParam());
}
INSTANTIATE_TEST_SUITE_P(
    Fetches, RegisterRequest,
    ::testing::Values(
        RequestCase{
            "StaffWork",
            [](const PortalCall& call) { return FetchStaffWork(call, "").has_value(); },
            "/npbs/r/e/101/selectApprvCheWkgList.do?_SCRN_ID=npre101m02&charset=UTF-8",
            {{"LTC_ADMIN_SYM", "12345678901"}, {"WKG_YYYYMM", "202503"}, {"WKG_STAT_CD", ""}}},
        RequestCase{"TagApplyStatus",
                    [](const PortalCall& call) { return FetchTagApplyStatus(call).has_value(); },
                    "/npbs/f/c/529/selectTagBcnList.do?_SCRN_ID=npfc529m02&charset=UTF-8",
                    {{"LTC_ADMIN_SYM", "12345678901"},
                     {"APLY_STAT_CD", ""},
                     {"TAG_STICK_TGT_TYPE_CD", ""}}},
        // The month and the status do not narrow the register.
        RequestCase{"RecipientList",
                    [](const PortalCall& call) {
                      return FetchRfidRecipientList(call, "202503", "01").has_value();
                    },
                    "/npbs/f/c/527/selectApprvPaymtPcList.do?_SCRN_ID=npfc527m01&charset=UTF-8",
                    {{"LTC_ADMIN_SYM", "12345678901"},
                     {"FNM", ""},
                     {"LTC_MGMT_NO", ""},
                     {"GDANHPR_NM", ""},
                     {"HP_NO", ""},
                     {"CNCR_END_YN", ""}}},
        RequestCase{"RecipientDetail",
                    [](const PortalCall& call) {
                      // The management number is the only argument, and it must appear as
                      // LTC_MGMT_NO while the other filters stay empty.
                      return FetchRfidRecipientDetail(call, "L0000000001").has_value();
                    },
                    "/npbs/f/c/528/selectApprvPaymtPcList.do?_SCRN_ID=npfc528m01&charset=UTF-8",
                    {{"LTC_ADMIN_SYM", "12345678901"},
                     {"FNM", ""},
                     {"LTC_MGMT_NO", "L0000000001"},
                     {"GDANHPR_NM", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the month -----------------------------------------------------------------

struct MonthCase {
  // Used as the test name and, through PrintTo, as the printed value.
  const char* name;
  // The month string handed to registerMonth and to both fetches.
  const char* given;
  // The month expected in the request body, on each record and in each log line.
  const char* sent;
};
// Without this, gtest would print the struct as raw bytes in failure messages.
void PrintTo(const MonthCase& c, std::ostream* os) {
  *os << c.name;
}
class RegisterMonth : public ::testing::TestWithParam<MonthCase> {};
TEST_P(RegisterMonth, SentAndStamped) {
  const MonthCase& c = GetParam();
  // With today fixed at 2025-03-15: "2025-01" loses its hyphen and becomes 202501, "" becomes the
  // run month 202503, and shapes not in the hyphenated or plain form, such as "2025/01" or
  // "2025-1", pass through unchanged.
  EXPECT_EQ(registerMonth(c.given, LocalDate{2025, 3, 15}), c.sent);

  // Both monthly registers send the month they stamp on their records.
  LoggedInCall s;
  // One row per path, so each fetch must return exactly one record to check its stamp.
  s.transport.answer(
      "/npbs/r/e/101/selectApprvCheWkgList.do",
      "<Root><Dataset id=\"ds_result\"><Row><Col id=\"FNM\">신미경</Col></Row></Dataset>"
      "</Root>");
  s.transport.answer(
      "/npbs/f/c/627/selectNadmDesc.do",
      "<Root><Dataset id=\"ds_resultList\"><Row><Col id=\"LTC_MGMT_NO\">L1</Col></Row>"
      "</Dataset></Root>");
  LogCapture log;
  // Staff work is fetched first, so requests[0] is its body and requests[1] is the unapproved one.
  auto staff = FetchStaffWork(s.call(), c.given);
  auto unapproved = FetchRfidUnapproved(s.call(), c.given);
  ASSERT_TRUE(staff && unapproved);
  ASSERT_EQ(staff->size(), 1u);
  ASSERT_EQ(unapproved->size(), 1u);
  EXPECT_EQ(staff->front().ServiceMonth, c.sent);
  EXPECT_EQ(unapproved->front().ServiceMonth, c.sent);
  // Exactly two requests: neither fetch may retry or send an extra call.
  ASSERT_EQ(s.transport.requests.size(), 2u);
  EXPECT_THAT(s.transport.requests[0].body,
              HasSubstr(fmt::format("<Col id=\"WKG_YYYYMM\">{}</Col>", c.sent)));
  EXPECT_THAT(s.transport.requests[1].body,
              HasSubstr(fmt::format("<Col id=\"LTCP_OFFR_YYYYMM\">{}</Col>", c.sent)));
  EXPECT_THAT(log.text(), HasSubstr(fmt::format("  ✅ 근무현황 1건 수집 완료 ({})\n", c.sent)));
  EXPECT_THAT(log.text(), HasSubstr(fmt::format("  ✅ RFID 미승인 1건 수집 완료 ({})\n", c.sent)));
}
// The EmptyIsTheRunMonth case also requires both fetches to resolve "" to 202503, the same month
// the fixed date above gives.
INSTANTIATE_TEST_SUITE_P(Rules, RegisterMonth,
                         ::testing::Values(MonthCase{"Hyphenated", "2025-01", "202501"},
                                           MonthCase{"Plain", "202411", "202411"},
                                           MonthCase{"EmptyIsTheRunMonth", "", "202503"},
                                           MonthCase{"SlashUnchanged", "2025/01", "2025/01"},
                                           MonthCase{"OneDigitMonthUnchanged", "2025-1", "2025-1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the detail's lines and the errors -------------------------------------------

TEST(FetchRfidRecipientDetail, FoundAndNotFoundLines) {
  LoggedInCall s;
  // This answer ends without a closing Root tag; the row must still be read.
  s.transport.answer(
      "/npbs/f/c/528/selectApprvPaymtPcList.do",
      "<Root><Dataset id=\"ds_apprvPaymtPcList\"><Row><Col id=\"OAH_PC_NO\">PC1</Col>"
      "</Row></Dataset>");
  {
    LogCapture log;
    auto found = FetchRfidRecipientDetail(s.call(), "L1");
    ASSERT_TRUE(found);
    // The outer result is the fetch's success and the inner optional holds the record, so "not
    // found" is a success with no value.
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->OahPcNo, "PC1");
    EXPECT_THAT(log.text(),
                HasSubstr("  ✅ 결제 PC 등록 통보대상 상세 1건 수집 완료 (oah_pc_no=PC1)\n"));
  }
  // Re-scripting the same path replaces the answer for the next call.
  s.transport.answer("/npbs/f/c/528/selectApprvPaymtPcList.do",
                     "<Root><Dataset id=\"ds_apprvPaymtPcList\"></Dataset></Root>");
  {
    LogCapture log;
    auto none = FetchRfidRecipientDetail(s.call(), "L9");
    ASSERT_TRUE(none);
    // An empty dataset is not an error: the fetch succeeds, leaves the optional empty and logs a
    // not-found warning naming the management number.
    EXPECT_FALSE(none->has_value());
    EXPECT_THAT(
        log.text(),
        HasSubstr("  ⚠️ 결제 PC 등록 통보대상 상세 미발견 (ltc_mgmt_no=L9)\n"));
  }
  // With verbose off, neither the found line nor the not-found line is written.
  s.session.verbose = false;
  {
    LogCapture log;
    ASSERT_TRUE(FetchRfidRecipientDetail(s.call(), "L9"));
    EXPECT_EQ(log.text(), "");
  }
}

// fetchAPI's errors come back without a context of this area: the driver adds its own.
TEST(RegisterFetches, ReturnFetchApiErrorsUnchanged) {
  LoggedInCall s;
  // ErrorCode -1 with a message in Parameters is the portal's business-error form, which fetchAPI
  // reports instead of parsing rows.
  s.transport.answer("/npbs/f/c/529/selectTagBcnList.do",
                     "<Root><Parameters><Parameter id=\"ErrorCode\">-1</Parameter>"
                     "<Parameter id=\"ErrorMsg\">권한 없음</Parameter></Parameters></Root>");
  LogCapture log;
  auto tags = FetchTagApplyStatus(s.call());
  ASSERT_FALSE(tags);
  EXPECT_EQ(tags.error().text(), "NPBS 비즈니스 에러 (code=-1): 권한 없음");
  // A refused fetch must not log a completion line.
  EXPECT_THAT(log.text(), Not(HasSubstr("수집 완료")));

  // No answer is scripted for the 527 path, so the transport itself fails; the text is prefixed
  // only by the screen and dataset names.
  auto unreachable = FetchRfidRecipientList(s.call(), "", "");
  ASSERT_FALSE(unreachable);
  EXPECT_THAT(unreachable.error().text(),
              HasSubstr("npfc527/ApprvPaymtPcList 요청 실패: no script for"));
}

}  // namespace
}  // namespace corvane::npbs
