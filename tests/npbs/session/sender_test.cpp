/*
 * Tests fetchAPI, which posts a document to a portal endpoint and turns the answer either into its
 * text or into a typed error, together with the helpers behind that decision: nonDataAnswer,
 * isDatasetDocument, extractBusinessError and decodeHtmlEntities. FetchApiTest runs one TlsServer
 * per test and points CORVANE_PORTAL_URL at it. A test picks the reply through reply() and
 * reply_type_ and then calls fetch(), while the handler counts hits and keeps the last request so
 * the test can check what was sent. Error kinds are read through find/as on the marker types
 * GatewayPage, TransientFault and SessionEnded and through isPassingFault, and no error text may
 * contain the session id.
 */
#include "npbs/sender.h"

#include <gtest/gtest.h>

#include <atomic>

#include "npbs/html_entities.h"
#include "tls_server.h"

namespace corvane::npbs {
namespace {

using namespace std::chrono_literals;
using test::Gate;
using test::SessionTest;
using test::TlsServer;

// The session id and the cookie value are both registered with keepSecret in SetUp. The session id
// must never show up in an error text.
constexpr const char* kSessionId = "SID-sender-0123456789";
constexpr const char* kCookie = "cookie-sender-secret";

// Builds a minimal dataset answer that carries an ErrorCode parameter. msg_param is raw markup
// placed after it inside Parameters, and the code is inserted unescaped.
std::string answer(std::string_view code, std::string_view msg_param = "") {
  return fmt::format(
      R"(<Root xmlns="http://www.nexacroplatform.com/platform/dataset"><Parameters>)"
      R"(<Parameter id="ErrorCode" type="string">{}</Parameter>{}</Parameters></Root>)",
      code, msg_param);
}

// A portal endpoint that answers with whatever the test sets and remembers
// what it was sent.
class FetchApiTest : public SessionTest {
 protected:
  // Routes are registered before the server starts. The environment variable then points the
  // portal URL at this server's base.
  void SetUp() override {
    SessionTest::SetUp();
    keepSecret(kSessionId);
    keepSecret(kCookie);
    // Every POST to the test endpoint counts a hit and keeps a copy of the request, then answers
    // with whatever reply() and reply_type_ last set.
    server_.routes().Post("/npbs/test.do",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            ++hits_;
                            received_ = req;
                            res.status = reply_status_;
                            // A Location header is sent only when the test set one, so a redirect
                            // status can also arrive without any Location.
                            if (!reply_location_.empty())
                              res.set_header("Location", reply_location_);
                            res.set_content(reply_body_, reply_type_);
                          });
    // A GET on this route puts JSESSIONID into the client's cookie jar, so a later fetch can be
    // checked to send it back.
    server_.routes().Get("/npbs/cookie", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", std::string("JSESSIONID=") + kCookie + "; Path=/");
    });
    // This handler blocks until the gate opens, so the only way a call to it ends is the caller's
    // deadline.
    server_.routes().Post("/npbs/slow.do",
                          [this](const httplib::Request&, httplib::Response&) { gate_.wait(); });
    server_.start();
    ::setenv("CORVANE_PORTAL_URL", server_.base().c_str(), 1);
    auto made = HttpClient::create();
    ASSERT_TRUE(made) << made.error().text();
    client_ = std::move(*made);
    session_.verbose = true;
    session_.sessionID = kSessionId;
  }
  // The client goes first, then the gate opens to release any handler still waiting, and only then
  // does the server stop.
  void TearDown() override {
    // Closing the client's kept-alive connection first lets the server stop at once.
    client_.reset();
    gate_.open();
    server_.stop();
    SessionTest::TearDown();
  }

  // The body is always "<Root/>". The label "Test" shows up as "[Test]" in log lines and as the
  // prefix of error texts.
  Result<std::string> fetch(std::string_view path = "/npbs/test.do",
                            Deadline deadline = Deadline::after(30s)) {
    return fetchAPI(deadline, *client_, server_.base() + std::string(path), "<Root/>", session_,
                    "Test");
  }
  // The content type is not set here. reply_type_ keeps its value across calls until a test
  // changes it.
  void reply(std::string body, int status = 200, std::string location = "") {
    reply_body_ = std::move(body);
    reply_status_ = status;
    reply_location_ = std::move(location);
  }

  TlsServer server_;
  Gate gate_;
  std::unique_ptr<HttpClient> client_;
  PortalSession session_;
  std::atomic<int> hits_{0};
  httplib::Request received_;
  std::string reply_body_;
  int reply_status_ = 200;
  std::string reply_location_;
  std::string reply_type_ = "text/xml;charset=UTF-8";
};

// The first GET fills the jar with JSESSIONID, so the Cookie header checked below comes from the
// jar and not from the session fields.
TEST_F(FetchApiTest, PostsTheDocumentWithThePortalHeadersAndTheJarCookies) {
  ASSERT_TRUE(client_->send(HttpRequest{"GET", server_.base() + "/npbs/cookie", {}, {}},
                            Deadline::after(30s)));
  reply(answer("0") + "<Rows/>");

  auto text = fetch();
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, answer("0") + "<Rows/>");

  const std::string base = server_.base();
  EXPECT_EQ(received_.body, "<Root/>");
  EXPECT_EQ(received_.get_header_value("Content-Type"), "text/xml");
  EXPECT_EQ(received_.get_header_value("User-Agent"), kUserAgent);
  EXPECT_EQ(received_.get_header_value("Origin"), base);
  EXPECT_EQ(received_.get_header_value("X-Requested-With"), "XMLHttpRequest");
  // The Referer is the manage page with "SESSIONCHECK!" followed by the session id.
  EXPECT_EQ(received_.get_header_value("Referer"),
            base + "/npbs/xui/manage.html?SESSIONCHECK!" + kSessionId);
  EXPECT_EQ(received_.get_header_value("Cookie"), std::string("JSESSIONID=") + kCookie);

  const std::string log = logText();
  // In the log the Referer ends at "SESSIONCHECK!", so the session id is left out of the logged
  // line.
  EXPECT_NE(log.find("  [Test] POST " + base + "/npbs/test.do (Referer: " + base +
                     "/npbs/xui/manage.html?SESSIONCHECK!)\n"),
            std::string::npos)
      << log;
  // The response line gives the size of the returned text and the HTTP status.
  EXPECT_NE(log.find(fmt::format("  [Test] 응답: {} bytes, 상태: 200\n", text->size())),
            std::string::npos)
      << log;
}

// With no session id, the Referer and the logged Referer are both the bare manage page, with no
// "?SESSIONCHECK!" suffix.
TEST_F(FetchApiTest, EmptySessionIdGivesThePlainManagePage) {
  session_.sessionID.clear();
  reply("<Root/>");
  ASSERT_TRUE(fetch());
  const std::string manage = server_.base() + "/npbs/xui/manage.html";
  EXPECT_EQ(received_.get_header_value("Referer"), manage);
  EXPECT_NE(logText().find("(Referer: " + manage + ")\n"), std::string::npos) << logText();
}

// Even a failing call writes nothing to the log when verbose is off.
TEST_F(FetchApiTest, QuietWhenNotVerbose) {
  session_.verbose = false;
  reply(answer("-1"));
  EXPECT_FALSE(fetch());
  EXPECT_EQ(logText(), "");
}

// What each answer becomes, and the kind -retry goes by: a passing fault is
// sent again after a wait, an ended session after a second login, anything
// else never.
TEST_F(FetchApiTest, AnswersBecomeTextOrTypedErrors) {
  // Want is the shape the result must have.
  enum class Want { Text, RateLimit, Business, NotData, Transport };
  // Gateway: passes like Passing, and ends a loop over items.
  enum class Kind { None, Passing, Ended, Gateway };
  // From is where the answer comes from: the test route, a port with nothing listening, a listener
  // that resets the connection, or a route that cuts its answer short.
  enum class From { Portal, Refused, Reset, Cut };
  struct Case {
    const char* what;
    std::string body;
    int status;
    std::string location;
    Want want;
    Kind kind;
    const char* code;  // Business: the code; NotData: the whole error text; Transport: its start
    const char* msg = "";
    From from = From::Portal;
    const char* type = "text/xml;charset=UTF-8";
  };
  // The session id sits in the query of this Location. The expected text keeps only the path, and
  // the check at the end of the loop confirms the id never appears.
  const std::string login_form = server_.base() +
                                 "/npbs/auth/login/loginForm.web?rtnUrl=%2Fmanage%3FSESSIONCHECK!" +
                                 kSessionId;
  // The title has doubled spaces, surrounding newlines and an entity. The expected text shows it
  // with whitespace runs folded to one space, trimmed, and &amp; decoded.
  const std::string maintenance =
      "<!DOCTYPE html>\n<html><head><meta charset=\"UTF-8\">\n<TITLE>\n  시스템  점검 중입니다 "
      "&amp; 안내\n</TITLE></head><body>" +
      std::string(4096, ' ') + "</body></html>";
  // What the table pins down: code -3 is a rate limit even when an ErrorMsg follows it. A waiting
  // notice in the body counts as a rate limit even on a 500. An ErrorCode in the body outranks the
  // HTTP status. An empty code means no error. A 404 is never repeated. A 303 with a data body but
  // no Location is still not data. 204 gives empty text. An empty 200 counts as a gateway page.
  const Case cases[] = {
      {"code 0", answer("0"), 200, "", Want::Text, Kind::None, ""},
      {"rate limit code -3, also before a business error",
       answer("-3", R"(<Parameter id="ErrorMsg" type="string">busy</Parameter>)"), 200, "",
       Want::RateLimit, Kind::None, ""},
      {"wait notice anywhere", "<html>접속대기시간 안내</html>", 200, "", Want::RateLimit,
       Kind::None, ""},
      {"wait notice in an error page", "<html>접속대기시간</html>", 500, "", Want::RateLimit,
       Kind::None, ""},
      {"business error with references",
       answer("-1",
              R"(<Parameter id="ErrorMsg" type="string">a &lt;b&gt; &#54620;&#xAE00;</Parameter>)"),
       200, "", Want::Business, Kind::None, "-1", "a <b> 한글"},
      {"business error without a message", answer("-1"), 200, "", Want::Business, Kind::None, "-1"},
      {"business error before the status", answer("-1"), 500, "", Want::Business, Kind::None, "-1"},
      {"empty error code is no error", answer(""), 200, "", Want::Text, Kind::None, ""},
      {"SSV document",
       "SSV:utf-8\x1e"
       "ErrorCode:int=0\x1e",
       200, "", Want::Text, Kind::None, ""},
      {"error page with status 500", "<html>Internal Server Error</html>", 500, "", Want::NotData,
       Kind::Passing, "Test 응답이 데이터가 아님: HTTP 500"},
      {"service unavailable", "<html>503</html>", 503, "", Want::NotData, Kind::Passing,
       "Test 응답이 데이터가 아님: HTTP 503"},
      {"not found: a refusal, never repeated", "<html>404</html>", 404, "", Want::NotData,
       Kind::None, "Test 응답이 데이터가 아님: HTTP 404"},
      {"session ended: redirect to the login form, never followed", "", 302, login_form,
       Want::NotData, Kind::Ended,
       "Test 응답이 데이터가 아님: HTTP 302 → /npbs/auth/login/loginForm.web"},
      {"redirect elsewhere: a gateway's notice", "", 302,
       server_.base() + "/notice/maintenance.html?from=npbs", Want::NotData, Kind::Gateway,
       "Test 응답이 데이터가 아님: HTTP 302 → /notice/maintenance.html"},
      {"redirect without a Location", answer("0"), 303, "", Want::NotData, Kind::None,
       "Test 응답이 데이터가 아님: HTTP 303"},
      {"maintenance page with status 200", maintenance, 200, "", Want::NotData, Kind::Gateway,
       "Test 응답이 데이터가 아님: HTTP 200, text/html;charset=UTF-8, 제목 \"시스템 점검 "
       "중입니다 & 안내\"",
       "", From::Portal, "text/html;charset=UTF-8"},
      {"no content: an answer without rows", "", 204, "", Want::Text, Kind::None, ""},
      {"single-quoted rate limit code -3",
       "<Root><Parameters><Parameter id='ErrorCode' type='string'>-3</Parameter></Parameters>"
       "</Root>",
       200, "", Want::RateLimit, Kind::None, ""},
      {"single-quoted business error",
       "<Root><Parameters><Parameter id='ErrorCode' type='string'>-1</Parameter>"
       "<Parameter id='ErrorMsg' type='string'>권한 없음</Parameter></Parameters></Root>",
       200, "", Want::Business, Kind::None, "-1", "권한 없음"},
      {"empty answer", "", 200, "", Want::NotData, Kind::Gateway,
       "Test 응답이 데이터가 아님: HTTP 200, text/xml;charset=UTF-8, 빈 응답"},
      {"refused connection", "", 0, "", Want::Transport, Kind::Passing, "Test 요청 실패: ", "",
       From::Refused},
      {"reset connection", "", 0, "", Want::Transport, Kind::Passing, "Test 요청 실패: ", "",
       From::Reset},
      {"answer cut off", "", 0, "", Want::Transport, Kind::Passing, "Test 응답 읽기 실패: ", "",
       From::Cut},
  };
  // The listener and the cut route are set up once and serve only the Reset and Cut cases.
  test::ResettingListener resetting;
  server_.routes().Post("/npbs/cut.do", test::cutAnswer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reply(c.body, c.status, c.location);
    reply_type_ = c.type;
    const int hits_before = hits_.load();
    // Each From arm must replace this placeholder error. If one did not, the case would fail
    // against the placeholder's "not sent" text.
    Result<std::string> r = fail("not sent");
    switch (c.from) {
      case From::Portal:
        r = fetch();
        // Only answers from the test route may reach its handler, and each reaches it exactly
        // once.
        EXPECT_EQ(hits_.load(), hits_before + 1);
        break;
      case From::Refused:
        r = fetchAPI(Deadline::after(30s), *client_,
                     fmt::format("https://127.0.0.1:{}/npbs/x.do", test::unusedPort()), "<Root/>",
                     session_, "Test");
        break;
      case From::Reset:
        r = fetchAPI(Deadline::after(30s), *client_, resetting.base() + "/npbs/x.do", "<Root/>",
                     session_, "Test");
        break;
      case From::Cut:
        r = fetch("/npbs/cut.do");
        break;
    }
    switch (c.want) {
      case Want::Text:
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, c.body);
        // A text result carries no error, so the kind and secrecy checks below are skipped for it.
        continue;
      case Want::RateLimit:
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().as<RateLimitError>(), nullptr);
        EXPECT_EQ(r.error().text(), "rate limiting detected: 30초-1분 대기 후 다시 시도해주세요");
        break;
      case Want::Business: {
        ASSERT_FALSE(r);
        const auto* b = r.error().as<BusinessError>();
        ASSERT_NE(b, nullptr) << r.error().text();
        EXPECT_EQ(b->Code, c.code);
        EXPECT_EQ(b->Msg, c.msg);
        EXPECT_EQ(r.error().text(), fmt::format("NPBS 비즈니스 에러 (code={}): {}", c.code, c.msg));
        break;
      }
      case Want::NotData:
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.code);
        EXPECT_EQ(r.error().find<BusinessError>(), nullptr);
        break;
      case Want::Transport:
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text().starts_with(c.code)) << r.error().text();
        EXPECT_EQ(r.error().find<DeadlineExceeded>(), nullptr);
        break;
    }
    // Gateway is tested first because a gateway page counts as a passing fault too (see the check
    // below). Checking TransientFault first would file, for example, the maintenance page under
    // Passing.
    const Kind kind = r.error().find<GatewayPage>() != nullptr      ? Kind::Gateway
                      : r.error().find<TransientFault>() != nullptr ? Kind::Passing
                      : r.error().find<SessionEnded>() != nullptr   ? Kind::Ended
                                                                    : Kind::None;
    EXPECT_EQ(kind, c.kind) << r.error().text();
    EXPECT_EQ(isPassingFault(r.error()), kind == Kind::Passing || kind == Kind::Gateway);
    // No error text, of any kind, may carry the session id, not even the one built from the login
    // form redirect.
    EXPECT_EQ(r.error().text().find(kSessionId), std::string::npos);
  }
}

// nonDataAnswer is checked on status and Location alone, with a body of "<Root/>" so that every
// 2xx counts as data. The cases show that a Location is reduced to its path: scheme, host, query,
// fragment and any ";" parameter are dropped, and an empty path becomes "/". Only paths under
// /npbs/auth/login/ mean an ended session, and other redirects are gateway pages. A 4xx ignores
// its Location, and a 500 is passing.
TEST(NonDataAnswer, StatusAndTheLocationsPathOnly) {
  enum class Kind { None, Passing, Ended, Gateway };
  struct Case {
    const char* what;
    long status;
    const char* location;
    const char* error;  // nullptr: an answer
    Kind kind = Kind::None;
  };
  const Case cases[] = {
      {"200", 200, "", nullptr},
      {"299", 299, "", nullptr},
      {"2xx with a Location", 201, "/npbs/x", nullptr},
      {"199", 199, "", "L 응답이 데이터가 아님: HTTP 199"},
      {"300", 300, "", "L 응답이 데이터가 아님: HTTP 300"},
      {"absolute", 302, "https://portal.example:8443/npbs/auth/login/loginForm.web?a=SECRET",
       "L 응답이 데이터가 아님: HTTP 302 → /npbs/auth/login/loginForm.web", Kind::Ended},
      {"relative", 301, "/npbs/x.web?SESSIONCHECK!SECRET#f",
       "L 응답이 데이터가 아님: HTTP 301 → /npbs/x.web", Kind::Gateway},
      {"path parameter", 302, "/npbs/auth/login/login.web;jsessionid=SECRET?x=1",
       "L 응답이 데이터가 아님: HTTP 302 → /npbs/auth/login/login.web", Kind::Ended},
      {"network path", 307, "//portal.example/npbs/a?SECRET",
       "L 응답이 데이터가 아님: HTTP 307 → /npbs/a", Kind::Gateway},
      {"host only", 302, "https://portal.example?x=SECRET", "L 응답이 데이터가 아님: HTTP 302 → /",
       Kind::Gateway},
      {"scheme-like text in the query", 302, "/npbs/b?next=https://x/npbs/auth/login/SECRET",
       "L 응답이 데이터가 아님: HTTP 302 → /npbs/b", Kind::Gateway},
      {"fragment only", 302, "#SECRET", "L 응답이 데이터가 아님: HTTP 302 → /", Kind::Gateway},
      {"login pages only under their folder", 302, "/npbs/auth/loginForm.web",
       "L 응답이 데이터가 아님: HTTP 302 → /npbs/auth/loginForm.web", Kind::Gateway},
      {"4xx ignores its Location", 404, "/npbs/c?SECRET", "L 응답이 데이터가 아님: HTTP 404"},
      {"no content", 204, "", nullptr},
      {"500", 500, "", "L 응답이 데이터가 아님: HTTP 500", Kind::Passing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResponse response;
    response.status = c.status;
    response.body = "<Root/>";
    // An empty location in the table means the response has no Location header at all.
    if (*c.location != '\0') response.headers.emplace_back("Location", c.location);
    auto e = nonDataAnswer("L", response);
    if (c.error == nullptr) {
      // The failure message is built only when the check fails, that is when e holds an error, so
      // e-> is never used on an empty value.
      EXPECT_FALSE(e.has_value()) << e->text();
      continue;
    }
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->text(), c.error);
    // SECRET appears in several of the Location values above and must never come through into the
    // text.
    EXPECT_EQ(e->text().find("SECRET"), std::string::npos);
    const Kind kind = e->as<GatewayPage>() != nullptr      ? Kind::Gateway
                      : e->as<TransientFault>() != nullptr ? Kind::Passing
                      : e->as<SessionEnded>() != nullptr   ? Kind::Ended
                                                           : Kind::None;
    EXPECT_EQ(kind, c.kind);
  }
}

// A 2xx answer is data only when it starts as a dataset document does; the
// text of one that does not says what came instead.
TEST(NonDataAnswer, TwoHundredThatIsNoDocument) {
  // A title longer than the limit is folded and then cut with an ellipsis, so the trailing " y"
  // never reaches the text.
  const std::string long_title(70, 'x');
  struct Case {
    const char* what;
    std::string body;
    const char* type;
    const char* error;  // nullptr: an answer
  };
  // The cases show the following. A byte order mark, blanks and 700 bytes of CR and LF before the
  // declaration are all still accepted. The root must be exactly Root, so Rooted is refused. A
  // missing Content-Type is named as such. A title may carry attributes and numeric references.
  // "<titles>" is not a title. A blank title or one never closed is left out. An empty body is
  // reported as an empty answer.
  const Case cases[] = {
      {"declaration, then the root",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root xmlns=\"x\">", "text/xml", nullptr},
      {"byte order mark and blanks", "\xEF\xBB\xBF \r\n\t<Root>", "text/xml", nullptr},
      {"empty root", "<Root/>", "", nullptr},
      {"SSV header", "SSV:utf-8\x1e", "text/plain", nullptr},
      {"700 bytes of blank lines before the declaration",
       std::string(350, '\r') + std::string(350, '\n') + "<?xml version=\"1.0\"?>\n<Root>",
       "text/xml", nullptr},
      {"another root", "<?xml version=\"1.0\"?><Rooted>", "text/xml",
       "L 응답이 데이터가 아님: HTTP 200, text/xml"},
      {"declaration never closed", "<?xml version=\"1.0\" <Root>", "text/xml",
       "L 응답이 데이터가 아님: HTTP 200, text/xml"},
      {"root cut short", "<Root", "text/xml", "L 응답이 데이터가 아님: HTTP 200, text/xml"},
      {"no content type, no title", "<html><body>점검</body></html>", "",
       "L 응답이 데이터가 아님: HTTP 200, Content-Type 없음"},
      {"title folded and cut", "<html><head><title>\n " + long_title + " y\n</title>", "text/html",
       "L 응답이 데이터가 아님: HTTP 200, text/html, 제목 "
       "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…\""},
      {"title with attributes, Korean kept whole", "<title lang=\"ko\">점검&#32;중</title>",
       "text/html", "L 응답이 데이터가 아님: HTTP 200, text/html, 제목 \"점검 중\""},
      {"a tag that only starts like title", "<titles>no</titles><TITLE>yes</TITLE>", "text/html",
       "L 응답이 데이터가 아님: HTTP 200, text/html, 제목 \"yes\""},
      {"blank title", "<title> \n </title>", "text/html",
       "L 응답이 데이터가 아님: HTTP 200, text/html"},
      {"title never closed", "<title>점검", "text/html",
       "L 응답이 데이터가 아님: HTTP 200, text/html"},
      {"empty", "", "text/html", "L 응답이 데이터가 아님: HTTP 200, text/html, 빈 응답"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResponse response;
    response.status = 200;
    response.body = c.body;
    if (*c.type != '\0') response.headers.emplace_back("Content-Type", c.type);
    auto e = nonDataAnswer("L", response);
    if (c.error == nullptr) {
      EXPECT_FALSE(e.has_value()) << e->text();
      continue;
    }
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->text(), c.error);
    // Every 200 that is refused is typed as a gateway page.
    EXPECT_NE(e->as<GatewayPage>(), nullptr);
  }
}

// What may stand before the root element of a dataset document, and pages
// that must stay refused however much they look like one.
TEST(IsDatasetDocument, AcceptsEveryPrologAndNoPage) {
  // Each prolog below is placed in front of this same document, so only what comes before Root
  // decides the result.
  const std::string rows =
      "<Root xmlns=\"x\"><Dataset id=\"d\"><Rows><Row/></Rows></Dataset></Root>";
  struct Case {
    const char* what;
    std::string prolog;  // put before `rows`
    bool document;
  };
  // Comments, processing instructions and a DOCTYPE, including an internal subset that holds ">"
  // inside quotes and inside a comment, must each be skipped up to their real end. Any construct
  // left unclosed, or any first element other than Root, refuses the document, even when Root
  // appears further on.
  const Case cases[] = {
      {"nothing", "", true},
      {"blanks", " \t\r\n", true},
      {"declaration, double quotes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", true},
      {"declaration, single quotes", "<?xml version='1.0' encoding='UTF-8'?>", true},
      {"byte order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?>", true},
      {"a blank before the byte order mark", " \xEF\xBB\xBF<?xml version=\"1.0\"?>", true},
      {"700 bytes of blank lines, then the declaration",
       std::string(700, '\n') + "<?xml version=\"1.0\"?>", true},
      {"a comment", "<?xml version=\"1.0\"?><!-- <Root> in a comment -->\n", true},
      {"a processing instruction", "<?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?>", true},
      {"a DOCTYPE", "<?xml version=\"1.0\"?>\n<!DOCTYPE Root>\n", true},
      {"a DOCTYPE with an internal subset",
       "<!DOCTYPE Root [<!ENTITY a \"x > y\"><!-- ] > --><!ATTLIST Root b CDATA '>'>]>", true},
      {"all of them", " \xEF\xBB\xBF\r\n<?xml version='1.0'?><!--c--><?pi x?><!DOCTYPE Root>",
       true},
      {"HTML", "<!DOCTYPE html><html><body>점검</body></html>", false},
      {"HTML that holds the root further down", "<!DOCTYPE html><html><body><pre>", false},
      {"JSON", "{\"error\": \"maintenance\"}", false},
      {"plain text", "Service Unavailable\n", false},
      {"a comment never closed", "<!-- ", false},
      {"a processing instruction never closed", "<?xml version=\"1.0\" ", false},
      {"a DOCTYPE never closed", "<!DOCTYPE Root [ <!ENTITY a \"x\">", false},
      {"another element first", "<?xml version=\"1.0\"?><Rooted/>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isDatasetDocument(c.prolog + rows), c.document);
  }
  EXPECT_TRUE(isDatasetDocument("<Root/>"));
  EXPECT_FALSE(isDatasetDocument("<Root"));
  // The SSV header is accepted after the same leading blank and byte order mark that the XML form
  // allows.
  EXPECT_TRUE(isDatasetDocument(" \xEF\xBB\xBFSSV:utf-8\x1e"));
}

// A -3 answer fails before the response line is logged, so no "응답:" line appears.
TEST_F(FetchApiTest, RateLimitIsDecidedBeforeTheResponseIsLogged) {
  reply(answer("-3"));
  EXPECT_FALSE(fetch());
  EXPECT_EQ(logText().find("응답:"), std::string::npos);
}

// Only the exact value "1" turns on body logging. "true", "01", an empty value and an unset
// variable all leave the body out.
TEST_F(FetchApiTest, OnlyDebugBodyOneLogsTheBody) {
  const std::string body = "<Root>marker-body</Root>";
  struct Case {
    const char* value;  // nullptr: unset
    bool logged;
  };
  const Case cases[] = {{nullptr, false}, {"true", false}, {"01", false}, {"", false}, {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    if (c.value == nullptr) {
      ::unsetenv("LTC_DEBUG_BODY");
    } else {
      ::setenv("LTC_DEBUG_BODY", c.value, 1);
    }
    reply(body);
    // The search starts where the log ended before this fetch, so lines from earlier cases cannot
    // match.
    const auto before = logText().size();
    ASSERT_TRUE(fetch());
    const bool found = logText().find("  [Test] body: " + body + "\n", before) != std::string::npos;
    EXPECT_EQ(found, c.logged);
  }
}

// One deadline failure before sending, one during the wait, one build failure and one connection
// failure, each with its own wording.
TEST_F(FetchApiTest, TransportFailuresAreWorded) {
  // Passed deadline: nothing is sent.
  auto canceled = fetch("/npbs/test.do", Deadline::after(0s));
  ASSERT_FALSE(canceled);
  // A deadline that passed before sending reads as a cancellation, still finds DeadlineExceeded,
  // and never reaches the handler.
  EXPECT_EQ(canceled.error().text(), "context canceled: context deadline exceeded");
  EXPECT_NE(canceled.error().find<DeadlineExceeded>(), nullptr);
  EXPECT_EQ(hits_.load(), 0);

  // The slow handler stays blocked after the timeout until TearDown opens the gate.
  auto slow = fetch("/npbs/slow.do", Deadline(Deadline::Clock::now() + 300ms));
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().text().starts_with("Test timeout: ")) << slow.error().text();
  EXPECT_NE(slow.error().find<DeadlineExceeded>(), nullptr);

  auto malformed = fetchAPI(Deadline::after(30s), *client_, "https://[bad/npbs/x.do", "<Root/>",
                            session_, "Test");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().text().starts_with("Test 요청 생성 실패: "))
      << malformed.error().text();

  auto refused = fetchAPI(Deadline::after(30s), *client_, "https://127.0.0.1:1/npbs/x.do",
                          "<Root/>", session_, "Test");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Test 요청 실패: ")) << refused.error().text();
  // A refused connection is a plain request failure and carries no DeadlineExceeded.
  EXPECT_EQ(refused.error().find<DeadlineExceeded>(), nullptr);
}

// The cases show that the code is compared as written, without trimming, and "0" means no error.
// The first ErrorCode whose value is non-empty plain text decides: an unclosed or empty candidate
// is skipped, while a leading "0" still wins. A message that holds a nested tag becomes empty.
// Quotes that do not match do not count. The message may come before the code, and its entities
// are decoded.
TEST(ExtractBusinessError, MatchesLikeTheErrorPatterns) {
  struct Case {
    const char* what;
    std::string text;
    bool error;
    const char* code;
    const char* msg;
  };
  const Case cases[] = {
      {"no parameter", "<Root/>", false, "", ""},
      {"code 0", R"(<Parameter id="ErrorCode">0</Parameter>)", false, "", ""},
      {"code not trimmed", R"(<Parameter id="ErrorCode"> 0 </Parameter>)", true, " 0 ", ""},
      {"attribute tail", R"(<Parameter id="ErrorCode" type="int" x="1">-9</Parameter>)", true, "-9",
       ""},
      {"unclosed candidate skipped",
       R"(<Parameter id="ErrorCode">-1<b/></Parameter><Parameter id="ErrorCode">-2</Parameter>)",
       true, "-2", ""},
      {"empty candidate skipped",
       R"(<Parameter id="ErrorCode"></Parameter><Parameter id="ErrorCode">-4</Parameter>)", true,
       "-4", ""},
      {"first code wins",
       R"(<Parameter id="ErrorCode">0</Parameter><Parameter id="ErrorCode">-1</Parameter>)", false,
       "", ""},
      {"value across lines", "<Parameter id=\"ErrorCode\">-1\n</Parameter>", true, "-1\n", ""},
      {"no closing bracket", R"(<Parameter id="ErrorCode" type="string")", false, "", ""},
      {"empty message",
       R"(<Parameter id="ErrorCode">-1</Parameter><Parameter id="ErrorMsg"></Parameter>)", true,
       "-1", ""},
      {"message with nested tag skipped",
       R"(<Parameter id="ErrorCode">-1</Parameter><Parameter id="ErrorMsg">a<b>c</b></Parameter>)",
       true, "-1", ""},
      {"single-quoted ids",
       "<Parameter id='ErrorCode' type='int'>-5</Parameter>"
       "<Parameter id='ErrorMsg'>막힘</Parameter>",
       true, "-5", "막힘"},
      {"quotes that do not match", R"(<Parameter id='ErrorCode">-1</Parameter>)", false, "", ""},
      {"message before code",
       R"(<Parameter id="ErrorMsg">&quot;x&quot; &amp; y</Parameter><Parameter id="ErrorCode">E1</Parameter>)",
       true, "E1", "\"x\" & y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = extractBusinessError(c.text);
    // A case that expects no error must also yield no value, and the loop then goes on to the next
    // case.
    ASSERT_EQ(e.has_value(), c.error);
    if (!e) continue;
    const auto* b = e->as<BusinessError>();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Code, c.code);
    EXPECT_EQ(b->Msg, c.msg);
  }
}

// The cases show that decoding is one pass, so an "&" that was produced by decoding never starts
// another reference. Decimal and hex numeric references decode, with either x case and with
// leading zeros. Values XML does not allow as characters are kept as written: NUL, surrogates,
// values beyond U+10FFFF, numbers too long to read, control 1 and U+FFFE. The C1 controls and
// U+00A0 still decode. Only the five lower-case named references decode.
TEST(DecodeHtmlEntities, OnePassLeftToRight) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;", "a & b <c> \"d\" 'e'"},
      // a decoded "&" never starts another reference
      {"&amp;lt; &amp;amp; &amp;#60;", "&lt; &amp; &#60;"},
      {"&#54620;&#xAE00;&#XAE00;&#x1F600;", "한글글\U0001F600"},
      {"&#32;&#x20;&#9;&#10;&#13;", "  \t\n\r"},
      {"&#0060;&#x0003C;", "<<"},
      {"&#128; &#x81; &#160;", "\u0080 \u0081 \u00A0"},
      // not characters XML allows: kept as written
      {"&#0; &#xD800; &#x110000; &#99999999999; &#1; &#xFFFE;",
       "&#0; &#xD800; &#x110000; &#99999999999; &#1; &#xFFFE;"},
      // unclosed, unknown, empty or malformed: kept as written
      {"&#60 &amp &unknown; &nbsp; & &#; &#x; &#x3G; &AMP; &",
       "&#60 &amp &unknown; &nbsp; & &#; &#x; &#x3G; &AMP; &"},
      {"&&lt;&", "&<&"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeHtmlEntities(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane::npbs
