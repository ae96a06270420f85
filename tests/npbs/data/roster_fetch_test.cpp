/*
 * Drives the roster area's two requests, for beneficiaries and for contracts, against a local TLS
 * server standing in for the portal. The tests check the headers and body sent, the log written at
 * each step, rate-limit and business-error detection, how non-data answers and transport failures
 * are worded and classified, deadlines, and the debug-body switch. The fixture gives each test an
 * empty working directory, a fresh HttpClient and a logged-in session whose cookie values are
 * registered with keepSecret. Routes must be added before startPortal, which starts the server and
 * points CORVANE_PORTAL_URL at it; later tests may repoint that variable to other listeners.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "../session/tls_server.h"
#include "base/settings.h"
#include "npbs/areas/roster.h"
#include "npbs/sender.h"

namespace corvane::npbs {
namespace {

using namespace std::chrono_literals;
using test::SessionTest;
using test::TlsServer;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// The beneficiary list path; the fetch adds _SCRN_ID=npia101p01 and charset as query parameters.
constexpr const char* kRosterPath = "/npbs/i/a/101/selectCncrAllList.do";
// The contract list path, requested with _SCRN_ID=npia104p01.
constexpr const char* kContractPath = "/npbs/i/a/104/selectContnDtlList.do";

// Two rows: the second lacks BDAY and a grade, so the log line must show those fields empty rather
// than dropping the row.
const std::string kRosterAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n<Dataset id=\"ds_list\">\n<Rows>\n"
    "<Row>\n<Col id=\"LTC_MGMT_NO\">L1</Col>\n<Col id=\"FNM\">김하늘</Col>\n"
    "<Col id=\"BDAY\">19400105</Col>\n<Col id=\"LTC_RCGT_GRADE_CD\">3</Col>\n</Row>\n"
    "<Row>\n<Col id=\"LTC_MGMT_NO\">L2</Col>\n<Col id=\"FNM\">이바다</Col>\n</Row>\n"
    "</Rows>\n</Dataset>\n</Root>";

// The document FetchContracts sends on `today`, written out here rather than
// taken from the builder: the period runs from three calendar months back (a
// day that month lacks rolls over into the next) to today.
std::string contractBodyOn(const LocalDate& today) {
  using namespace std::chrono;
  // year_month arithmetic moves back three calendar months and wraps the year, so January 2025
  // gives October 2024.
  const year_month back = year(today.year) / month(static_cast<unsigned>(today.month)) - months(3);
  // Adding day-1 days to the first of that month lets a day the month lacks roll forward:
  // 2025-05-31 gives 2025-02-01 plus 30 days, which is 2025-03-03.
  const year_month_day from(sys_days(back / day(1)) + days(today.day - 1));
  // Every declared column uses the same STRING type and size 256.
  auto column = [](const char* id) {
    return std::string("\t\t\t<Column id=\"") + id + "\" type=\"STRING\" size=\"256\" />\n";
  };
  auto cell = [](const char* id, const std::string& value) {
    return std::string("\t\t\t\t<Col id=\"") + id + "\">" + value + "</Col>\n";
  };
  // All ten columns are declared, but only the institution code, the two dates, VALID_CTR,
  // LTCP_CLSFC_CD and ADMIN_KIND_CD get cells.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root xmlns=\"" +
         settings::datasetNamespace() + "\">\n\t<Dataset id=\"ds_cond\">\n\t\t<ColumnInfo>\n" +
         column("LTC_ADMIN_SYM") + column("CTR_YEAR") + column("FNM") + column("BDAY") +
         column("LTC_MGMT_NO") + column("CTR_FR_DT") + column("CTR_TO_DT") + column("VALID_CTR") +
         column("LTCP_CLSFC_CD") + column("ADMIN_KIND_CD") +
         "\t\t</ColumnInfo>\n\t\t<Rows>\n\t\t\t<Row>\n" + cell("LTC_ADMIN_SYM", "12345678901") +
         cell("CTR_FR_DT",
              fmt::format("{:04d}{:02d}{:02d}", static_cast<int>(from.year()),
                          static_cast<unsigned>(from.month()), static_cast<unsigned>(from.day()))) +
         cell("CTR_TO_DT", fmt::format("{:04d}{:02d}{:02d}", today.year, today.month, today.day)) +
         cell("VALID_CTR", "Y") + cell("LTCP_CLSFC_CD", "001") + cell("ADMIN_KIND_CD", "B") +
         "\t\t\t</Row>\n\t\t</Rows>\n\t</Dataset>\n</Root>";
}

// Runs each test in its own empty working directory: nothing may be written there.
class RosterFetchTest : public SessionTest {
 protected:
  // The base SetUp runs first; the working directory is switched before any fetch so any file a
  // fetch wrote would land in dir_.
  void SetUp() override {
    SessionTest::SetUp();
    old_cwd_ = fs::current_path();
    // The directory name carries the process id, so concurrent test processes do not share it;
    // TearDown removes it after each test.
    dir_ = fs::temp_directory_path() / ("corvane-roster-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
    auto made = HttpClient::create();
    // An ASSERT in SetUp stops this test if the client cannot be built.
    ASSERT_TRUE(made) << made.error().text();
    client_ = std::move(*made);
    session_.userNo = "12345678901";
    session_.sessionID = "session-secret-1";
    session_.ccsession = "cc-secret-1";
    session_.wmonid = "wm-secret-1";
    // Verbose on, so the step-by-step log lines the tests look for are written.
    session_.verbose = true;
    // The three cookie values are registered as secrets; the session-ended case below puts the
    // session id into a redirect Location.
    keepSecret(session_.sessionID);
    keepSecret(session_.ccsession);
    keepSecret(session_.wmonid);
  }
  void TearDown() override {
    // The old directory is restored before dir_ is removed, since a process cannot stay in a
    // deleted directory.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
    SessionTest::TearDown();
  }
  // Starts the portal with the routes set so far and points the settings at it.
  TlsServer& startPortal() {
    // The server is started only here, so every route a test needs must already be registered.
    server_.start();
    ::setenv("CORVANE_PORTAL_URL", server_.base().c_str(), 1);
    return server_;
  }

  // old_cwd_ is restored in TearDown; dir_ is the per-test working directory.
  fs::path old_cwd_, dir_;
  TlsServer server_;  // declared before the client: the client's kept-alive
                      // connection must close before the server stops
  std::unique_ptr<HttpClient> client_;
  // The logged-in state shared by every fetch in a test; tests change verbose on it directly.
  PortalSession session_;
};

TEST_F(RosterFetchTest, RosterSendsItsOwnRequestAndReportsEachStep) {
  httplib::Headers seen_headers;
  std::string seen_body;
  // The handler records what arrived so the assertions can run after the fetch returns, and checks
  // the query parameters on the spot.
  server_.routes().Post(kRosterPath, [&](const httplib::Request& req, httplib::Response& res) {
    seen_headers = req.headers;
    seen_body = req.body;
    EXPECT_EQ(req.get_param_value("_SCRN_ID"), "npia101p01");
    EXPECT_EQ(req.get_param_value("charset"), "UTF-8");
    res.set_content(kRosterAnswer, "text/xml;charset=UTF-8");
  });
  TlsServer& server = startPortal();

  // A 30-second deadline is far beyond the local round trip, so only real failures end the call.
  auto list = FetchBeneficiaries(Deadline::after(30s), *client_, session_);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  // The eight-digit BDAY 19400105 is reformatted with hyphens as 1940-01-05.
  EXPECT_EQ((*list)[0].BirthDate, "1940-01-05");

  // The body must be exactly what the builder produces for the session's userNo.
  EXPECT_EQ(seen_body, buildBeneficiaryRequestBody("12345678901"));
  // A missing header yields an empty string, so the comparison fails with a readable value instead
  // of dereferencing end().
  auto header = [&](const char* name) {
    auto it = seen_headers.find(name);
    return it == seen_headers.end() ? std::string() : it->second;
  };
  EXPECT_EQ(header("Content-Type"), "text/xml");
  EXPECT_EQ(header("User-Agent"), kUserAgent);
  // Referer and Origin are built from the portal base, which here is the local server's address.
  EXPECT_EQ(header("Referer"), server.base() + "/npbs/xui/manage.html");
  EXPECT_EQ(header("Origin"), server.base());
  EXPECT_EQ(header("X-Requested-With"), "XMLHttpRequest");

  const std::string log = logText();
  // The section opens with a line of 80 '=' characters between newlines.
  EXPECT_THAT(log, HasSubstr("\n" + std::string(80, '=') + "\n"));
  EXPECT_THAT(log, HasSubstr("=== 수급자 데이터 추출 ===\n"));
  EXPECT_THAT(log, HasSubstr("  URL: " + server.base() + kRosterPath +
                             "?_SCRN_ID=npia101p01&charset=UTF-8\n"));
  EXPECT_THAT(log, HasSubstr("  상태 코드: 200 200 OK\n"));
  EXPECT_THAT(log, HasSubstr("  Content-Type: text/xml;charset=UTF-8\n"));
  EXPECT_THAT(log, HasSubstr(" bytes ("));
  EXPECT_THAT(log, HasSubstr("  추출된 수급자 수: 2명\n"));
  EXPECT_THAT(log, HasSubstr("    1. 김하늘 (L1) - 1940-01-05 - 등급3\n"));
  // The second row's missing birth date and grade print as empty fields.
  EXPECT_THAT(log, HasSubstr("    2. 이바다 (L2) -  - 등급\n"));
  EXPECT_THAT(log, HasSubstr("총 수급자: 2명\n"));
  EXPECT_THAT(log, HasSubstr("  - 데이터 파싱: "));
  // The answer is handled in memory; the empty directory proves no file was written.
  EXPECT_TRUE(fs::is_empty("."));  // the answer is not copied into the working directory
}

TEST_F(RosterFetchTest, RateLimitNoticeIsReported) {
  // The notice comes back with status 200 as HTML, so detection must rely on the body text and not
  // on the status.
  const std::string notice = "<html>접속대기시간이 초과되었습니다</html>";
  server_.routes().Post(kRosterPath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(notice, "text/html");
  });
  startPortal();

  auto list = FetchBeneficiaries(Deadline::after(30s), *client_, session_);
  ASSERT_FALSE(list);
  // The rate limit is carried as a RateLimitError in the error chain, with the same text
  // makeRateLimitError gives.
  EXPECT_NE(list.error().find<RateLimitError>(), nullptr);
  EXPECT_EQ(list.error().text(), makeRateLimitError().text());
  EXPECT_THAT(logText(), HasSubstr(" \n⚠️  Rate Limiting 감지: 접속대기시간 초과\n"));
  EXPECT_THAT(logText(), HasSubstr("💡 30초-1분 대기 후 다시 실행해주세요.\n"));
}

TEST_F(RosterFetchTest, ContractsAreParsed) {
  // TOT_AMT "abc" cannot be read, yet the row must still be kept with a warning.
  const std::string answer =
      "<Root><Dataset id=\"ds\"><Rows><Row><Col id=\"LTCP_CTR_NO\">C1</Col>"
      "<Col id=\"FNM\">김하늘</Col><Col id=\"LTCP_OFFR_YYYYMM\">202505</Col>"
      "<Col id=\"LTC_RCGT_GRADE_CD\">2</Col><Col id=\"TOT_AMT\">abc</Col></Row></Rows>"
      "</Dataset></Root>";
  std::string seen_body;
  server_.routes().Post(kContractPath, [&](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_param_value("_SCRN_ID"), "npia104p01");
    seen_body = req.body;
    res.set_content(answer, "text/xml");
  });
  startPortal();

  // Reading the date before and after the fetch brackets the day it used for the period.
  const LocalDate before = LocalDate::today();
  auto list = FetchContracts(Deadline::after(30s), *client_, session_);
  const LocalDate after = LocalDate::today();
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ContractNo, "C1");
  // Across midnight either day's document is right.
  EXPECT_THAT(seen_body, AnyOf(Eq(contractBodyOn(before)), Eq(contractBodyOn(after))));
  const std::string log = logText();
  EXPECT_THAT(log, HasSubstr("=== 급여계약통보서 데이터 추출 ===\n"));
  EXPECT_THAT(log, HasSubstr("  상태 코드: 200 200 OK\n"));
  // The amount warning reuses strconv.ParseInt's wording.
  EXPECT_THAT(log, HasSubstr("⚠️ 총액 파싱 실패: strconv.ParseInt: parsing \"abc\""));
  EXPECT_THAT(log, HasSubstr("    1. 김하늘 (C1) - 202505 - 2\n"));
  EXPECT_THAT(log, HasSubstr("총 계약통보서: 1건\n"));
}

// Both lists test their answers like fetchAPI: rate limit, then the portal's
// business error, then the status.
// Both own requests judge their answers as fetchAPI does, kind included:
// -retry sends a passing fault again, logs in again after an ended session,
// and never repeats the rest.
TEST_F(RosterFetchTest, RefusalsAreErrorsNotEmptyLists) {
  // The error message is XML-escaped, and the error text must show it unescaped; the document also
  // holds a data row, which must not turn the refusal into a list.
  const std::string error_doc =
      "<Root><Parameters><Parameter id=\"ErrorCode\" type=\"string\">-1</Parameter>"
      "<Parameter id=\"ErrorMsg\" type=\"string\">&lt;기관&gt; 권한 없음</Parameter>"
      "</Parameters><Dataset id=\"ds\"><Rows><Row><Col id=\"LTC_MGMT_NO\">L1</Col>"
      "<Col id=\"LTCP_CTR_NO\">C1</Col></Row></Rows></Dataset></Root>";
  // The four error kinds kindOf can tell apart; None means no kind marker was found.
  enum class Kind { None, Passing, Ended, Gateway };  // Gateway passes too
  // Where the answer comes from: the scripted portal, a closed port, a listener that resets, or a
  // portal answer cut short.
  enum class From { Portal, Refused, Reset, Cut };
  struct Case {
    const char* what;
    int status;
    std::string location;
    std::string body;
    const char* roster_error;  // Refused, Reset, Cut: the start of both texts
    const char* contracts_error;
    Kind kind;
    From from = From::Portal;
  };
  // Order of checks shown by the cases: a rate-limit notice wins over a business error in the same
  // body, a business error wins over status 500, and otherwise non-data answers are named by
  // status, redirect target or HTML title; only login-form redirects count as Ended.
  const Case cases[] = {
      {"business error", 200, "", error_doc, "NPBS 비즈니스 에러 (code=-1): <기관> 권한 없음",
       "NPBS 비즈니스 에러 (code=-1): <기관> 권한 없음", Kind::None},
      {"business error carried by a 500", 500, "", error_doc,
       "NPBS 비즈니스 에러 (code=-1): <기관> 권한 없음",
       "NPBS 비즈니스 에러 (code=-1): <기관> 권한 없음", Kind::None},
      {"rate limit first", 500, "", "<html>접속대기시간</html>" + error_doc,
       "rate limiting detected: 30초-1분 대기 후 다시 시도해주세요",
       "rate limiting detected: 30초-1분 대기 후 다시 시도해주세요", Kind::None},
      {"error page", 500, "", "<html>Internal Server Error</html>",
       "CncrAllList 응답이 데이터가 아님: HTTP 500", "ContnDtlList 응답이 데이터가 아님: HTTP 500",
       Kind::Passing},
      {"unavailable", 503, "", "<html>Service Unavailable</html>",
       "CncrAllList 응답이 데이터가 아님: HTTP 503", "ContnDtlList 응답이 데이터가 아님: HTTP 503",
       Kind::Passing},
      {"not found", 404, "", "<html>Not Found</html>", "CncrAllList 응답이 데이터가 아님: HTTP 404",
       "ContnDtlList 응답이 데이터가 아님: HTTP 404", Kind::None},
      {"session ended", 302,
       "/npbs/auth/login/loginForm.web?rtnUrl=manage.html%3FSESSIONCHECK!session-secret-1", "",
       "CncrAllList 응답이 데이터가 아님: HTTP 302 → /npbs/auth/login/loginForm.web",
       "ContnDtlList 응답이 데이터가 아님: HTTP 302 → /npbs/auth/login/loginForm.web", Kind::Ended},
      {"redirect elsewhere", 302, "/notice/maintenance.html", "",
       "CncrAllList 응답이 데이터가 아님: HTTP 302 → /notice/maintenance.html",
       "ContnDtlList 응답이 데이터가 아님: HTTP 302 → /notice/maintenance.html", Kind::Gateway},
      {"maintenance page with status 200", 200, "",
       "<html><head><title>시스템 점검 중입니다</title></head><body></body></html>",
       "CncrAllList 응답이 데이터가 아님: HTTP 200, text/html, 제목 \"시스템 점검 중입니다\"",
       "ContnDtlList 응답이 데이터가 아님: HTTP 200, text/html, 제목 \"시스템 점검 중입니다\"",
       Kind::Gateway},
      {"refused connection", 0, "", "", "요청 실패: ", "요청 실패: ", Kind::Passing, From::Refused},
      {"reset connection", 0, "", "", "요청 실패: ", "요청 실패: ", Kind::Passing, From::Reset},
      {"answer cut off", 0, "", "", "응답 읽기 실패: ", "응답 읽기 실패: ", Kind::Passing,
       From::Cut},
  };
  // Set at the top of each loop pass; the handler reads it to choose the answer.
  const Case* current = nullptr;
  // The login form must never be requested: neither fetch logs in again by itself, even after an
  // ended session.
  int login_hits = 0;
  auto handler = [&](const httplib::Request& req, httplib::Response& res) {
    // cutAnswer ends the answer early, which must surface as a read failure rather than a request
    // failure.
    if (current->from == From::Cut) return test::cutAnswer(req, res);
    res.status = current->status;
    if (!current->location.empty()) res.set_header("Location", current->location);
    // Every case is sent as text/html, so the business-error document is recognised by its
    // content, not its type.
    res.set_content(current->body, "text/html");
  };
  server_.routes().Post(kRosterPath, handler);
  server_.routes().Post(kContractPath, handler);
  server_.routes().Get("/npbs/auth/login/loginForm.web",
                       [&](const httplib::Request&, httplib::Response&) { ++login_hits; });
  startPortal();
  // A listener that resets connections, giving the Reset case a transport failure distinct from a
  // refused port.
  test::ResettingListener resetting;
  // Nothing listens on an unused port, so connecting there is refused.
  const std::string refused = fmt::format("https://127.0.0.1:{}", test::unusedPort());
  auto kindOf = [](const Error& e) {
    // GatewayPage is checked first, so a gateway answer is classed as Gateway even if its chain
    // also carries TransientFault.
    return e.find<GatewayPage>() != nullptr      ? Kind::Gateway
           : e.find<TransientFault>() != nullptr ? Kind::Passing
           : e.find<SessionEnded>() != nullptr   ? Kind::Ended
                                                 : Kind::None;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    current = &c;
    // Each pass repoints the portal URL, so the same client reaches the server, the resetting
    // listener or the closed port.
    const std::string base = c.from == From::Refused ? refused
                             : c.from == From::Reset ? resetting.base()
                                                     : server_.base();
    ::setenv("CORVANE_PORTAL_URL", base.c_str(), 1);
    auto roster = FetchBeneficiaries(Deadline::after(30s), *client_, session_);
    // The streamed size is evaluated only on failure, when the result holds a list.
    ASSERT_FALSE(roster) << roster->size();
    auto contracts = FetchContracts(Deadline::after(30s), *client_, session_);
    ASSERT_FALSE(contracts) << contracts->size();
    // Portal answers have fixed texts; the transport cases end with a system message that varies,
    // so only the prefix is compared.
    if (c.from == From::Portal) {
      EXPECT_EQ(roster.error().text(), c.roster_error);
      EXPECT_EQ(contracts.error().text(), c.contracts_error);
    } else {
      EXPECT_TRUE(roster.error().text().starts_with(c.roster_error)) << roster.error().text();
      EXPECT_TRUE(contracts.error().text().starts_with(c.contracts_error))
          << contracts.error().text();
    }
    EXPECT_EQ(kindOf(roster.error()), c.kind) << roster.error().text();
    EXPECT_EQ(kindOf(contracts.error()), c.kind) << contracts.error().text();
    // The driver recognises the business error anywhere in the chain.
    const bool business = std::string_view(c.roster_error).starts_with("NPBS");
    EXPECT_EQ(roster.error().find<BusinessError>() != nullptr, business);
    EXPECT_EQ(contracts.error().find<BusinessError>() != nullptr, business);
  }
  EXPECT_EQ(login_hits, 0);
}

TEST_F(RosterFetchTest, QuietWhenNotVerbose) {
  server_.routes().Post(kContractPath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<Root></Root>", "text/xml");
  });
  startPortal();
  // Verbose is switched off after the routes and server are set, before the only fetch.
  session_.verbose = false;
  auto list = FetchContracts(Deadline::after(30s), *client_, session_);
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_TRUE(list->empty());
  // only the parser's row count, which is written regardless
  EXPECT_THAT(logText(), HasSubstr("  발견된 Row 수: 0\n"));
  // No section banner is written, since banners contain "===".
  EXPECT_THAT(logText(), Not(HasSubstr("===")));
}

TEST_F(RosterFetchTest, TransportErrorsAreWorded) {
  // No server is started in this test, so the only listener is whatever holds that port.
  const int port = test::unusedPort();  // nothing listens there
  ::setenv("CORVANE_PORTAL_URL", ("https://127.0.0.1:" + std::to_string(port)).c_str(), 1);

  // A zero deadline has already passed, so the fetch fails before connecting and carries
  // DeadlineExceeded.
  auto canceled = FetchBeneficiaries(Deadline::after(0s), *client_, session_);
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().text(), "context canceled before fetch: context deadline exceeded");
  EXPECT_NE(canceled.error().find<DeadlineExceeded>(), nullptr);

  auto refused = FetchContracts(Deadline::after(30s), *client_, session_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("요청 실패: ")) << refused.error().text();
  // The failure is also logged with a cross mark, even though verbose output is on.
  EXPECT_THAT(logText(), HasSubstr("❌ 요청 실패: "));

  ::setenv("CORVANE_PORTAL_URL", "https://bad host", 1);
  // An address with a space cannot form a request, which is reported as a build failure, not a
  // request failure.
  auto unbuilt = FetchContracts(Deadline::after(30s), *client_, session_);
  ASSERT_FALSE(unbuilt);
  EXPECT_TRUE(unbuilt.error().text().starts_with("요청 생성 실패: ")) << unbuilt.error().text();
}

TEST_F(RosterFetchTest, DeadlineDuringTheRequestIsATimeout) {
  // The gate holds the handler so the answer cannot arrive before the 300 ms deadline.
  test::Gate gate;
  server_.routes().Post(kContractPath, [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("<Root></Root>", "text/xml");
  });
  startPortal();
  // The deadline is set directly 300 ms ahead instead of through after().
  auto list = FetchContracts(Deadline(Deadline::Clock::now() + 300ms), *client_, session_);
  // Opening the gate after the fetch returns lets the held handler finish, so the server can stop
  // cleanly.
  gate.open();
  ASSERT_FALSE(list);
  // The error text names the contract query, while the log line carries only the generic timeout
  // wording.
  EXPECT_TRUE(list.error().text().starts_with("계약통보서 조회 요청 timeout: "))
      << list.error().text();
  EXPECT_THAT(logText(), HasSubstr("❌ 요청 timeout: "));
}

// The two lists sent without fetchAPI show their answers under the same
// switch and in the same words.
TEST_F(RosterFetchTest, DebugBodyOneLogsBothOwnAnswers) {
  // A distinct marker, so the contract body can be found in the log apart from the roster answer.
  const std::string contracts = "<Root>contract-marker</Root>";
  server_.routes().Post(kRosterPath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(kRosterAnswer, "text/xml");
  });
  server_.routes().Post(kContractPath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(contracts, "text/xml");
  });
  startPortal();
  struct Case {
    const char* value;
    bool logged;
  };
  // Only the value "1" turns body logging on; "true" leaves it off.
  for (const Case& c : {Case{"true", false}, Case{"1", true}}) {
    SCOPED_TRACE(c.value);
    ::setenv("LTC_DEBUG_BODY", c.value, 1);
    // Only the text logged in this pass is searched, so the first pass's output cannot satisfy the
    // second.
    const auto before = logText().size();
    ASSERT_TRUE(FetchBeneficiaries(Deadline::after(30s), *client_, session_));
    ASSERT_TRUE(FetchContracts(Deadline::after(30s), *client_, session_));
    const std::string log = logText().substr(before);
    EXPECT_EQ(log.find("  [CncrAllList] body: " + kRosterAnswer + "\n") != std::string::npos,
              c.logged);
    EXPECT_EQ(log.find("  [ContnDtlList] body: " + contracts + "\n") != std::string::npos,
              c.logged);
  }
  ::unsetenv("LTC_DEBUG_BODY");
}

}  // namespace
}  // namespace corvane::npbs
