/*
 * Drives `AuthClient::Login` against a local TLS server that stands in for the portal's three
 * login addresses. Each address records its hits and last request, then answers from an `Answer`
 * the test set beforehand. `Login` posts a signed form, follows the redirect to collect a session
 * id from the JSESSIONID cookie or from a SESSIONCHECK! marker, and reports other answers as
 * `LoginError`. `CORVANE_PORTAL_URL` and `CORVANE_PORTAL_CERT` point the client at the server and
 * the portal certificate. The server is started and the variables set in SetUp, before any test
 * builds a client. Failures are checked for their wording, for the error types found in their
 * chain, and for whether `isPassingFault` marks them as worth another try.
 */
#include "npbs/auth.h"

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include <atomic>
#include <optional>

#include "npbs/retry.h"
#include "npbs/sender.h"
#include "tls_server.h"
#include "tools/testing/test_paths.h"

namespace corvane::npbs {
namespace {

using namespace std::chrono_literals;
using test::Gate;
using test::SessionTest;
using test::TlsServer;

// Holds one credential directory per scheme (pbes2, legacy) and `server/portal.der`, the
// certificate configured through `CORVANE_PORTAL_CERT`.
const std::string kNpki = ::corvane::testing::testdataDir() + "/npki";
// Passed to `keepSecret` in SetUp, like every cookie and session value the tests feed to the
// portal.
constexpr const char* kPassword = "corvane-fixture-1";

// How the portal answers one request; an empty location sends no Location.
struct Answer {
  int status = 200;
  std::string location;
  std::vector<std::string> cookies;
  std::string body;
  // Tests fill `Answer` with brace lists in field order: status, location, cookies, body, cut.
  bool cut = false;  // headers, then the connection ends before the body

  void apply(httplib::Response& res) const {
    res.status = status;
    if (!location.empty()) res.set_header("Location", location);
    for (const auto& c : cookies) res.set_header("Set-Cookie", c);
    // The provider declares 1024 bytes and then returns false at once. The client gets the status
    // and headers, but the body breaks off before its first byte.
    if (cut) {
      res.set_content_provider(1024, "text/html",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.set_content(body, "text/html;charset=UTF-8");
  }
};

struct Seen {
  // Atomic because the handlers run on the server's threads while the test reads the count.
  // `request` keeps only the latest request.
  std::atomic<int> hits{0};
  httplib::Request request;
};

// Splits at each '&' and then at the first '='. Values stay percent-encoded, and a field without
// '=' gets an empty value: "a=1&b" gives {a,1},{b,""}. An empty body gives one pair of empty
// strings.
std::vector<std::pair<std::string, std::string>> splitForm(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= body.size()) {
    auto amp = body.find('&', start);
    // When no '&' is left, npos as the length takes the rest of the body.
    std::string field = body.substr(start, amp == std::string::npos ? amp : amp - start);
    auto eq = field.find('=');
    out.emplace_back(field.substr(0, eq), eq == std::string::npos ? "" : field.substr(eq + 1));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

// Reads two characters per byte; an odd final character is dropped. `stoi` throws on a pair that
// is not hex.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Non-empty, even length, and only lowercase hex digits, so an uppercase encoding fails.
bool isLowerHex(const std::string& s) {
  return !s.empty() && s.size() % 2 == 0 &&
         s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The content a PKCS #7 signedData carries, after its signature checks out
// against the certificate inside it.
std::optional<std::string> verifiedContent(const std::vector<std::uint8_t>& der) {
  // `d2i_PKCS7` advances `p` past what it reads. `PKCS7_NOVERIFY` checks the signature with the
  // certificate carried inside but does not check that certificate's chain.
  const unsigned char* p = der.data();
  ossl::Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7) return std::nullopt;
  ossl::BioPtr out(BIO_new(BIO_s_mem()));
  if (PKCS7_verify(p7.get(), nullptr, nullptr, nullptr, out.get(), PKCS7_NOVERIFY) != 1) {
    return std::nullopt;
  }
  char* data = nullptr;
  // The BIO still owns `data`, so it is copied into the string before `out` frees it.
  long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// The portal's three login addresses, answering as each test sets them.
class LoginTest : public SessionTest {
 protected:
  // The login handler can block on `gate_` while `hold_login_` is set, which lets a test keep the
  // portal from answering until a deadline passes. Routes must be added before `start`.
  void SetUp() override {
    SessionTest::SetUp();
    keepSecret(kPassword);
    auto& routes = server_.routes();
    routes.Post("/npbs/auth/login/byCert.web",
                [this](const httplib::Request& req, httplib::Response& res) {
                  ++login_.hits;
                  login_.request = req;
                  if (hold_login_) gate_.wait();
                  login_answer_.apply(res);
                });
    routes.Get("/npbs/auth/login/loginNpbu.web",
               [this](const httplib::Request& req, httplib::Response& res) {
                 ++npbu_.hits;
                 npbu_.request = req;
                 npbu_answer_.apply(res);
               });
    routes.Get("/npbs/xui/manage.html",
               [this](const httplib::Request& req, httplib::Response& res) {
                 ++manage_.hits;
                 manage_.request = req;
                 manage_answer_.apply(res);
               });
    server_.start();
    ::setenv("CORVANE_PORTAL_URL", server_.base().c_str(), 1);
    ::setenv("CORVANE_PORTAL_CERT", (kNpki + "/server/portal.der").c_str(), 1);
  }
  // The client goes first, then the gate opens so a login handler still waiting on it can return
  // before the server stops.
  void TearDown() override {
    client_.reset();
    gate_.open();
    server_.stop();
    ::unsetenv("CORVANE_PORTAL_CERT");
    SessionTest::TearDown();
  }

  // Every call builds a fresh client from the scheme's directory and replaces the previous one. A
  // load failure aborts, because there is no client to return a reference to.
  AuthClient& client(const std::string& scheme = "pbes2") {
    auto made = AuthClient::New(kNpki + "/" + scheme, kPassword);
    if (!made) {
      ADD_FAILURE() << made.error().text();
      std::abort();
    }
    client_ = std::move(*made);
    return *client_;
  }

  Gate gate_;
  std::atomic<bool> hold_login_{false};
  Answer login_answer_, npbu_answer_, manage_answer_;
  Seen login_, npbu_, manage_;
  TlsServer server_;
  std::unique_ptr<AuthClient> client_;
};

// The user number holds a space, '&', '=' and a Hangul syllable to test form encoding. It becomes
// 12345+678%26%3D%EA%B0%80: space as '+', '&' as %26, '=' as %3D and the syllable as its UTF-8
// bytes.
TEST_F(LoginTest, PostsTheSignedFormWithTheBrowserHeaders) {
  login_answer_ = {302, "/npbs/r/a/main.web", {}, ""};
  const std::string user_no = "12345 678&=가";
  ASSERT_TRUE(client().Login(Deadline::after(30s), user_no));

  const std::string base = server_.base();
  const auto& req = login_.request;
  EXPECT_EQ(req.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(req.get_header_value("Referer"),
            base + "/npbs/auth/login/loginForm.web?menuId=npe0000002160&rtnUrl=");
  EXPECT_EQ(req.get_header_value("Origin"), base);
  EXPECT_EQ(req.get_header_value("User-Agent"), kUserAgent);

  auto fields = splitForm(req.body);
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f.first);
  // The fields arrive in alphabetical order of name, and the same encoded user number is sent as
  // `custNo`, `userId` and `userNo`.
  EXPECT_EQ(names,
            (std::vector<std::string>{"aSignedMsg", "aVidMsg", "browserYn", "custNo", "loginType",
                                      "menuId", "rtnUrl", "userId", "userNo", "userType"}));
  ASSERT_EQ(fields.size(), 10u);
  const std::string encoded_user = "12345+678%26%3D%EA%B0%80";
  const std::vector<std::pair<std::string, std::string>> fixed = {
      {"browserYn", "Y"},
      {"custNo", encoded_user},
      {"loginType", "browserLogin"},
      {"menuId", "npe0000002160"},
      {"rtnUrl", "%2Fnpbs%2Fauth%2Flogin%2FloginNpbu.web"},
      {"userId", encoded_user},
      {"userNo", encoded_user},
      {"userType", "A"},
  };
  // The comparison starts at index 2 because the first two fields, the signed message and the VID
  // message, change with every call and are checked separately.
  EXPECT_EQ(std::vector(fields.begin() + 2, fields.end()), fixed);

  EXPECT_TRUE(isLowerHex(fields[0].second));
  EXPECT_TRUE(isLowerHex(fields[1].second));
  // The signed message is hex of a PKCS #7 signedData whose verified content must equal this fixed
  // byte string.
  auto content = verifiedContent(fromHex(fields[0].second));
  ASSERT_TRUE(content.has_value()) << "signature does not verify";
  EXPECT_EQ(*content, "\xb0\xf8\xb5\xbf\xc0\xce\xc1\xf5\xbc\xad\xb7\xce\xb1\xd7\xc0\xce");

  const std::string log = logText();
  EXPECT_NE(log.find("🔐 로그인 시도 중...\n"), std::string::npos) << log;
  EXPECT_NE(log.find("✅ 로그인 성공!\n"), std::string::npos) << log;
}

// The rules these cases pin down, in order. A Location pointing elsewhere than `/npbs/r/a/` is
// followed with a GET to `loginNpbu.web`, and a marker in that answer's Location or body wins over
// the cookie. A JSESSIONID cookie then stops the search. Only after that is `manage.html` fetched
// and its body searched. An absolute Location with another host still reaches the configured
// portal, as the hit count of 1 shows.
TEST_F(LoginTest, SessionIdFromCookieOrFollowUpPages) {
  struct Case {
    const char* what;
    Answer login, npbu, manage;
    const char* session;
    int npbu_hits;
    int manage_hits;
  };
  // Even "no id anywhere", where the follow-ups answer 404 and 500, is a successful login with an
  // empty session id.
  const Case cases[] = {
      {"marker in the first follow-up's Location replaces the cookie",
       {302, "/npbs/auth/login/loginNpbu.web", {"JSESSIONID=cookie-sid-1; Path=/"}, ""},
       {302, "/npbs/xui/manage.html?SESSIONCHECK!marker-sid-1&a=1", {}, ""},
       {200, "", {}, "SESSIONCHECK!never-sid"},
       "marker-sid-1",
       1,
       0},
      {"marker in the second page's body",
       {302, "https://portal.example/npbs/auth/login/loginNpbu.web", {}, ""},
       {200, "", {}, "<html>no marker</html>"},
       {200, "", {}, "<script>var u='manage.html?SESSIONCHECK!body-sid-2&x=1';</script>"},
       "body-sid-2",
       1,
       1},
      {"marker in a script ends at the quote",
       {302, "/npbs/auth/login/loginNpbu.web", {"JSESSIONID=cookie-sid-8"}, ""},
       {200, "", {}, "<script>\n\tvar u = \"/npbs/xui/manage.html?SESSIONCHECK!quoted-sid-8\";\n"},
       {},
       "quoted-sid-8",
       1,
       0},
      {"cookie id stops after the first follow-up",
       {302, "/npbs/auth/login/loginNpbu.web", {"JSESSIONID=cookie-sid-3"}, ""},
       {200, "", {}, "<html/>"},
       {200, "", {}, "SESSIONCHECK!never-sid"},
       "cookie-sid-3",
       1,
       0},
      {"no id anywhere",
       {302, "/npbs/auth/login/loginNpbu.web", {}, ""},
       {404, "", {}, ""},
       {500, "", {}, ""},
       "",
       1,
       1},
      {"/npbs/r/a/ takes the cookie without follow-ups",
       {302, "/npbs/r/a/main.web", {"WMONID=w1; Path=/", "JSESSIONID=cookie-sid-5; Path=/"}, ""},
       {},
       {},
       "cookie-sid-5",
       0,
       0},
      {"/npbs/r/a/ without a cookie", {302, "/npbs/r/a/", {}, ""}, {}, {}, "", 0, 0},
      {"cookie name is case-sensitive",
       {302, "/npbs/r/a/", {"jsessionid=lower-sid-7; Path=/"}, ""},
       {},
       {},
       "",
       0,
       0},
  };
  // Each case gets a fresh client and zeroed follow-up counters. The login counter is never reset
  // or checked here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto* s :
         {"cookie-sid-1", "marker-sid-1", "body-sid-2", "cookie-sid-3", "cookie-sid-5",
          "lower-sid-7", "never-sid", "cookie-sid-8", "quoted-sid-8"}) {
      keepSecret(s);
    }
    login_answer_ = c.login;
    npbu_answer_ = c.npbu;
    manage_answer_ = c.manage;
    npbu_.hits = 0;
    manage_.hits = 0;
    AuthClient& auth = client();
    auto r = auth.Login(Deadline::after(30s), "12345678901");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(auth.GetSessionID(), c.session);
    EXPECT_EQ(npbu_.hits.load(), c.npbu_hits);
    EXPECT_EQ(manage_.hits.load(), c.manage_hits);
  }
  // Checked on the last case that reached `manage.html`: the follow-up requests carry the same
  // User-Agent and Referer as the login post.
  const std::string base = server_.base();
  EXPECT_EQ(manage_.request.get_header_value("User-Agent"), kUserAgent);
  EXPECT_EQ(manage_.request.get_header_value("Referer"),
            base + "/npbs/auth/login/loginForm.web?menuId=npe0000002160&rtnUrl=");
}

// The id starts after the first SESSIONCHECK! and runs until any of & " ' < > ; # ?, a blank, tab,
// line end, control byte or DEL. Dots, dashes, underscores, tildes and percent escapes stay in. No
// marker gives nullopt, while a marker followed at once by '&' gives an empty id.
TEST(SessionIdAfterMarker, EndsWhereAUrlCannotGoOn) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"no marker", "manage.html?SESSION=abc", std::nullopt},
      {"to the end", "SESSIONCHECK!abc.1-x_Y~z", "abc.1-x_Y~z"},
      {"query separator", "/npbs/xui/manage.html?SESSIONCHECK!abc&menuId=1", "abc"},
      {"double quote", "var u = \"manage.html?SESSIONCHECK!abc\";", "abc"},
      {"single quote", "location.replace('manage.html?SESSIONCHECK!abc');", "abc"},
      {"tag", "<a>SESSIONCHECK!abc</a>", "abc"},
      {"attribute end", "<a href=manage.html?SESSIONCHECK!abc>", "abc"},
      {"path parameter", "SESSIONCHECK!abc;jsessionid=x", "abc"},
      {"fragment", "SESSIONCHECK!abc#top", "abc"},
      {"second query", "SESSIONCHECK!abc?x=1", "abc"},
      {"blank", "SESSIONCHECK!abc def", "abc"},
      {"tab", "SESSIONCHECK!abc\tdef", "abc"},
      {"line end", "SESSIONCHECK!abc\r\nSet-Cookie: x", "abc"},
      {"control byte", std::string("SESSIONCHECK!abc") + '\x01' + "def", "abc"},
      {"delete", "SESSIONCHECK!abc\x7F", "abc"},
      {"empty id", "SESSIONCHECK!&a=1", ""},
      {"first marker counts", "SESSIONCHECK!one\" SESSIONCHECK!two", "one"},
      {"percent escapes stay", "SESSIONCHECK!a%2Bb.node1&x", "a%2Bb.node1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sessionIdAfterMarker(c.text), c.id);
  }
}

// Each cookie comes with its own attributes; only the value before the first ';' is handed out,
// whatever its Path.
TEST_F(LoginTest, CookieValuesForTheDriver) {
  keepSecret("cc-value-1");
  keepSecret("wm-value-1");
  login_answer_ = {302,
                   "/npbs/r/a/",
                   {"ccsession=cc-value-1; Path=/", "WMONID=wm-value-1; Path=/",
                    "JSESSIONID=jsid-9; Path=/npbs"},
                   ""};
  keepSecret("jsid-9");
  AuthClient& auth = client();
  ASSERT_TRUE(auth.Login(Deadline::after(30s), "1"));
  EXPECT_EQ(auth.GetCcsession(), "cc-value-1");
  EXPECT_EQ(auth.GetWmonid(), "wm-value-1");
}

TEST_F(LoginTest, OtherAnswersAreLoginErrors) {
  const std::string kMaintenance =
      "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<title>시스템 점검 중입니다</title>\n</head>\n"
      "<body><p>점검 시간: 02:00 ~ 06:00</p></body>\n</html>\n";
  std::string alert_page =
      "<html>\n  <script>alert('인증서 확인 실패');</script>  \n"
      "<p>error code 7</p>\n<p>nothing here</p>\n"
      "<script>alert(&quot;&#xC554;&#54840; &amp;lt;&quot;);&#32;</script>\n";
  // The filler brings the page to 499 bytes before a three-byte character, so the 500-byte `Body`
  // cut below ends in the middle of that character. `Body` is cut by bytes, not characters.
  alert_page += std::string(500 - alert_page.size() - 1, 'x') + "한";  // 500 falls inside "한"
  struct Case {
    const char* what;
    Answer login;
    const char* text;
    int status;
    std::string location;
    std::string body;
    bool passing;  // -retry logs in again
  };
  // Among the portal's own answers, only 500, 503 and a 200 that is not a login result may pass.
  // 404, a 302 without or with a foreign Location, and the alert page may not. A 200 that is not a
  // login result adds the page title to the text when it has one, or says the answer was empty.
  const Case cases[] = {
      {"302 without Location",
       {302, "", {"JSESSIONID=x-sid"}, ""},
       "로그인 실패: 예상 상태코드 302, 실제 302",
       302,
       "",
       "",
       false},
      {"302 elsewhere",
       {302, "/npbs/auth/login/loginForm.web?err=1", {}, ""},
       "로그인 실패: 예상치 못한 리다이렉트 위치 - /npbs/auth/login/loginForm.web?err=1",
       302,
       "/npbs/auth/login/loginForm.web?err=1",
       "",
       false},
      {"200 alert page",
       {200, "", {}, alert_page},
       "로그인 실패: 예상 상태코드 302, 실제 200",
       200,
       "",
       alert_page.substr(0, 500),
       false},
      // Not the portal's refusal: a gateway's page in a maintenance window.
      {"200 maintenance page",
       {200, "", {}, kMaintenance},
       "로그인 실패: 예상 상태코드 302, 실제 200: 로그인 결과가 아닌 페이지, 제목 \"시스템 점검 "
       "중입니다\"",
       200,
       "",
       kMaintenance,
       true},
      {"200 page without a title",
       {200, "", {}, "<html><body>잠시 후 이용</body></html>"},
       "로그인 실패: 예상 상태코드 302, 실제 200: 로그인 결과가 아닌 페이지",
       200,
       "",
       "<html><body>잠시 후 이용</body></html>",
       true},
      {"200 without a body",
       {200, "", {}, ""},
       "로그인 실패: 예상 상태코드 302, 실제 200: 빈 응답",
       200,
       "",
       "",
       true},
      {"500 page",
       {500, "", {}, "<html>500</html>"},
       "로그인 실패: 예상 상태코드 302, 실제 500",
       500,
       "",
       "<html>500</html>",
       true},
      {"503 page",
       {503, "", {}, ""},
       "로그인 실패: 예상 상태코드 302, 실제 503",
       503,
       "",
       "",
       true},
      {"404 page",
       {404, "", {}, ""},
       "로그인 실패: 예상 상태코드 302, 실제 404",
       404,
       "",
       "",
       false},
  };
  keepSecret("x-sid");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    login_answer_ = c.login;
    auto r = client().Login(Deadline::after(30s), "1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    const auto* e = r.error().as<LoginError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->StatusCode, c.status);
    EXPECT_EQ(e->Location, c.location);
    EXPECT_EQ(e->Body, c.body);
    EXPECT_EQ(isPassingFault(r.error()), c.passing);
    // A failed login leaves no session id, even when a JSESSIONID cookie came with the answer.
    EXPECT_EQ(client_->GetSessionID(), "");
  }
  // No failure reaches the follow-up page. From the alert page, only the script and error lines
  // are logged, each behind the error prefix; plain lines such as "nothing here" are left out.
  EXPECT_EQ(npbu_.hits.load(), 0);
  const std::string log = logText();
  EXPECT_NE(log.find(" 에러: <script>alert('인증서 확인 실패');</script>\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(" 에러: <p>error code 7</p>\n"), std::string::npos) << log;
  // the alert lines go through the same one-pass decoder as the answers
  EXPECT_NE(log.find(" 에러: <script>alert(\"암호 &lt;\"); </script>\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("nothing here"), std::string::npos) << log;
}

// Without a configured certificate the VID is sealed for the one the portal
// shows in the handshake: its certificate id names the TLS leaf's issuer.
TEST_F(LoginTest, WithoutConfiguredCertificateTheHandshakesIsUsed) {
  ::unsetenv("CORVANE_PORTAL_CERT");
  // Without `CORVANE_PORTAL_CERT`, the VID field's bytes name the test TLS leaf's issuer and not
  // the configured certificate's issuer.
  login_answer_ = {302, "/npbs/r/a/main.web", {}, ""};
  ASSERT_TRUE(client().Login(Deadline::after(30s), "1"));
  auto fields = splitForm(login_.request.body);
  ASSERT_EQ(fields.size(), 10u);
  const std::vector<std::uint8_t> vid = fromHex(fields[1].second);
  const std::string vid_bytes(vid.begin(), vid.end());
  EXPECT_NE(vid_bytes.find("corvane tests"), std::string::npos);  // the TLS leaf's issuer
  EXPECT_EQ(vid_bytes.find("AccreditedCA"), std::string::npos);   // not portal.der's

  // The handshake certificate is named by subject and expiry before the success line, and no PEM
  // text appears in the log.
  const std::string log = logText();
  const auto at = log.find("🔐 포털 서버 인증서 (TLS 연결): CN=127.0.0.1,O=corvane tests (만료 ");
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_LT(at, log.find("✅ 로그인 성공!"));
  EXPECT_EQ(log.find("BEGIN"), std::string::npos);
}

TEST_F(LoginTest, ConfiguredCertificateIsNamedInTheLog) {
  login_answer_ = {302, "/npbs/r/a/main.web", {}, ""};
  ASSERT_TRUE(client().Login(Deadline::after(30s), "1"));
  // A configured certificate is logged with its variable name, path, subject and expiry date.
  EXPECT_NE(logText().find("🔐 포털 서버 인증서 (CORVANE_PORTAL_CERT " + kNpki +
                           "/server/portal.der): CN=portal.corvane.test,OU=portal,O=corvane "
                           "test,C=KR (만료 2046-12-11)\n"),
            std::string::npos)
      << logText();
}

TEST_F(LoginTest, DeadlineAndSetupFailures) {
  AuthClient& auth = client();

  // A deadline that has already passed fails before anything is logged.
  auto canceled = auth.Login(Deadline::after(0s), "1");
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().text(), "context canceled: context deadline exceeded");
  EXPECT_EQ(logText().find("로그인 시도"), std::string::npos);

  ::setenv("CORVANE_PORTAL_CERT", (kNpki + "/no-such-portal.der").c_str(), 1);
  // Pointing the variable at a missing file fails while the VID message is built, before any login
  // post reaches the server. It is not marked as a fault that may pass.
  auto no_cert = auth.Login(Deadline::after(30s), "1");
  ASSERT_FALSE(no_cert);
  EXPECT_TRUE(no_cert.error().text().starts_with("VID 메시지 생성 실패: "))
      << no_cert.error().text();
  // a certificate configured for the installation and missing: no fault that passes
  EXPECT_FALSE(isPassingFault(no_cert.error()));
  EXPECT_EQ(login_.hits.load(), 0);
  ::setenv("CORVANE_PORTAL_CERT", (kNpki + "/server/portal.der").c_str(), 1);

  // The portal holds its answer past the deadline; signing comes well within it.
  hold_login_ = true;
  // `hold_login_` stays set afterwards, and TearDown opens the gate so the waiting handler can
  // finish. The timeout error keeps `DeadlineExceeded` in its chain.
  auto slow = auth.Login(Deadline(Deadline::Clock::now() + 1500ms), "1");
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().text().starts_with("로그인 요청 timeout: ")) << slow.error().text();
  EXPECT_NE(slow.error().find<DeadlineExceeded>(), nullptr);

  ::setenv("CORVANE_PORTAL_URL", "https://127.0.0.1:1", 1);
  // Port 1 on the loopback address refuses the connection, so the request itself fails and the
  // held handler is never reached.
  auto refused = auth.Login(Deadline::after(30s), "1");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("로그인 요청 실패: ")) << refused.error().text();
}

// What -retry makes again: a login that met a fault that may pass. The
// portal's own answers are judged above; a deadline is never a reason.
TEST_F(LoginTest, FaultsThatMayPassAreMarked) {
  // `ResettingListener` accepts connections and resets them, which gives a failure in the middle
  // of a connection rather than a refusal.
  test::ResettingListener resetting;
  struct Case {
    const char* what;
    std::string base;  // empty: the test portal
    bool configured_cert;
    bool cut;
    const char* starts;
    bool passing;
  };
  // Each row gives the portal address, whether a certificate is configured, whether the answer is
  // cut off, the expected text prefix, and whether a `TransientFault` must be found. Connection
  // failures, a cut answer and a failed certificate fetch from the handshake all may pass, and
  // none is a `LoginError`.
  const Case cases[] = {
      {"refused connection", fmt::format("https://127.0.0.1:{}", test::unusedPort()), true, false,
       "로그인 요청 실패: ", true},
      {"reset connection", resetting.base(), true, false, "로그인 요청 실패: ", true},
      {"answer cut off", "", true, true, "로그인 응답 읽기 실패: ", true},
      {"portal certificate not fetched from the handshake", resetting.base(), false, false,
       "VID 메시지 생성 실패: 포털 서버 인증서 받기 실패: ", true},
  };
  AuthClient& auth = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv("CORVANE_PORTAL_URL", (c.base.empty() ? server_.base() : c.base).c_str(), 1);
    if (c.configured_cert) {
      ::setenv("CORVANE_PORTAL_CERT", (kNpki + "/server/portal.der").c_str(), 1);
    } else {
      ::unsetenv("CORVANE_PORTAL_CERT");
    }
    // Only the cut case reaches the local portal; the other rows fail before any answer is read.
    login_answer_ = {200, "", {}, "", c.cut};
    auto r = auth.Login(Deadline::after(30s), "1");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.starts)) << r.error().text();
    EXPECT_EQ(r.error().find<TransientFault>() != nullptr, c.passing) << r.error().text();
    EXPECT_EQ(r.error().find<LoginError>(), nullptr);
  }
  // A redirect says all in its headers: one cut off after them still logs in.
  ::setenv("CORVANE_PORTAL_URL", server_.base().c_str(), 1);
  ::setenv("CORVANE_PORTAL_CERT", (kNpki + "/server/portal.der").c_str(), 1);
  // The redirect's Location and cookie arrive in the headers, so cutting off the body afterwards
  // still gives a successful login.
  login_answer_ = {302, "/npbs/r/a/main.web", {"JSESSIONID=cut-sid"}, "", true};
  keepSecret("cut-sid");
  auto cut_redirect = auth.Login(Deadline::after(30s), "1");
  EXPECT_TRUE(cut_redirect) << cut_redirect.error().text();
}

TEST_F(LoginTest, CredentialsLoadUnderBothSchemes) {
  login_answer_ = {302, "/npbs/r/a/", {}, ""};
  // Both credential schemes must load and sign a login that the portal accepts.
  for (const char* scheme : {"pbes2", "legacy"}) {
    SCOPED_TRACE(scheme);
    ASSERT_TRUE(client(scheme).Login(Deadline::after(30s), "1"));
  }
  auto wrong = AuthClient::New(kNpki + "/pbes2", "wrong-password-1");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().text().starts_with("인증서 로드 실패: ")) << wrong.error().text();
  // A wrong password fails at load time, and its text never appears in the error message.
  EXPECT_EQ(wrong.error().text().find("wrong-password-1"), std::string::npos);
  keepSecret("wrong-password-1");

  // A missing credential directory gives the same load-failure prefix.
  auto missing = AuthClient::New(kNpki + "/no-such-dir", kPassword);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("인증서 로드 실패: ")) << missing.error().text();
}

}  // namespace
}  // namespace corvane::npbs
