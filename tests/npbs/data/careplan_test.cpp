/*
 * Exercises the care-plan area through a scripted transport and captured log. Golden answer files
 * are run through five parsers. The four XML fetches are checked for their paths and form fields.
 * The SSV list fetch is checked for its activity filter, for the body it builds from seven
 * environment settings, for refusing values that hold a separator, and for how it reads error
 * variables. The single-record fetches are checked for their found and not-found log lines.
 */
#include "npbs/areas/careplan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "area_support.h"
#include "base/platform.h"
#include "base/settings.h"
#include "log_capture.h"
#include "npbs/dataset.h"

namespace corvane::npbs {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::LoggedInCall;
using RequestCase = testing::LinedRequestCase;
using ::testing::Not;

// The list endpoint. The SSV tests script their answer here and expect their one request's URL to
// start with it.
constexpr const char* kListPath = "/npbs/b/a/410/selectPofPlnppMgmtList.do";
// RS and US are the ASCII record and unit separators: RS ends each SSV record and US splits a
// record's fields. The tests build both answers and expected bodies from them.
const std::string RS = "\x1e";
const std::string US = "\x1f";

// ---- answers: tests/testdata/careplan/<parser>_<case>.{xml,ssv} -> .json ----

const std::vector<testing::GoldenParser>& parsers() {
  // A function-local static, built on the first call. Each entry pairs a golden file-name prefix
  // with a parser whose result is turned into section JSON; two entries add a third value for
  // expectGoldenAnswer.
  static const std::vector<testing::GoldenParser> all = {
      {"consent_",
       [](std::string_view t) { return testing::sectionJson(ParseCarePlanConsentXML(t)); },
       "PofPlnnppAgreList"},
      {"usage_", [](std::string_view t) { return testing::sectionJson(ParseUsagePlanXML(t)); },
       "npba500/ds_npia21"},
      {"list_", [](std::string_view t) { return testing::sectionJson(ParseCarePlanListSSV(t)); }},
      {"basic_", [](std::string_view t) { return testing::sectionJson(ParseCarePlanBasicXML(t)); }},
      {"detail_",
       [](std::string_view t) { return testing::sectionJson(ParseCarePlanDetailXML(t)); }},
  };
  return all;
}

// Names two golden cases, consent_rows and usage_rows, with the counts handed to
// expectGoldenAnswer next to each answer.
const testing::RowsFound kRowsFound = {{"consent_rows", 4}, {"usage_rows", 3}};

class CarePlanGolden : public ::testing::TestWithParam<std::string> {};
TEST_P(CarePlanGolden, AnswerGivesItsSection) {
  // A detail without its items dataset warns of the fall-back search.
  testing::expectGoldenAnswer("careplan", GetParam(), parsers(), testing::UntaggedLog::Unchecked,
                              kRowsFound);
}
// One test per answer found under testdata/careplan, each named by caseName of its parameter.
INSTANTIATE_TEST_SUITE_P(Answers, CarePlanGolden,
                         ::testing::ValuesIn(testing::goldenAnswers("careplan")),
                         [](const auto& info) { return testing::caseName(info.param); });

// ---- the four XML requests ---------------------------------------------------

class CarePlanRequest : public ::testing::TestWithParam<RequestCase> {};
TEST_P(CarePlanRequest, PathAndDocument) {
  testing::expectLinedRequest(GetParam());
}
// 12345678901 reaches every document from the call, not from the fetch's argument. It lands in
// LTC_BASE_CD for Consent and in LTC_ADMIN_SYM for the other three. Consent passes P&1 and expects
// P&amp;1, so values are XML-escaped in the document.
INSTANTIATE_TEST_SUITE_P(
    Fetches, CarePlanRequest,
    ::testing::Values(
        // The institution goes into LTC_BASE_CD; the document has no LTC_ADMIN_SYM.
        RequestCase{
            "Consent",
            [](const PortalCall& call) { return FetchCarePlanConsent(call, "P&1").has_value(); },
            "/npbs/b/a/420/selectPofPlnnppAgreList.do?_SCRN_ID=npba420m01&charset=UTF-8",
            {{"LTC_BASE_CD", "12345678901"},
             {"LTC_BASE_CD_NM", ""},
             {"LTC_MGMT_NO", ""},
             {"LTCP_CLSFC_CD", ""},
             {"AGRE_MTH", ""},
             {"FNM", ""},
             {"EFFCT_GB", ""},
             {"POF_PLNPP_MGMT_NO", "P&amp;1"},
             {"AAS_TEL_NO", ""}}},
        RequestCase{
            "UsagePlan",
            [](const PortalCall& call) { return FetchUsagePlan(call, "L0000000001").has_value(); },
            "/npbs/b/a/500/selectAgreList.do?_SCRN_ID=npba500m01&charset=UTF-8",
            {{"LTC_MGMT_NO", "L0000000001"},
             {"LTC_ADMIN_SYM", "12345678901"},
             {"ADPT_TERM_CHK", ""},
             {"LTC_BASE_CD_PTTN", ""},
             {"LTC_BASE_CD", ""},
             {"LTC_BASE_CD_NM", ""},
             {"CTR_FR_DT", ""},
             {"CTR_TO_DT", ""},
             {"RCGT_TERM_CHK", ""},
             {"LTCP_CLSFC_CD", ""},
             {"INDI_INFO_AGRE_YN", ""}}},
        RequestCase{"Basic",
                    [](const PortalCall& call) {
                      return FetchCarePlanBasic(call, "L0000000001").has_value();
                    },
                    "/npbs/b/a/410/selectLtcpPofPlnppBasic.do?_SCRN_ID=npba410m01&charset=UTF-8",
                    {{"LTC_ADMIN_SYM", "12345678901"}, {"LTC_MGMT_NO", "L0000000001"}}},
        RequestCase{"Detail",
                    [](const PortalCall& call) {
                      return FetchCarePlanDetail(call, "P00000000001").has_value();
                    },
                    "/npbs/b/a/410/selectLtcpPofPlnppDtl.do?_SCRN_ID=npba410m01&charset=UTF-8",
                    {{"LTC_ADMIN_SYM", "12345678901"}, {"PLNPP_MGMT_NO", "P00000000001"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the SSV list -----------------------------------------------------------

// The seven installation values, from the environment as a run takes them.
class SsvSettings {
 public:
  // Sets all seven variables. A test that declares an SsvSettings gets the full installation a run
  // needs before it calls the fetch.
  SsvSettings() {
    for (const auto& [name, value] : kValues) platform::setEnvironment(name, value);
  }
  // Clears each variable again. It runs even when an ASSERT leaves the test early, so no setting
  // leaks into a later test.
  ~SsvSettings() {
    for (const auto& [name, value] : kValues) platform::setEnvironment(name, std::nullopt);
  }
  // The same seven values as kValues, in UserInfo's order. An expected body built from this user
  // then matches one built from the environment.
  static settings::UserInfo user() {
    return {"1234", "0a1b2c3d", "npbs02", "행복재가센터", "user01", "서울강남지사", "10.0.0.7"};
  }

 private:
  static constexpr std::pair<const char*, const char*> kValues[] = {
      {"CORVANE_BRCH_CD", "1234"},       {"CORVANE_CRTF_SERIAL", "0a1b2c3d"},
      {"CORVANE_SERVER_NAME", "npbs02"}, {"CORVANE_USER_NM", "행복재가센터"},
      {"CORVANE_USER_ID", "user01"},     {"CORVANE_BRCH_NM", "서울강남지사"},
      {"CORVANE_USER_IP", "10.0.0.7"}};
};

// One filter input. `active` is what the caller passes, `sent` is what activityFilter maps it to
// in the body, and `shown` is the log's quoted form of the raw input.
struct FilterCase {
  const char* name;
  const char* active;
  const char* sent;
  const char* shown;  // as the completion line quotes it
};
// gtest uses this hook to print a parameter, so a failing case is named, not dumped field by
// field.
void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << c.name;
}
class CarePlanListFilter : public ::testing::TestWithParam<FilterCase> {};
// The answer carries ErrorCode 0 and no Dataset record. The fetch therefore succeeds with an empty
// optional and still logs a 0-count line.
TEST_P(CarePlanListFilter, SentInTheSsvBodyAndShownUnmapped) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(activityFilter(c.active), c.sent);

  SsvSettings env;
  LoggedInCall s;
  // Registering this answer makes the transport record the request.
  s.transport.answer(kListPath, "SSV:utf-8" + RS + "ErrorCode:int=0" + RS);
  LogCapture log;
  auto plans = FetchCarePlanList(s.call(), c.active);
  ASSERT_TRUE(plans) << plans.error().text();
  EXPECT_FALSE(plans->has_value());  // no plan block: no list
  ASSERT_EQ(s.transport.requests.size(), 1u);
  EXPECT_EQ(s.transport.requests[0].url,
            settings::portalBaseURL() + kListPath + "?_SCRN_ID=npba410m01&charset=UTF-8");
  // The sent body must equal this one exactly. That holds only if the fetch uses the same session,
  // user and date passed here.
  auto want =
      BuildSSVCarePlanListBody(s.session, c.sent, SsvSettings::user(), LocalDate{2025, 3, 15});
  ASSERT_TRUE(want);
  EXPECT_EQ(s.body(), *want);
  // EFFCT_GB is the eighth value of the condition row
  EXPECT_THAT(s.body(), HasSubstr("N" + US + "12345678901" + US + "N" + US + "\x03" + US + US + US +
                                  "\x03" + US + "N" + US + c.sent + US + "\x03"));
  // The log shows the raw filter quoted and escaped, not the mapped value. For example, "true" is
  // logged as "true" while Y is sent.
  EXPECT_THAT(log.text(), HasSubstr(fmt::format(
                              "  ✅ 급여제공계획서 list 0건 수집 완료 (active={})\n", c.shown)));
}
// Traced mapping: Y, y and true send Y; N, n and false send N. False, TRUE, yes and the empty
// string all send an empty value, so only the single letters ignore case. The input a"b plus
// newline is shown as "a\"b\n".
INSTANTIATE_TEST_SUITE_P(
    Filters, CarePlanListFilter,
    ::testing::Values(
        FilterCase{"UpperY", "Y", "Y", "\"Y\""}, FilterCase{"LowerY", "y", "Y", "\"y\""},
        FilterCase{"True", "true", "Y", "\"true\""}, FilterCase{"UpperN", "N", "N", "\"N\""},
        FilterCase{"LowerN", "n", "N", "\"n\""}, FilterCase{"False", "false", "N", "\"false\""},
        FilterCase{"CapitalFalse", "False", "", "\"False\""},
        FilterCase{"UpperTrue", "TRUE", "", "\"TRUE\""}, FilterCase{"Yes", "yes", "", "\"yes\""},
        FilterCase{"Empty", "", "", "\"\""},
        FilterCase{"QuoteEscaped", "a\"b\n", "", "\"a\\\"b\\n\""}),
    [](const auto& info) { return std::string(info.param.name); });

// list_rows.ssv holds two plans, and the second one's PlanID is P00000000003. An empty filter is
// logged as active="".
TEST(FetchCarePlanList, RowsOfTheSsvAnswer) {
  SsvSettings env;
  LoggedInCall s;
  s.transport.answer(kListPath,
                     testing::readFile(testing::testdataDir("careplan") / "list_rows.ssv"));
  LogCapture log;
  auto plans = FetchCarePlanList(s.call(), "");
  ASSERT_TRUE(plans) << plans.error().text();
  ASSERT_TRUE(plans->has_value());
  ASSERT_EQ((*plans)->size(), 2u);
  EXPECT_EQ((*plans)->back().PlanID, "P00000000003");
  EXPECT_THAT(log.text(), HasSubstr("  ✅ 급여제공계획서 list 2건 수집 완료 (active=\"\")\n"));
}

// A value SSV cannot carry is refused before anything is sent.
TEST(FetchCarePlanList, SettingWithASeparatorSendsNothing) {
  SsvSettings env;
  // Overrides one variable after SsvSettings has set them all, so the destructor still clears it.
  // The embedded US makes the fetch fail, name USER_NM, and send no request.
  platform::setEnvironment("CORVANE_USER_NM", "행복\x1f센터");
  LoggedInCall s;
  auto plans = FetchCarePlanList(s.call(), "Y");
  ASSERT_FALSE(plans);
  EXPECT_THAT(plans.error().text(), HasSubstr("USER_NM"));
  EXPECT_THAT(s.transport.requests, IsEmpty());
}

// ---- the portal's refusal written in SSV ----------------------------------------

std::string ssvAnswer(const std::vector<std::string>& records) {
  // Every record, the last included, is followed by RS, so a built answer always ends in RS.
  std::string out;
  for (const auto& r : records) out += r + RS;
  return out;
}

// The outcome each SSV answer must give: a list, no list, a rate-limit error, a business error
// carrying code and message, or a failure for a text that is not data.
enum class Want { Plans, NoPlans, RateLimit, Business, NotData };
struct ErrorCase {
  const char* name;
  std::string answer;
  Want want;
  const char* code = "";
  const char* msg = "";
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}
// A ds_pofPlnppList block with one column record and one row, P1. The final empty record (RS RS)
// closes the block.
const std::string kPlanBlock = "Dataset:ds_pofPlnppList" + RS + "_RowType_" + US +
                               "POF_PLNPP_MGMT_NO:string(256)" + RS + "N" + US + "P1" + RS + RS;

class SsvErrorAnswer : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(SsvErrorAnswer, JudgedLikeTheXmlOne) {
  const ErrorCase& c = GetParam();
  SsvSettings env;
  LoggedInCall s;
  s.transport.answer(kListPath, c.answer);
  LogCapture log;
  auto plans = FetchCarePlanList(s.call(), "");
  // Each branch checks both the result and the log. Business errors are logged with the answer but
  // never reach the completion line.
  switch (c.want) {
    case Want::Plans:
      ASSERT_TRUE(plans) << plans.error().text();
      ASSERT_TRUE(plans->has_value());
      EXPECT_EQ((*plans)->size(), 1u);
      break;
    case Want::NoPlans:
      ASSERT_TRUE(plans) << plans.error().text();
      EXPECT_FALSE(plans->has_value());
      break;
    case Want::RateLimit:
      ASSERT_FALSE(plans);
      EXPECT_NE(plans.error().as<RateLimitError>(), nullptr) << plans.error().text();
      // decided before the answer is logged, as for XML
      EXPECT_THAT(log.text(), Not(HasSubstr("응답:")));
      break;
    case Want::Business: {
      ASSERT_FALSE(plans);
      const auto* b = plans.error().as<BusinessError>();
      ASSERT_NE(b, nullptr) << plans.error().text();
      EXPECT_EQ(b->Code, c.code);
      EXPECT_EQ(b->Msg, c.msg);
      EXPECT_EQ(plans.error().text(),
                fmt::format("NPBS 비즈니스 에러 (code={}): {}", c.code, c.msg));
      EXPECT_THAT(log.text(), HasSubstr("[PofPlnppMgmtList] 응답:"));
      EXPECT_THAT(log.text(), Not(HasSubstr("수집 완료")));
      break;
    }
    case Want::NotData:
      ASSERT_FALSE(plans);
      // The text is reported as a gateway page, not a business error, even though it contains
      // ErrorCode=-1.
      EXPECT_EQ(plans.error().find<BusinessError>(), nullptr) << plans.error().text();
      EXPECT_NE(plans.error().find<GatewayPage>(), nullptr) << plans.error().text();
      EXPECT_THAT(plans.error().text(), HasSubstr("응답이 데이터가 아님: HTTP 200"));
      break;
  }
}
// Code -3 and the wait-notice record both mean rate limit. Code 0 or no code lets the plan block
// be read, while an empty code with no block gives no plans. A message before its code still
// counts, and its value keeps everything after the first '=', so a=b survives. A lone \x03 message
// reads as empty.
INSTANTIATE_TEST_SUITE_P(
    Answers, SsvErrorAnswer,
    ::testing::Values(
        ErrorCase{"TypedCode",
                  ssvAnswer({"SSV:utf-8", "ErrorCode:int=-1", "ErrorMsg:string=<기관> 권한 없음"}),
                  Want::Business, "-1", "<기관> 권한 없음"},
        ErrorCase{"UntypedCode", ssvAnswer({"SSV:utf-8", "ErrorCode=-2", "ErrorMsg=세션 만료"}),
                  Want::Business, "-2", "세션 만료"},
        ErrorCase{"CodeWithoutMessage", ssvAnswer({"SSV:utf-8", "ErrorCode:int=99"}),
                  Want::Business, "99", ""},
        ErrorCase{"NullMessage",
                  ssvAnswer({"SSV:utf-8", "ErrorCode:int=-1", "ErrorMsg:string=\x03"}),
                  Want::Business, "-1", ""},
        ErrorCase{"MessageBeforeCode",
                  ssvAnswer({"SSV:utf-8", "ErrorMsg:string=a=b", "ErrorCode:string=E01"}),
                  Want::Business, "E01", "a=b"},
        ErrorCase{"MinusThreeIsTheRateLimit",
                  ssvAnswer({"SSV:utf-8", "ErrorCode:int=-3", "ErrorMsg:string=busy"}),
                  Want::RateLimit},
        ErrorCase{"WaitNotice", "SSV:utf-8" + RS + "접속대기시간" + RS, Want::RateLimit},
        ErrorCase{"CodeZero",
                  ssvAnswer({"SSV:utf-8", "ErrorCode:int=0", "ErrorMsg:string=SUCC"}) + kPlanBlock,
                  Want::Plans},
        ErrorCase{"EmptyCode", ssvAnswer({"SSV:utf-8", "ErrorCode:int=", "ErrorMsg:string=x"}),
                  Want::NoPlans},
        ErrorCase{"NoCode", ssvAnswer({"SSV:utf-8"}) + kPlanBlock, Want::Plans},
        // Only variables count: a row value is no refusal, and a text that is not
        // SSV is no answer at all (a passing fault), whatever it holds.
        ErrorCase{"CodeAsARowValue",
                  ssvAnswer({"SSV:utf-8", "Dataset:ds_pofPlnppList",
                             "_RowType_" + US + "POF_PLNPP_MGMT_NO:string(256)",
                             "N" + US + "ErrorCode=-1", ""}),
                  Want::Plans},
        ErrorCase{"NotSsv", "<html>ErrorCode=-1" + RS + "</html>", Want::NotData}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the single-record fetches' lines ------------------------------------------

TEST(CarePlanSingleRecords, FoundAndNotFoundLines) {
  // Each endpoint answers with a file whose record differs from the number asked for. The logs
  // must report the record's own numbers.
  LoggedInCall s;
  s.transport.answer("/npbs/b/a/410/selectLtcpPofPlnppBasic.do",
                     testing::readFile(testing::testdataDir("careplan") / "basic_two_rows.xml"));
  s.transport.answer("/npbs/b/a/410/selectLtcpPofPlnppDtl.do",
                     testing::readFile(testing::testdataDir("careplan") / "detail_items.xml"));
  {
    LogCapture log;
    auto basic = FetchCarePlanBasic(s.call(), "L0000000009");
    auto detail = FetchCarePlanDetail(s.call(), "P00000000009");
    ASSERT_TRUE(basic && detail);
    ASSERT_TRUE(basic->has_value() && detail->has_value());
    // the lines name the record found, not the number asked for
    EXPECT_THAT(log.text(),
                HasSubstr("  ✅ 급여제공계획서 기본 1건 수집 완료 (ltc_mgmt_no=L0000000001)\n"));
    EXPECT_THAT(
        log.text(),
        HasSubstr("  ✅ 급여제공계획서 상세 1건 수집 완료 (plan_id=P00000000001, items=2)\n"));
  }
  // Re-scripting the same paths makes the later answers win. The empty datasets then give no
  // record, and each fetch logs a not-found line with the number asked for.
  s.transport.answer("/npbs/b/a/410/selectLtcpPofPlnppBasic.do",
                     "<Root><Dataset id=\"ds_pofPlnppBasic\"></Dataset></Root>");
  s.transport.answer("/npbs/b/a/410/selectLtcpPofPlnppDtl.do",
                     "<Root><Dataset id=\"ds_pofPlnppDtl\"></Dataset></Root>");
  {
    LogCapture log;
    auto basic = FetchCarePlanBasic(s.call(), "L7");
    auto detail = FetchCarePlanDetail(s.call(), "P7");
    ASSERT_TRUE(basic && detail);
    EXPECT_FALSE(basic->has_value());
    EXPECT_FALSE(detail->has_value());
    EXPECT_THAT(log.text(),
                HasSubstr("  ⚠️ 급여제공계획서 기본 미발견 (ltc_mgmt_no=L7)\n"));
    EXPECT_THAT(log.text(),
                HasSubstr("  ⚠️ 급여제공계획서 상세 미발견 (plan_id=P7)\n"));
  }
}

}  // namespace
}  // namespace corvane::npbs
