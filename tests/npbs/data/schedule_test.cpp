// The month's schedules and attendance against a scripted portal: the
// condition document, the month it asks for, the summary and the errors.
#include "npbs/areas/schedule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fetch_fixture.h"

namespace corvane::npbs {
namespace {

using test::ScriptedTransport;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test registers an answer under one of these paths and then reads `portal_.requests` to see
// the URL and body the fetcher sent there.
constexpr const char* kSchedulePath = "/npbs/i/a/108/selectVisDyprList.do";
constexpr const char* kAttendancePath = "/npbs/f/c/624/selectRfidServiceList.do";

// `column` and `cell` copy the condition document's exact layout: three tabs before a Column
// declaration and four before a Col value, each ending in a line feed. This lets an expected body
// be compared byte for byte.
std::string column(const char* id) {
  return std::string("\t\t\t<Column id=\"") + id + "\" type=\"STRING\" size=\"256\" />\n";
}
std::string cell(const char* id, const char* value) {
  return std::string("\t\t\t\t<Col id=\"") + id + "\">" + value + "</Col>\n";
}

using ScheduleFetchTest = testing::FetchTest;

// The condition family in the tabbed layout; any day of February 2024 asks
// for the whole leap month.
TEST_F(ScheduleFetchTest, ScheduleRequestDocument) {
  portal_.answer(kSchedulePath, testing::answerOf(""));
  // The value 12345678901 in `LTC_ADMIN_SYM` is not set here; it comes from the fixture's `call`.
  // `EGGR_NM` and `FNM` are still written as empty Col elements, so the column order and row shape
  // are fixed even without name filters.
  ASSERT_TRUE(FetchSchedules(call({2024, 2, 29})));
  ASSERT_EQ(portal_.requests.size(), 1u);
  EXPECT_EQ(portal_.requests[0].url,
            settings::portalBaseURL() + kSchedulePath + "?_SCRN_ID=npia108m01&charset=UTF-8");
  EXPECT_EQ(portal_.requests[0].body,
            testing::kDecl + testing::rootOpen() +
                "\t<Dataset id=\"ds_cond\">\n\t\t<ColumnInfo>\n" + column("LTC_ADMIN_SYM") +
                column("LTCP_OFFR_FR_DT") + column("LTCP_OFFR_TO_DT") + column("EGGR_NM") +
                column("FNM") + "\t\t</ColumnInfo>\n\t\t<Rows>\n\t\t\t<Row>\n" +
                cell("LTC_ADMIN_SYM", "12345678901") + cell("LTCP_OFFR_FR_DT", "20240201") +
                cell("LTCP_OFFR_TO_DT", "20240229") + cell("EGGR_NM", "") + cell("FNM", "") +
                "\t\t\t</Row>\n\t\t</Rows>\n\t</Dataset>\n</Root>");
}

// Asking on the first day gives the same range as asking on the last, 20240201 to 20240229. The
// attendance screen uses its own path and screen id (npfc624m01).
TEST_F(ScheduleFetchTest, AttendanceAsksForTheSameMonth) {
  portal_.answer(kAttendancePath, testing::answerOf(""));
  ASSERT_TRUE(FetchAttendance(call({2024, 2, 1})));
  ASSERT_EQ(portal_.requests.size(), 1u);
  const std::string& body = portal_.requests[0].body;
  // The match ends at the row's closing tag, so the four empty filters must be the last values in
  // the row and must come in this order.
  EXPECT_THAT(body,
              HasSubstr(cell("SEARCH_FR_DT", "20240201") + cell("SEARCH_TO_DT", "20240229") +
                        cell("SVC_TRANS_TYPE_CD", "") + cell("LTCP_CLSFC_CD", "") +
                        cell("SVC_CONTN_SAVE_YN", "") + cell("SVC_PROC", "") + "\t\t\t</Row>"));
  EXPECT_EQ(portal_.requests[0].url,
            settings::portalBaseURL() + kAttendancePath + "?_SCRN_ID=npfc624m01&charset=UTF-8");
}

TEST_F(ScheduleFetchTest, ScheduleProgressLines) {
  // Two rows come back but only one ends up in the result, and the second row carries no
  // `LTCP_OFFR_DT`. The log still reports the raw row count of 2.
  portal_.answer(kSchedulePath, testing::answerOf("<Dataset id=\"ds_result\"><Rows>"
                                                  "<Row><Col id=\"LTCP_CTR_NO\">C1</Col>"
                                                  "<Col id=\"LTCP_OFFR_DT\">20240205</Col></Row>"
                                                  "<Row><Col id=\"LTCP_CTR_NO\">C2</Col></Row>"
                                                  "</Rows></Dataset>\n"));
  auto got = FetchSchedules(call());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->size(), 1u);
  // The raw log text is checked rather than the split lines, because the 80-character rule must
  // follow a space and a line feed.
  EXPECT_THAT(log_.text(),
              HasSubstr(" \n" + std::string(80, '=') + "\n"));  // the rule after a line feed
  const auto lines = fetchLines();
  EXPECT_THAT(lines, Contains("=== 급여일정 추출 ==="));
  EXPECT_THAT(lines, Contains("  [VisDyprList] 발견된 Row 수: 2"));
  EXPECT_THAT(lines, Contains("  ✅ 급여일정 1건 수집 완료"));
}

TEST_F(ScheduleFetchTest, AttendanceLogsTheSummaryOnlyWhenThereIsOne) {
  // `ds_autoPercent` feeds the summary: `TOT_CTR` 12 becomes `TotalContracts`. The logged line
  // shows `TOT_PERCENT` as sent (75.0), then the transferred count 9, then the total 12.
  portal_.answer(kAttendancePath,
                 testing::answerOf("<Dataset id=\"ds_autoPercent\"><Rows><Row>"
                                   "<Col id=\"TOT_CTR\">12</Col><Col id=\"TOT_TRANS\">9</Col>"
                                   "<Col id=\"TOT_PERCENT\">75.0</Col></Row></Rows></Dataset>\n"
                                   "<Dataset id=\"ds_rfidServiceList\"><Rows>"
                                   "<Row><Col id=\"FNM\">김하늘</Col></Row>"
                                   "</Rows></Dataset>\n"));
  auto got = FetchAttendance(call());
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_TRUE(got->Summary);
  EXPECT_EQ(got->Summary->TotalContracts, 12);
  const auto lines = fetchLines();
  EXPECT_THAT(lines, Contains("=== 출퇴근 기록 추출 ==="));
  EXPECT_THAT(lines, Contains("  ✅ 출퇴근 기록 1건 수집 완료"));
  EXPECT_THAT(lines, Contains("  자동전송률: 75.0 (전송 9 / 전체 12)"));
}

TEST_F(ScheduleFetchTest, AttendanceWithoutRowsHasNoSummaryLine) {
  // An empty `ds_autoPercent` leaves `Summary` unset rather than filled with zeros, and no rate
  // line is logged.
  portal_.answer(kAttendancePath,
                 testing::answerOf("<Dataset id=\"ds_autoPercent\"><Rows></Rows></Dataset>\n"
                                   "<Dataset id=\"ds_rfidServiceList\"><Rows></Rows></Dataset>\n"));
  auto got = FetchAttendance(call());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_FALSE(got->Summary);
  EXPECT_TRUE(got->Records.empty());
  EXPECT_THAT(fetchLines(), Not(Contains(HasSubstr("자동전송률"))));
}

// The failure text wraps the sender's error, and a business error stays
// reachable for the driver.
TEST_F(ScheduleFetchTest, FailuresAreWrappedWithTheirContext) {
  // The refusal carries `ErrorCode` -1 and an `ErrorMsg` in the Parameters block. The same answer
  // is registered on both paths so that each fetch wraps it with its own prefix.
  const std::string refusal = testing::kDecl + testing::rootOpen() +
                              "<Parameters><Parameter id=\"ErrorCode\" type=\"string\">-1"
                              "</Parameter><Parameter id=\"ErrorMsg\" type=\"string\">권한 없음"
                              "</Parameter></Parameters>\n</Root>";
  portal_.answer(kSchedulePath, refusal);
  portal_.answer(kAttendancePath, refusal);
  auto schedules = FetchSchedules(call());
  ASSERT_FALSE(schedules);
  EXPECT_EQ(schedules.error().text(),
            "급여일정 조회 실패: NPBS 비즈니스 에러 (code=-1): 권한 없음");
  // `find<BusinessError>` searches the wrapped chain, so the business error is still reachable
  // under the fetch's prefix.
  EXPECT_NE(schedules.error().find<BusinessError>(), nullptr);
  auto attendance = FetchAttendance(call());
  ASSERT_FALSE(attendance);
  EXPECT_EQ(attendance.error().text(),
            "출퇴근 기록 조회 실패: NPBS 비즈니스 에러 (code=-1): 권한 없음");
  // Neither failed fetch logs its completion line.
  EXPECT_THAT(fetchLines(), Not(Contains(HasSubstr("수집 완료"))));
}

}  // namespace
}  // namespace corvane::npbs
