// The N+1 of the beneficiary details against a scripted portal: which
// requests go out, where the pauses fall, and how a failed detail, a rate
// limit and the deadline end up in what the fetch returns.
#include "npbs/areas/details.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/json_writer.h"
#include "fetch_fixture.h"
#include "npbs/dataset.h"

namespace corvane::npbs {
namespace {

using namespace std::chrono_literals;
using test::CountingSleeper;
using test::ScriptedTransport;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Pause = CountingSleeper::Pause;

constexpr const char* kTargetPath = "/npbs/s/a/201/selectEntOutTgtList.do";
constexpr const char* kDetailPath = "/npbs/s/a/201/selectEdaFrToDt.do";

std::string targetRow(const std::string& no, const std::string& name, const std::string& ident) {
  return "<Row>\n<Col id=\"LTC_MGMT_NO\">" + no + "</Col>\n<Col id=\"NM\">" + name +
         "</Col>\n<Col id=\"BDAY\">19400312</Col>\n<Col id=\"SIOP_HOO_DSCM_NO\">" + ident +
         "</Col>\n<Col id=\"SIOP_HOO_TYPE_CD\">1</Col>\n</Row>\n";
}

// Three people, and a row without a number that must not be asked about.
const std::string kThreeTargets = testing::answerOf(
    "<Dataset id=\"ds_entOutTgtList\">\n<Rows>\n" + targetRow("L1", "김하늘", "4000000000001") +
    targetRow("", "번호없음", "") + targetRow("L2", "이바다", "") +
    targetRow("L3", "박산", "4000000000003") + "</Rows>\n</Dataset>\n");

ScriptedTransport::Reply detailOf(const std::string& name) {
  return ScriptedTransport::ok(testing::answerOf(
      "<Dataset id=\"ds_edaDt\">\n<Rows>\n<Row>\n<Col id=\"FNM\">" + name +
      "</Col>\n<Col id=\"BDAY\">19400312</Col>\n<Col id=\"LTC_RCGT_GRADE_CD\">3등급</Col>\n"
      "</Row>\n</Rows>\n</Dataset>\n"));
}
ScriptedTransport::Reply noDetailRow() {
  return ScriptedTransport::ok(
      testing::answerOf("<Dataset id=\"ds_edaDt\">\n<Rows>\n</Rows>\n</Dataset>\n"));
}
ScriptedTransport::Reply businessError() {
  return ScriptedTransport::ok(
      testing::kDecl + testing::rootOpen() +
      "<Parameters><Parameter id=\"ErrorCode\" type=\"string\">-1</Parameter>"
      "<Parameter id=\"ErrorMsg\" type=\"string\">권한 없음</Parameter>"
      "</Parameters>\n</Root>");
}
ScriptedTransport::Reply rateLimited() {
  return ScriptedTransport::ok("<html><body>접속대기시간이 초과되었습니다</body></html>");
}

class DetailsTest : public testing::FetchTest {
 protected:
  // Answers the target list with `targets` and each detail by its number.
  void script(std::string targets, std::map<std::string, ScriptedTransport::Reply> details) {
    portal_.answer(kTargetPath, std::move(targets));
    portal_.on(kDetailPath, [details = std::move(details)](const HttpRequest& r) {
      auto it = details.find(extractXMLCol(r.body, "LTC_MGMT_NO"));
      return it == details.end() ? ScriptedTransport::unreachable("unexpected detail request")
                                 : it->second;
    });
  }
  void scriptThree(ScriptedTransport::Reply second) {
    script(kThreeTargets,
           {{"L1", detailOf("김하늘")}, {"L2", std::move(second)}, {"L3", detailOf("박산")}});
  }
  [[nodiscard]] std::vector<std::string> askedFor() const {
    std::vector<std::string> out;
    for (const auto& r : portal_.requests) {
      if (ScriptedTransport::pathOf(r.url) == kDetailPath) {
        out.push_back(extractXMLCol(r.body, "LTC_MGMT_NO"));
      }
    }
    return out;
  }
  static std::vector<std::string> numbersOf(const BeneficiaryDetails& d) {
    std::vector<std::string> out;
    if (d.Records) {
      for (const auto& r : *d.Records) out.push_back(r.LtcMgmtNo);
    }
    return out;
  }
};

TEST_F(DetailsTest, CollectsEveryListedPersonWithAPauseBetweenRequests) {
  scriptThree(detailOf("이바다"));
  BeneficiaryDetails got = FetchBeneficiaryDetails(call());

  EXPECT_FALSE(got.Stopped);
  EXPECT_THAT(askedFor(), ElementsAre("L1", "L2", "L3"));  // the row without a number is not
  EXPECT_THAT(numbersOf(got), ElementsAre("L1", "L2", "L3"));
  // After the first and second detail; none after the last.
  EXPECT_THAT(sleeper_.pauses, ElementsAre(Pause{2, 300ms}, Pause{3, 300ms}));

  const BeneficiaryDetail& first = got.Records->front();
  EXPECT_EQ(first.IdentifierNo, "4000000000001");
  EXPECT_EQ(first.BirthDate, "1940-03-12");
  EXPECT_EQ(first.Grade, "3");
  // No identifier on the list: the key is left out of the record's JSON.
  std::string json;
  JsonWriter w(json);
  writeRecord(w, (*got.Records)[1]);
  EXPECT_THAT(json, Not(HasSubstr("identifier_no")));
  EXPECT_THAT(json, HasSubstr("\"ltc_mgmt_no\": \"L2\""));

  const std::string text = log_.text();
  const std::string rule(80, '=');
  EXPECT_THAT(text, HasSubstr(" \n" + rule + "\n"));
  EXPECT_THAT(text, HasSubstr(" === 수급자 상세 + 보호자 정보 추출 (N+1) ===\n"));
  EXPECT_THAT(text, HasSubstr(" \n[Step 1/2] 수급자 목록 조회 (selectEntOutTgtList)\n"));
  EXPECT_THAT(text, HasSubstr(" \n[Step 2/2] 수급자별 상세 조회 (selectEdaFrToDt × 3)\n"));
  const auto lines = fetchLines();
  EXPECT_THAT(lines, Contains("  [EntOutTgtList] 발견된 Row 수: 4"));
  EXPECT_THAT(lines, Contains("  수급자 3명 발견"));
  EXPECT_THAT(lines, Contains("  첫 번째: 김하늘 (L1)"));
  EXPECT_THAT(lines, Contains("  ✅ 수급자 상세 3/3명 수집 완료 (건너뜀 0건)"));
  // Each detail request is labelled with its place in the list.
  EXPECT_THAT(text, HasSubstr("  [EdaFrToDt[2/3]] POST "));
}

TEST_F(DetailsTest, QuietSessionLogsOnlyTheRowCount) {
  session_.verbose = false;
  scriptThree(detailOf("이바다"));
  BeneficiaryDetails got = FetchBeneficiaryDetails(call());
  EXPECT_THAT(numbersOf(got), ElementsAre("L1", "L2", "L3"));
  EXPECT_THAT(log_.lines(), ElementsAre("  [EntOutTgtList] 발견된 Row 수: 4"));
}

struct SkippedCase {
  std::string name;
  ScriptedTransport::Reply (*reply)();
  std::string error;  // as the warning line shows it
};

class FailedDetail : public DetailsTest, public ::testing::WithParamInterface<SkippedCase> {};

// A single failed detail costs that person only, and no pause follows it.
TEST_P(FailedDetail, SkipsThatPersonWithoutAPause) {
  scriptThree(GetParam().reply());
  BeneficiaryDetails got = FetchBeneficiaryDetails(call());

  EXPECT_FALSE(got.Stopped);
  EXPECT_THAT(askedFor(), ElementsAre("L1", "L2", "L3"));
  EXPECT_THAT(numbersOf(got), ElementsAre("L1", "L3"));
  EXPECT_THAT(sleeper_.pauses, ElementsAre(Pause{2, 300ms}));
  const auto lines = fetchLines();
  EXPECT_THAT(lines, Contains("  ⚠️ 요청 건너뜀: EdaFrToDt — 이바다 (L2), 202402: " +
                              GetParam().error));
  EXPECT_THAT(lines, Contains("  ✅ 수급자 상세 2/3명 수집 완료 (건너뜀 1건)"));
  // The document lists it: screen, number, month and the same error text.
  ASSERT_EQ(got.Skipped.size(), 1u);
  EXPECT_EQ(got.Skipped[0].Request, "EdaFrToDt");
  EXPECT_EQ(got.Skipped[0].LtcMgmtNo, "L2");
  EXPECT_EQ(got.Skipped[0].Period, "202402");
  EXPECT_EQ(got.Skipped[0].ErrorText, GetParam().error);
}

// With -strict the same failure ends the N+1 instead: a success would leave
// that person out.
TEST_P(FailedDetail, EndsTheNPlusOneUnderStrict) {
  session_.strict = true;
  scriptThree(GetParam().reply());
  BeneficiaryDetails got = FetchBeneficiaryDetails(call());

  ASSERT_TRUE(got.Stopped);
  EXPECT_EQ(got.Stopped->text(),
            "stopped during N+1 at 2/3 (1 collected): -strict: 요청 실패로 중단 (EdaFrToDt, L2, "
            "202402): " +
                GetParam().error);
  EXPECT_THAT(askedFor(), ElementsAre("L1", "L2"));
  EXPECT_TRUE(got.Skipped.empty());
  EXPECT_THAT(fetchLines(), Not(Contains(HasSubstr("요청 건너뜀"))));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailedDetail,
    ::testing::Values(
        SkippedCase{"Transport", [] { return ScriptedTransport::unreachable("connection reset"); },
                    "EdaFrToDt[2/3] 요청 실패: connection reset"},
        SkippedCase{"BusinessError", businessError, "NPBS 비즈니스 에러 (code=-1): 권한 없음"},
        SkippedCase{"ServerError",
                    [] { return ScriptedTransport::ok("<html><title>500</title></html>", 500); },
                    "EdaFrToDt[2/3] 응답이 데이터가 아님: HTTP 500"}),
    [](const auto& info) { return info.param.name; });

TEST_F(DetailsTest, AnswerWithoutRowIsSkippedSilentlyAndStillPaused) {
  script(kThreeTargets,
         {{"L1", noDetailRow()}, {"L2", detailOf("이바다")}, {"L3", detailOf("박산")}});
  BeneficiaryDetails got = FetchBeneficiaryDetails(call());
  EXPECT_FALSE(got.Stopped);
  EXPECT_THAT(numbersOf(got), ElementsAre("L2", "L3"));
  EXPECT_THAT(sleeper_.pauses, ElementsAre(Pause{2, 300ms}, Pause{3, 300ms}));
  EXPECT_THAT(fetchLines(), Not(Contains(HasSubstr("⚠️"))));
}

ScriptedTransport::Reply sessionEnded() {
  ScriptedTransport::Reply r = ScriptedTransport::ok("", 302);
  r->headers.push_back({"Location", "https://portal/npbs/auth/login/loginForm.web?rtnUrl=x"});
  return r;
}

// A gateway in the portal's place: every later request gets the same page.
ScriptedTransport::Reply maintenancePage() {
  ScriptedTransport::Reply r = ScriptedTransport::ok(
      "<!DOCTYPE html><html><head><title>시스템 점검 중</title></head></html>");
  r->headers.push_back({"Content-Type", "text/html"});
  return r;
}
ScriptedTransport::Reply redirectToNotice() {
  ScriptedTransport::Reply r = ScriptedTransport::ok("", 302);
  r->headers.push_back({"Location", "https://portal/notice.html?from=npbs"});
  return r;
}

struct EndingCase {
  std::string name;
  ScriptedTransport::Reply (*reply)();
  bool (*kind)(const Error&);
  std::string error;  // after "stopped during N+1 at 2/3 (1 collected): "
};

class EndingRefusal : public DetailsTest, public ::testing::WithParamInterface<EndingCase> {};

// Once the portal refuses this way, it refuses every later request: the N+1
// ends and says so, with what it had.
TEST_P(EndingRefusal, EndsTheNPlusOneWithTheRecordsSoFar) {
  scriptThree(GetParam().reply());
  BeneficiaryDetails got = FetchBeneficiaryDetails(call());

  ASSERT_TRUE(got.Stopped);
  EXPECT_TRUE(GetParam().kind(*got.Stopped));
  EXPECT_EQ(got.Stopped->text(), "stopped during N+1 at 2/3 (1 collected): " + GetParam().error);
  EXPECT_THAT(numbersOf(got), ElementsAre("L1"));
  EXPECT_THAT(askedFor(), ElementsAre("L1", "L2"));
  EXPECT_THAT(sleeper_.pauses, ElementsAre(Pause{2, 300ms}));
  EXPECT_THAT(fetchLines(), Not(Contains(HasSubstr("수집 완료"))));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EndingRefusal,
    ::testing::Values(
        EndingCase{"RateLimit", rateLimited,
                   [](const Error& e) { return e.find<RateLimitError>() != nullptr; },
                   "rate limiting detected: 30초-1분 대기 후 다시 시도해주세요"},
        EndingCase{
            "SessionEnded", sessionEnded,
            [](const Error& e) { return e.find<SessionEnded>() != nullptr; },
            "EdaFrToDt[2/3] 응답이 데이터가 아님: HTTP 302 → /npbs/auth/login/loginForm.web"},
        EndingCase{"MaintenancePage", maintenancePage,
                   [](const Error& e) { return e.find<GatewayPage>() != nullptr; },
                   "EdaFrToDt[2/3] 응답이 데이터가 아님: HTTP 200, text/html, 제목 \"시스템 점검 "
                   "중\""},
        EndingCase{"RedirectToANotice", redirectToNotice,
                   [](const Error& e) { return e.find<GatewayPage>() != nullptr; },
                   "EdaFrToDt[2/3] 응답이 데이터가 아님: HTTP 302 → /notice.html"}),
    [](const auto& info) { return info.param.name; });

// Not one detail answered: the first failure is the fetch's, whatever the
// later ones were, and a business error stays reachable for its own code.
TEST_F(DetailsTest, NoDetailAnsweredFailsWithTheFirstFailure) {
  script(kThreeTargets, {{"L1", businessError()},
                         {"L2", ScriptedTransport::unreachable("reset")},
                         {"L3", ScriptedTransport::ok("<html>error</html>", 500)}});
  BeneficiaryDetails got = FetchBeneficiaryDetails(call());

  ASSERT_TRUE(got.Stopped);
  EXPECT_EQ(got.Stopped->text(), "요청 3건 모두 실패: NPBS 비즈니스 에러 (code=-1): 권한 없음");
  EXPECT_NE(got.Stopped->find<BusinessError>(), nullptr);
  EXPECT_FALSE(got.Records);
  EXPECT_THAT(askedFor(), ElementsAre("L1", "L2", "L3"));
  EXPECT_THAT(fetchLines(), Not(Contains(HasSubstr("수집 완료"))));
}

TEST_F(DetailsTest, DeadlineBetweenDetailsStopsWithTheRecordsSoFar) {
  scriptThree(detailOf("이바다"));
  sleeper_.onPause = [this] { expire(); };
  BeneficiaryDetails got = FetchBeneficiaryDetails(call());

  ASSERT_TRUE(got.Stopped);
  EXPECT_NE(got.Stopped->find<DeadlineExceeded>(), nullptr);
  EXPECT_EQ(got.Stopped->text(), "context canceled during N+1: context deadline exceeded");
  EXPECT_THAT(numbersOf(got), ElementsAre("L1"));
  EXPECT_THAT(askedFor(), ElementsAre("L1"));
  EXPECT_EQ(sleeper_.pauses.size(), 1u);
}

// Cut off while the last detail is under way: there is no check before a
// next one, yet the run must not report a list without that person, also
// when only the transport saw the deadline end the request (curl's timer
// fires a moment before the steady clock gets there).
TEST_F(DetailsTest, DeadlineDuringTheLastDetailStopsToo) {
  for (const bool clock_passed : {true, false}) {
    SCOPED_TRACE(clock_passed ? "the clock has passed" : "only the transport saw it");
    deadline_ = Deadline::after(std::chrono::seconds(60));
    portal_.requests.clear();
    portal_.answer(kTargetPath, kThreeTargets);
    portal_.on(kDetailPath, [this, clock_passed](const HttpRequest& r) -> ScriptedTransport::Reply {
      const std::string no = extractXMLCol(r.body, "LTC_MGMT_NO");
      if (no != "L3") return detailOf(no);
      if (clock_passed) expire();
      return std::unexpected(HttpError{
          HttpStage::Send, Error::wrap("Operation timed out", makeDeadlineExceeded()), {}});
    });
    BeneficiaryDetails got = FetchBeneficiaryDetails(call());

    ASSERT_TRUE(got.Stopped);
    EXPECT_EQ(got.Stopped->text(), "context canceled during N+1: context deadline exceeded");
    EXPECT_THAT(numbersOf(got), ElementsAre("L1", "L2"));
    EXPECT_THAT(askedFor(), ElementsAre("L1", "L2", "L3"));
    // not a skipped person: the N+1 ended there
    EXPECT_THAT(fetchLines(), Not(Contains(HasSubstr("건너뜀"))));
  }
}

TEST_F(DetailsTest, EmptyTargetListGivesNoList) {
  script(testing::answerOf("<Dataset id=\"ds_entOutTgtList\">\n<Rows>\n</Rows>\n</Dataset>\n"), {});
  BeneficiaryDetails got = FetchBeneficiaryDetails(call());
  EXPECT_FALSE(got.Stopped);
  EXPECT_FALSE(got.Records);  // written null, not []
  EXPECT_EQ(portal_.requests.size(), 1u);
  EXPECT_TRUE(sleeper_.pauses.empty());
  EXPECT_THAT(fetchLines(), Contains("  수급자 0명 발견"));
  EXPECT_THAT(log_.text(), Not(HasSubstr("[Step 2/2]")));
}

// Answers without a row are answers: with one failure beside them the N+1
// succeeds, with no list.
TEST_F(DetailsTest, AnswersWithoutRowsAndAFailureGiveNoList) {
  script(kThreeTargets, {{"L1", noDetailRow()},
                         {"L2", ScriptedTransport::unreachable("reset")},
                         {"L3", noDetailRow()}});
  BeneficiaryDetails got = FetchBeneficiaryDetails(call());
  EXPECT_FALSE(got.Stopped);
  EXPECT_FALSE(got.Records);
  EXPECT_THAT(fetchLines(), Contains("  ✅ 수급자 상세 0/3명 수집 완료 (건너뜀 1건)"));
}

TEST_F(DetailsTest, FailedTargetListFailsWithItsContext) {
  portal_.on(kTargetPath, [](const HttpRequest&) { return businessError(); });
  BeneficiaryDetails got = FetchBeneficiaryDetails(call());
  ASSERT_TRUE(got.Stopped);
  EXPECT_EQ(got.Stopped->text(), "수급자 목록 조회 실패: NPBS 비즈니스 에러 (code=-1): 권한 없음");
  EXPECT_NE(got.Stopped->find<BusinessError>(), nullptr);
  EXPECT_FALSE(got.Records);
  EXPECT_EQ(portal_.requests.size(), 1u);
}

TEST_F(DetailsTest, DeadlinePassedBeforeTheListSendsNothing) {
  expire();
  BeneficiaryDetails got = FetchBeneficiaryDetails(call());
  ASSERT_TRUE(got.Stopped);
  EXPECT_TRUE(got.Stopped->text().starts_with("수급자 목록 조회 실패: context canceled: "))
      << got.Stopped->text();
  EXPECT_TRUE(portal_.requests.empty());
}

std::string column(const char* id) {
  return std::string("\t\t\t<Column id=\"") + id + "\" type=\"STRING\" size=\"256\" />\n";
}
std::string cell(const char* id, const char* value) {
  return std::string("\t\t\t\t<Col id=\"") + id + "\">" + value + "</Col>\n";
}

// The short user-info family: four-column gds_userInfo, then ds_cond, tabbed.
TEST_F(DetailsTest, DetailRequestDocument) {
  scriptThree(detailOf("이바다"));
  (void)FetchBeneficiaryDetails(call({2024, 2, 10}));
  ASSERT_GE(portal_.requests.size(), 2u);
  const std::string want =
      testing::kDecl + testing::rootOpen() + "\t<Dataset id=\"gds_userInfo\">\n\t\t<ColumnInfo>\n" +
      column("LTC_ADMIN_SYM") + column("ADMIN_PTTN_CD") + column("PGM_ID") +
      column("BTN_PROC_TYPE") + "\t\t</ColumnInfo>\n\t\t<Rows>\n\t\t\t<Row>\n" +
      cell("LTC_ADMIN_SYM", "12345678901") + cell("ADMIN_PTTN_CD", "B01") +
      cell("PGM_ID", "npsa201m01") + cell("BTN_PROC_TYPE", "R") +
      "\t\t\t</Row>\n\t\t</Rows>\n\t</Dataset>\n"
      "\t<Dataset id=\"ds_cond\">\n\t\t<ColumnInfo>\n" +
      column("LTC_ADMIN_SYM") + column("ADMIN_PTTN_CD") + column("TGT_YYYYMM") +
      column("EGGR_ALL") + column("LTC_MGMT_NO") + column("SIOP_HOO_DSCM_NO") +
      column("SIOP_HOO_TYPE_CD") + column("NM") + column("BDAY") +
      "\t\t</ColumnInfo>\n\t\t<Rows>\n\t\t\t<Row>\n" + cell("LTC_ADMIN_SYM", "12345678901") +
      cell("ADMIN_PTTN_CD", "B01") + cell("TGT_YYYYMM", "202402") + cell("EGGR_ALL", "Y") +
      cell("LTC_MGMT_NO", "L1") + cell("SIOP_HOO_DSCM_NO", "4000000000001") +
      cell("SIOP_HOO_TYPE_CD", "1") + cell("NM", "김하늘") +
      cell("BDAY", "19400312") +  // as the list gave it, not dashed
      "\t\t\t</Row>\n\t\t</Rows>\n\t</Dataset>\n</Root>";
  EXPECT_EQ(portal_.requests[1].body, want);
  EXPECT_EQ(portal_.requests[1].url,
            settings::portalBaseURL() + kDetailPath + "?_SCRN_ID=npsa201m01&charset=UTF-8");
  // The list is asked for with the same month.
  EXPECT_THAT(portal_.requests[0].body, HasSubstr(cell("TGT_YYYYMM", "202402")));
}

// A pause never outlasts the run: with the deadline a few milliseconds away, a
// long pause returns once it has passed (a sleeper that slept the whole pause
// would hold this test for a minute, and the guard below would fail it).
TEST(RealSleeper, PauseEndsAtTheDeadline) {
  const Deadline deadline(Deadline::Clock::now() + 5ms);
  const auto started = Deadline::Clock::now();
  RealSleeper().pause(60s, deadline);
  EXPECT_TRUE(deadline.passed());
  EXPECT_LT(Deadline::Clock::now() - started, 60s);
}

}  // namespace
}  // namespace corvane::npbs
