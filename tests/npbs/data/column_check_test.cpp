// The alarm for a changed portal screen: the columns a record reads are
// compared with the columns the answer declares, the missing ones named once
// per endpoint and run, and with -strict the fetch fails.
#include "npbs/column_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "area_support.h"
#include "fetch_fixture.h"
#include "npbs/areas/careplan.h"
#include "npbs/areas/details.h"
#include "npbs/areas/finance.h"
#include "npbs/areas/roster.h"
#include "npbs/areas/schedule.h"
#include "npbs/dataset.h"
#include "npbs/ssv.h"

namespace corvane::npbs {
namespace {

using test::ScriptedTransport;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kSchedulesPath = "/npbs/i/a/108/selectVisDyprList.do";
constexpr const char* kRosterPath = "/npbs/i/a/101/selectCncrAllList.do";
constexpr const char* kRevenuePath = "/npbs/j/a/201/selectLtcoFyrPayDescList.do";
constexpr const char* kTargetPath = "/npbs/s/a/201/selectEntOutTgtList.do";
constexpr const char* kDetailPath = "/npbs/s/a/201/selectEdaFrToDt.do";
constexpr const char* kCarePlanListPath = "/npbs/b/a/410/selectPofPlnppMgmtList.do";

constexpr std::string_view kAlarm = "⚠️ 포털 응답 형식 변경 의심: ";

using Ids = std::vector<std::string_view>;

// The ColumnInfo of a dataset declaring `columns`.
std::string columnInfo(const Ids& columns) {
  std::string out = "<ColumnInfo>\n";
  for (std::string_view c : columns) {
    out += "<Column id=\"" + std::string(c) + "\" type=\"STRING\" size=\"256\"/>\n";
  }
  return out + "</ColumnInfo>\n";
}

// Every column R reads (fall-back columns aside) but `dropped`, then `extra`.
template <class R>
Ids columnsOf(const Ids& dropped = {}, const Ids& extra = {}) {
  Ids out;
  for (const FieldColumns& f : fieldColumns<R>()) {
    if (f.column.empty() || std::ranges::find(dropped, f.column) != dropped.end()) continue;
    out.push_back(f.column);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// A dataset declaring `columns`, with `rows` (<Row> elements) as given.
std::string dataset(std::string_view id, const Ids& columns, const std::string& rows = "") {
  return "<Dataset id=\"" + std::string(id) + "\">\n" + columnInfo(columns) + "<Rows>\n" + rows +
         "</Rows>\n</Dataset>\n";
}

std::string row(const std::vector<std::pair<std::string, std::string>>& cells) {
  std::string out = "<Row>\n";
  for (const auto& [id, value] : cells) out += "<Col id=\"" + id + "\">" + value + "</Col>\n";
  return out + "</Row>\n";
}

// The alarm lines of the log.
std::vector<std::string> alarmLines(const testing::LogCapture& log) {
  std::vector<std::string> out;
  for (const std::string& l : log.lines()) {
    if (l.find("포털 응답 형식 변경") != std::string::npos) out.push_back(l);
  }
  return out;
}

std::string alarm(std::string_view label, std::string_view columns) {
  return fmt::format("{}{} 응답에 컬럼 없음: {}", kAlarm, label, columns);
}

// ---- what an answer declares ------------------------------------------------

TEST(DeclaredColumns, AreThoseOfTheDatasetTheRowsComeFrom) {
  const std::string answer =
      testing::answerOf(dataset("ds_a", {"A1", "A2"}, row({{"A1", "x"}})) +
                        dataset("ds_b", {"B1"}) + dataset("ds_a", {"LATER"}));
  EXPECT_THAT(declaredColumns(answer, "ds_a"), ElementsAre("A1", "A2"));  // the first ds_a
  EXPECT_THAT(declaredColumns(answer, "ds_b"), ElementsAre("B1"));
  // Rows of a missing dataset are every row of the answer: so are the columns.
  EXPECT_THAT(declaredColumns(answer, "ds_gone"), ElementsAre("A1", "A2", "B1", "LATER"));
  EXPECT_THAT(allDeclaredColumns(answer), ElementsAre("A1", "A2", "B1", "LATER"));
  EXPECT_THAT(allDeclaredColumns("<html><body>500</body></html>"), IsEmpty());
  // Ids in single quotes, each closed by its own quote; an id without a quote is none.
  EXPECT_THAT(
      declaredColumns("<Dataset id='d'><ColumnInfo><Column id='A\"B' type='STRING'/>"
                      "<Column id=C/><Column id=\"D\"/></ColumnInfo><Rows></Rows></Dataset>",
                      "d"),
      ElementsAre("A\"B", "D"));
}

TEST(DeclaredColumns, OfTheSsvCarePlanBlock) {
  const std::string RS = "\x1e", US = "\x1f";
  const std::string head = "SSV:utf-8" + RS + "ErrorCode:int=0" + RS;
  EXPECT_THAT(ssvDeclaredColumns(head + "Dataset:ds_pofPlnppList" + RS + "_RowType_" + US +
                                 "POF_PLNPP_MGMT_NO:string(256)" + US + "WRT_DT" + RS + RS),
              ElementsAre("POF_PLNPP_MGMT_NO", "WRT_DT"));
  EXPECT_THAT(ssvDeclaredColumns(head), IsEmpty());
  // a block cut before its column record ends
  EXPECT_THAT(ssvDeclaredColumns(head + "Dataset:ds_pofPlnppList" + RS + "_RowType_" + US + "A"),
              IsEmpty());
  EXPECT_THAT(ssvDeclaredColumns(head + "Dataset:ds_pofPlnppList" + RS + "_RowType_" + RS + RS),
              IsEmpty());
}

struct Twice {
  std::string A, B, C;
  static constexpr auto fields = std::tuple{
      Text<Twice>{"a", "COL_A", &Twice::A},
      Text<Twice>{"b", "COL_B", &Twice::B},
      Text<Twice>{"c", "COL_A", &Twice::C},  // the same column again
      Text<Twice>{"set_later", "", &Twice::C},
  };
};

TEST(ColumnCheck, NamesEachMissingColumnOnceInDeclarationOrder) {
  ColumnCheck check;
  check.read<Twice>(Ids{"OTHER"}).read<Twice>(Ids{"COL_B"});
  EXPECT_THAT(check.missing(), ElementsAre("COL_A", "COL_B"));
  EXPECT_EQ(missingColumnsText("Label", check), "Label 응답에 컬럼 없음: COL_A, COL_B");
  // No columns declared: nothing to compare with.
  EXPECT_THAT(ColumnCheck().read<Twice>(Ids{}).missing(), IsEmpty());
}

// ---- fetches ------------------------------------------------------------------

class ColumnAlarmTest : public testing::FetchTest {
 protected:
  std::vector<std::string> alarms() const { return alarmLines(log_); }
};

std::string scheduleRow(const std::string& contract) {
  return row({{"LTCP_CTR_NO", contract}, {"LTCP_OFFR_DT", "20240201"}, {"FNM", "김하늘"}});
}

// A plain list: the columns named in the record's order, whatever order they
// are dropped in; extra columns of the answer are no news; the records are
// read as before, and the verbose switch plays no part.
TEST_F(ColumnAlarmTest, PlainListNamesTheMissingColumnsAndKeepsItsRecords) {
  for (bool verbose : {true, false}) {
    SCOPED_TRACE(verbose);
    session_.verbose = verbose;
    session_.columnsReported.clear();
    const Ids dropped = {"CHE_NM", "BDAY"};
    portal_.answer(
        kSchedulesPath,
        testing::answerOf(dataset("ds_result", columnsOf<ServiceSchedule>(dropped, {"NEW_COLUMN"}),
                                  scheduleRow("C1") + scheduleRow("C2"))));
    testing::LogCapture log;
    auto rows = FetchSchedules(call());
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->back().ContractNo, "C2");
    EXPECT_THAT(alarmLines(log), ElementsAre(alarm("VisDyprList", "BDAY, CHE_NM")));
  }
}

struct QuietCase {
  const char* name;
  std::string answer;
  std::vector<std::string> alarms;
};
void PrintTo(const QuietCase& c, std::ostream* os) {
  *os << c.name;
}

class ScheduleAnswers : public ColumnAlarmTest, public ::testing::WithParamInterface<QuietCase> {};
TEST_P(ScheduleAnswers, AlarmOnlyWhereADeclaredListLacksAColumn) {
  const QuietCase& c = GetParam();
  portal_.answer(kSchedulesPath, c.answer);
  auto rows = FetchSchedules(call());
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(alarms(), c.alarms);
}
INSTANTIATE_TEST_SUITE_P(
    Answers, ScheduleAnswers,
    ::testing::Values(
        QuietCase{"EveryColumnAndMore",
                  testing::answerOf(dataset("ds_result", columnsOf<ServiceSchedule>({}, {"NEW"}),
                                            scheduleRow("C1"))),
                  {}},
        // Answers that declare nothing are not compared: rows without a
        // column list. (A page that is no document fails before.)
        QuietCase{"RowsWithoutColumnInfo",
                  testing::answerOf("<Dataset id=\"ds_result\">\n<Rows>\n" + scheduleRow("C1") +
                                    "</Rows>\n</Dataset>\n"),
                  {}},
        // A day without data still shows a renamed column.
        QuietCase{"EmptyAnswer",
                  testing::answerOf(dataset("ds_result", columnsOf<ServiceSchedule>({"FNM"}))),
                  {alarm("VisDyprList", "FNM")}},
        // Without the dataset, its rows are every row of the answer and its
        // columns every declared one.
        QuietCase{"DatasetMissingColumnsElsewhere",
                  testing::answerOf(dataset("ds_other", columnsOf<ServiceSchedule>({}))),
                  {}},
        QuietCase{"DatasetMissingColumnsNowhere",
                  testing::answerOf(dataset("ds_other", {"LTCP_CTR_NO"}) +
                                    dataset("ds_more", columnsOf<ServiceSchedule>({"LTCP_CTR_NO",
                                                                                   "CHE_HIPIN"}))),
                  {alarm("VisDyprList", "CHE_HIPIN")}}),
    [](const auto& info) { return std::string(info.param.name); });

// The roster reads every row of its answer: a column counts as declared
// when any dataset declares it.
TEST_F(ColumnAlarmTest, RosterComparesWithEveryDatasetOfItsAnswer) {
  const std::string person = row({{"LTC_MGMT_NO", "L1"}, {"FNM", "김하늘"}});
  struct Case {
    const char* name;
    std::string datasets;
    std::vector<std::string> alarms;
  };
  const Case cases[] = {
      {"DeclaredInAnotherDataset",
       dataset("ds_list", columnsOf<Beneficiary>({"BDAY"}), person) + dataset("ds_more", {"BDAY"}),
       {}},
      {"DeclaredNowhere",
       dataset("ds_list", columnsOf<Beneficiary>({"BDAY", "CTR_TERM"}), person) +
           dataset("ds_more", {"OTHER"}),
       {alarm("CncrAllList", "BDAY, CTR_TERM")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.columnsReported.clear();
    portal_.answer(kRosterPath, testing::answerOf(c.datasets));
    testing::LogCapture log;
    auto list = FetchBeneficiaries(deadline_, portal_, session_);
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().Name, "김하늘");
    EXPECT_EQ(alarmLines(log), c.alarms);
  }
}

// A field read from a second column when its own is empty has its value
// while either column is declared.
TEST_F(ColumnAlarmTest, FallBackColumnKeepsItsFieldFromTheAlarm) {
  struct Case {
    const char* name;
    Ids dropped;
    std::vector<std::string> alarms;
  };
  const Case cases[] = {
      {"OwnColumnGone", {"FYR_PAY_YM"}, {}},
      {"FallBackGone", {"PAY_YM"}, {}},
      {"BothGone", {"FYR_PAY_YM", "PAY_YM", "PAY_DT"}, {alarm("Revenue", "FYR_PAY_YM, PAY_DT")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.columnsReported.clear();
    Ids declared;
    for (std::string_view id : columnsOf<RevenueItem>({}, {"PAY_YM"})) {
      if (std::ranges::find(c.dropped, id) == c.dropped.end()) declared.push_back(id);
    }
    // The row holds what is declared; its own month left empty, as the portal
    // sometimes does.
    const bool fallback_declared = std::ranges::find(declared, "PAY_YM") != declared.end();
    std::vector<std::pair<std::string, std::string>> cells = {{"REMIT_AMT", "100"}};
    if (fallback_declared) cells.emplace_back("PAY_YM", "202406");
    portal_.answer(kRevenuePath,
                   testing::answerOf(dataset("ds_ltcoFyrPayDescList", declared, row(cells))));
    testing::LogCapture log;
    auto statement = FetchRevenue(call(), "2024");
    ASSERT_TRUE(statement) << statement.error().text();
    ASSERT_EQ(statement->Records.size(), 1u);
    EXPECT_EQ(statement->Records.front().FyrPayYm, fallback_declared ? "202406" : "");
    EXPECT_EQ(statement->TotalRemitAmt, 100);
    EXPECT_EQ(alarmLines(log), c.alarms);
  }
}

// The care-plan list's columns come from its SSV column record.
TEST_F(ColumnAlarmTest, SsvListNamesTheColumnsItsColumnRecordLacks) {
  const std::string RS = "\x1e", US = "\x1f";
  ::setenv("CORVANE_BRCH_CD", "1234", 1);
  ::setenv("CORVANE_CRTF_SERIAL", "0a1b2c3d", 1);
  ::setenv("CORVANE_SERVER_NAME", "npbs02", 1);
  ::setenv("CORVANE_USER_NM", "행복재가센터", 1);
  ::setenv("CORVANE_USER_ID", "user01", 1);
  ::setenv("CORVANE_BRCH_NM", "서울강남지사", 1);
  ::setenv("CORVANE_USER_IP", "10.0.0.7", 1);
  std::string columns = "_RowType_";
  std::string values = "N";
  for (std::string_view c : columnsOf<CarePlan>({"CONN_YN", "WRT_DT"}, {"NEW"})) {
    columns += US + std::string(c) + ":string(256)";
    values += US + (c == "POF_PLNPP_MGMT_NO" ? std::string("P1") : std::string());
  }
  portal_.answer(kCarePlanListPath, "SSV:utf-8" + RS + "ErrorCode:int=0" + RS +
                                        "Dataset:ds_pofPlnppList" + RS + columns + RS + values +
                                        RS + RS);
  auto plans = FetchCarePlanList(call(), "");
  for (const char* name :
       {"CORVANE_BRCH_CD", "CORVANE_CRTF_SERIAL", "CORVANE_SERVER_NAME", "CORVANE_USER_NM",
        "CORVANE_USER_ID", "CORVANE_BRCH_NM", "CORVANE_USER_IP"}) {
    ::unsetenv(name);
  }
  ASSERT_TRUE(plans) << plans.error().text();
  ASSERT_TRUE(plans->has_value());
  EXPECT_EQ((*plans)->front().PlanID, "P1");
  EXPECT_THAT(alarms(), ElementsAre(alarm("PofPlnppMgmtList", "CONN_YN, WRT_DT")));
}

// ---- once per endpoint and run; -strict ----------------------------------------

std::string targetRow(const std::string& no) {
  return row({{"LTC_MGMT_NO", no}, {"NM", "이름" + no}, {"BDAY", "19400312"}});
}

class NPlusOneAlarmTest : public ColumnAlarmTest {
 protected:
  // Three people; the list lacks NM, every detail lacks SEX and POST_NO.
  void scriptThree() {
    portal_.answer(kTargetPath,
                   testing::answerOf(dataset("ds_entOutTgtList", columnsOf<EntOutTgtItem>({"NM"}),
                                             targetRow("L1") + targetRow("L2") + targetRow("L3"))));
    portal_.answer(kDetailPath, testing::answerOf(dataset(
                                    "ds_edaDt", columnsOf<BeneficiaryDetail>({"POST_NO", "SEX"}),
                                    row({{"FNM", "김하늘"}}))));
  }
};

TEST_F(NPlusOneAlarmTest, EachEndpointWarnsOncePerRun) {
  scriptThree();
  BeneficiaryDetails first = FetchBeneficiaryDetails(call());
  ASSERT_FALSE(first.Stopped) << first.Stopped->text();
  ASSERT_TRUE(first.Records);
  EXPECT_EQ(first.Records->size(), 3u);
  // A second fetch of the same run has told it all already.
  BeneficiaryDetails again = FetchBeneficiaryDetails(call());
  ASSERT_FALSE(again.Stopped);
  EXPECT_THAT(alarms(),
              ElementsAre(alarm("EntOutTgtList", "NM"), alarm("EdaFrToDt", "SEX, POST_NO")));

  // The next run tells it again.
  const std::size_t before = alarms().size();
  PortalSession next_run = session_;
  next_run.columnsReported.clear();
  const PortalCall next{deadline_, portal_, next_run, sleeper_, LocalDate{2024, 2, 10}};
  ASSERT_FALSE(FetchBeneficiaryDetails(next).Stopped);
  EXPECT_EQ(alarms().size(), before + 2);
}

// Once per endpoint and set of missing columns: a second, different set on the
// same endpoint is named too; a set met again, in whatever order, is not.
TEST_F(ColumnAlarmTest, AnotherSetOfMissingColumnsOnTheSameEndpointWarnsAgain) {
  const std::vector<Ids> answers = {{"CHE_NM", "BDAY"}, {"FNM"}, {"BDAY", "CHE_NM"}, {}};
  for (const Ids& dropped : answers) {
    portal_.answer(kSchedulesPath,
                   testing::answerOf(dataset("ds_result", columnsOf<ServiceSchedule>(dropped),
                                             scheduleRow("C1"))));
    auto rows = FetchSchedules(call());
    ASSERT_TRUE(rows) << rows.error().text();
  }
  EXPECT_THAT(alarms(),
              ElementsAre(alarm("VisDyprList", "BDAY, CHE_NM"), alarm("VisDyprList", "FNM")));
}

TEST_F(NPlusOneAlarmTest, StrictEndsTheNPlusOneAtTheFirstChangedAnswer) {
  scriptThree();
  portal_.answer(kTargetPath,
                 testing::answerOf(dataset("ds_entOutTgtList", columnsOf<EntOutTgtItem>(),
                                           targetRow("L1") + targetRow("L2") + targetRow("L3"))));
  session_.strict = true;
  BeneficiaryDetails details = FetchBeneficiaryDetails(call());
  ASSERT_TRUE(details.Stopped);
  EXPECT_EQ(details.Stopped->text(),
            "포털 응답 형식 변경: EdaFrToDt 응답에 컬럼 없음: SEX, POST_NO");
  EXPECT_FALSE(details.Records);
  EXPECT_THAT(portal_.paths(), ElementsAre(kTargetPath, kDetailPath));
  EXPECT_THAT(alarms(), ElementsAre(alarm("EdaFrToDt", "SEX, POST_NO")));
}

// With -strict a missing column fails the fetch as a failed request would, in
// the fetch's failure text; the warning is still written.
TEST_F(ColumnAlarmTest, StrictFailsTheFetchInItsFailureText) {
  session_.strict = true;
  portal_.answer(kSchedulesPath,
                 testing::answerOf(
                     dataset("ds_result", columnsOf<ServiceSchedule>({"FNM"}), scheduleRow("C1"))));
  auto rows = FetchSchedules(call());
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text(),
            "급여일정 조회 실패: 포털 응답 형식 변경: VisDyprList 응답에 컬럼 없음: FNM");
  EXPECT_THAT(alarms(), ElementsAre(alarm("VisDyprList", "FNM")));

  portal_.answer(kRosterPath,
                 testing::answerOf(dataset("ds_list", columnsOf<Beneficiary>({"BDAY"}))));
  auto list = FetchBeneficiaries(deadline_, portal_, session_);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text(), "포털 응답 형식 변경: CncrAllList 응답에 컬럼 없음: BDAY");

  // Nothing missing: nothing fails.
  portal_.answer(
      kSchedulesPath,
      testing::answerOf(dataset("ds_result", columnsOf<ServiceSchedule>(), scheduleRow("C1"))));
  EXPECT_TRUE(FetchSchedules(call()));
}

}  // namespace
}  // namespace corvane::npbs
