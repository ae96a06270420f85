// Contract history, the tag register and the monthly contract totals against
// a scripted portal: the compact condition documents, their periods, and
// errors passed on as the sender gave them.
#include "npbs/areas/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fetch_fixture.h"

namespace corvane::npbs {
namespace {

using test::ScriptedTransport;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr const char* kHistoryPath = "/npbs/i/a/103/selectCtrContnList.do";
constexpr const char* kTagPath = "/npbs/f/c/529/selectTagBcnList.do";
constexpr const char* kBillingPath = "/npbs/i/a/104/selectContnDtlList.do";

// Emits one self-closing Column per line, indented by two tabs, with no space before "/>". The
// run-together document in the finance tests writes " />" instead.
std::string column(const char* id) {
  return std::string("\t\t<Column id=\"") + id + "\" type=\"STRING\" size=\"256\"/>\n";
}
// One filled cell per line, in the same indented layout as column().
std::string cell(const char* id, const char* value) {
  return std::string("\t\t<Col id=\"") + id + "\">" + value + "</Col>\n";
}

using HistoryFetchTest = testing::FetchTest;

// The lined layout; 30 November moved ahead three months is 30 February,
// which rolls over into March.
TEST_F(HistoryFetchTest, HistoryRequestDocument) {
  // answerOf("") is an ErrorCode 0 answer with no datasets, which is enough for the fetch to
  // succeed.
  portal_.answer(kHistoryPath, testing::answerOf(""));
  // The run day is 2025-11-30. Six months back is 30 May, which exists, so CTR_FR_DT is 20250530.
  // The roll-over gives 2 March because February 2026 has 28 days.
  ASSERT_TRUE(FetchContractHistory(call({2025, 11, 30})));
  ASSERT_EQ(portal_.requests.size(), 1u);
  EXPECT_EQ(portal_.requests[0].url,
            settings::portalBaseURL() + kHistoryPath + "?_SCRN_ID=npia103m01&charset=UTF-8");
  // LTC_ADMIN_SYM carries the user number set in the fixture's session.
  EXPECT_EQ(portal_.requests[0].body,
            testing::kDecl + testing::rootOpen() + "\t<Dataset id=\"ds_cond\"><ColumnInfo>\n" +
                column("LTC_ADMIN_SYM") + column("CTR_FR_DT") + column("CTR_TO_DT") +
                column("CNCL_YN") + column("LTCP_CLSFC_CD") + column("LTC_ADMIN_TYPE") +
                column("ADPT_TERM_CHK") + "\t</ColumnInfo><Rows><Row>\n" +
                cell("LTC_ADMIN_SYM", "12345678901") + cell("CTR_FR_DT", "20250530") +
                cell("CTR_TO_DT", "20260302") + cell("CNCL_YN", "Y") +
                cell("LTCP_CLSFC_CD", "001") + cell("LTC_ADMIN_TYPE", "2") +
                cell("ADPT_TERM_CHK", "N") + "\t</Row></Rows></Dataset>\n</Root>");
}

struct ConditionCase {
  std::string name;
  const char* path;
  const char* screen;
  Result<std::size_t> (*fetch)(const PortalCall&);
  LocalDate today;
  std::string cells;  // the row's cells, in order
};

// The fetch is a template argument, so each instantiation is a plain function that fits
// ConditionCase's function pointer. It returns the row count, or passes the error on unchanged.
template <auto Fetch>
Result<std::size_t> countOf(const PortalCall& call) {
  auto got = Fetch(call);
  if (!got) return std::unexpected(std::move(got).error());
  return got->size();
}

class OtherConditions : public HistoryFetchTest,
                        public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(OtherConditions, RowCellsInOrder) {
  const ConditionCase& c = GetParam();
  portal_.answer(c.path, testing::answerOf(""));
  // Uses the case's own run day, because the period cells depend on it.
  ASSERT_TRUE(c.fetch(call(c.today)));
  ASSERT_EQ(portal_.requests.size(), 1u);
  EXPECT_EQ(portal_.requests[0].url,
            settings::portalBaseURL() + c.path + "?_SCRN_ID=" + c.screen + "&charset=UTF-8");
  // Only the row's cells and their order are checked here; the column list is not.
  EXPECT_THAT(portal_.requests[0].body,
              HasSubstr("\t</ColumnInfo><Rows><Row>\n" + c.cells + "\t</Row></Rows></Dataset>"));
}

// RfidTags sends no date cells, so its run day does not show in the row. BillingContracts ends on
// the run day itself, 20250531.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, OtherConditions,
    ::testing::Values(ConditionCase{"RfidTags",
                                    kTagPath,
                                    "npfc529m02",
                                    countOf<&FetchRfidTags>,
                                    {2025, 11, 30},
                                    cell("LTC_ADMIN_SYM", "12345678901") + cell("PROC_STAT", "0") +
                                        cell("TAG_STICK_TGT_TYPE_CD", "0")},
                      // 31 May moved back three months is 31 February: 3 March.
                      ConditionCase{"BillingContracts",
                                    kBillingPath,
                                    "npia104p01",
                                    countOf<&FetchBillingContracts>,
                                    {2025, 5, 31},
                                    cell("LTC_ADMIN_SYM", "12345678901") +
                                        cell("CTR_FR_DT", "20250303") +
                                        cell("CTR_TO_DT", "20250531") + cell("VALID_CTR", "Y") +
                                        cell("LTCP_CLSFC_CD", "001") + cell("ADMIN_KIND_CD", "B")}),
    [](const auto& info) { return info.param.name; });

struct FetchCase {
  std::string name;
  const char* path;
  Result<std::size_t> (*fetch)(const PortalCall&);
  std::string banner;
  std::string done;  // with one record
};

class HistoryFetches : public HistoryFetchTest, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(HistoryFetches, BannerAndCompletionLines) {
  // Both ds_result and ds_tagList carry one row, so every case expects a count of 1, whichever
  // dataset its fetch reads.
  portal_.answer(GetParam().path, testing::answerOf("<Dataset id=\"ds_result\"><Rows><Row>"
                                                    "<Col id=\"LTCP_CTR_NO\">C1</Col>"
                                                    "</Row></Rows></Dataset>\n"
                                                    "<Dataset id=\"ds_tagList\"><Rows><Row>"
                                                    "<Col id=\"FNM\">김하늘</Col>"
                                                    "</Row></Rows></Dataset>\n"));
  auto got = GetParam().fetch(call());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, 1u);
  // One line whose message begins with a line feed, and no rules around it.
  EXPECT_THAT(log_.text(), HasSubstr(" \n" + GetParam().banner + "\n"));
  // No line of 80 '=' signs may surround the banner.
  EXPECT_THAT(log_.text(), ::testing::Not(HasSubstr(std::string(80, '='))));
  // fetchLines drops fetchAPI's POST and response lines, so the check runs against this fetch's
  // own lines.
  EXPECT_THAT(fetchLines(), Contains(GetParam().done));
}

// The sender's error comes back as it was, without a context of its own.
TEST_P(HistoryFetches, ErrorReturnedUnchanged) {
  // The path fails at transport level instead of answering, so the error comes from the sender
  // itself.
  portal_.on(GetParam().path,
             [](const HttpRequest&) { return ScriptedTransport::unreachable("connection reset"); });
  auto got = GetParam().fetch(call());
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().text(), ::testing::EndsWith(" 요청 실패: connection reset"));
  // Unlike the finance statements, these fetches add no "조회 실패" context of their own.
  EXPECT_EQ(got.error().text().find("조회 실패"), std::string::npos) << got.error().text();
}

// Each endpoint has its own banner and its own completion line for a single record.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, HistoryFetches,
    ::testing::Values(FetchCase{"ContractHistory", kHistoryPath, countOf<&FetchContractHistory>,
                                "=== 계약 이력 추출 ===", "  ✅ 계약 이력 1건 수집 완료"},
                      FetchCase{"RfidTags", kTagPath, countOf<&FetchRfidTags>,
                                "=== RFID 태그 현황 추출 ===", "  ✅ RFID 태그 1건 수집 완료"},
                      FetchCase{"BillingContracts", kBillingPath, countOf<&FetchBillingContracts>,
                                "=== 월별 계약 총액 추출 ===", "  ✅ 월별 계약 총액 1건 수집 완료"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane::npbs
