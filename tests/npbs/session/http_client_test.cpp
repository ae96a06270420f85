/*
 * Exercises HttpClient against a local TLS test server: each test registers httplib routes on a
 * fresh TlsServer, starts it, sends through the fixture's client and then checks the response, the
 * typed error (its stage, cause and partial answer) and counters such as handler hits and
 * connectionsOpened. The fixture creates the client in SetUp and the server only when a test asks
 * for one. Members are declared gate, server, client, so the client is destroyed first, then the
 * server, then the gate. Cookies are checked both on the wire and through cookieValue, and
 * certificates through peerCertificate.
 */
#include "npbs/http.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>

#include "tls_server.h"

namespace corvane::npbs {
namespace {

using namespace std::chrono_literals;
using test::Gate;
using test::SessionTest;
using test::TlsServer;

// Window bits 15 + 16 make zlib write a gzip header and trailer instead of a zlib one. The whole
// input goes through a single deflate call with Z_FINISH, so the output buffer is sized by
// deflateBound plus slack for that call to reach Z_STREAM_END. It is then trimmed to total_out.
std::string gzipped(std::string_view plain) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out(deflateBound(&zs, plain.size()) + 32, '\0');
  // zlib's next_in is not const, while deflate only reads the input, so the const_cast is needed
  // just to satisfy the type.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Each test gets a new client, so its cookie jar, kept-alive connection and connection counter
// start empty.
class HttpClientTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    auto made = HttpClient::create();
    // On failure the test stops here, with the creation error's text in the message.
    ASSERT_TRUE(made) << made.error().text();
    client_ = std::move(*made);
  }

  // The server outlives the client: a client that closes its kept-alive
  // connection first lets the server stop at once.
  TlsServer& server(const testing::TlsMaterial& tls = test::tlsMaterial()) {
    // Each call replaces the previous server. The default material is the one the client trusts;
    // the "unrelated CA" material is the one it must refuse.
    server_ = std::make_unique<TlsServer>(tls);
    return *server_;
  }

  // A bare GET with no headers and no body. The default 30 s deadline is far longer than any local
  // answer takes.
  std::expected<HttpResponse, HttpError> get(const std::string& url,
                                             Deadline deadline = Deadline::after(30s)) {
    return client_->send(HttpRequest{"GET", url, {}, {}}, deadline);
  }

  Gate gate_;  // outlives the server: a released handler may still be leaving it
  std::unique_ptr<TlsServer> server_;
  std::unique_ptr<HttpClient> client_;
};

// A 302 must come back to the caller as it is, not be followed, and both of its Set-Cookie headers
// must still reach the jar for later requests.
TEST_F(HttpClientTest, RedirectIsReturnedAndItsCookiesAreSentBack) {
  keepSecret("jsess-302-value");
  keepSecret("wmonid-302-value");
  std::atomic<int> followed{0};
  std::string cookie_seen;
  TlsServer& server = this->server();
  server.routes().Post("/login", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/followed");
    res.set_header("Set-Cookie", "JSESSIONID=jsess-302-value; Path=/; Secure; HttpOnly");
    res.set_header("Set-Cookie", "WMONID=wmonid-302-value; Path=/");
  });
  server.routes().Get("/followed",
                      [&](const httplib::Request&, httplib::Response&) { ++followed; });
  server.routes().Get("/next", [&](const httplib::Request& req, httplib::Response& res) {
    cookie_seen = req.get_header_value("Cookie");
    res.set_content("ok", "text/plain");
  });
  server.start();

  auto first =
      client_->send(HttpRequest{"POST", server.base() + "/login", {}, "a=1"}, Deadline::after(30s));
  ASSERT_TRUE(first) << first.error().cause.text();
  EXPECT_EQ(first->status, 302);
  // statusText carries the code together with its reason phrase, not the code alone.
  EXPECT_EQ(first->statusText, "302 Found");
  // The header was set as "Location" and is looked up as "location", so header() has to match
  // names regardless of case.
  EXPECT_EQ(first->header("location"), "/followed");
  EXPECT_EQ(first->headerValues("Set-Cookie").size(), 2u);

  auto second = get(server.base() + "/next");
  ASSERT_TRUE(second) << second.error().cause.text();
  EXPECT_EQ(second->statusText, "200 OK");
  EXPECT_EQ(second->body, "ok");
  EXPECT_NE(cookie_seen.find("JSESSIONID=jsess-302-value"), std::string::npos);
  EXPECT_NE(cookie_seen.find("WMONID=wmonid-302-value"), std::string::npos);
  // The /followed handler never ran, which shows the client did not follow the redirect on its
  // own.
  EXPECT_EQ(followed.load(), 0);
}

// The body mixes multi-byte UTF-8 with 2000 repeated bytes, so the compressed form really differs
// from the plain one and the decoded bytes must come back exactly.
TEST_F(HttpClientTest, GzipAnswerIsDecoded) {
  const std::string plain = "<Root>요양기관 " + std::string(2000, 'x') + "</Root>";
  std::string accept_encoding;
  TlsServer& server = this->server();
  server.routes().Get("/gz", [&](const httplib::Request& req, httplib::Response& res) {
    accept_encoding = req.get_header_value("Accept-Encoding");
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzipped(plain), "application/octet-stream");
  });
  server.start();

  auto r = get(server.base() + "/gz");
  ASSERT_TRUE(r) << r.error().cause.text();
  // The client must advertise gzip and nothing else.
  EXPECT_EQ(accept_encoding, "gzip");
  EXPECT_EQ(r->body, plain);
}

// Two requests to the same host must share one kept-alive connection.
TEST_F(HttpClientTest, OneConnectionServesSuccessiveRequests) {
  TlsServer& server = this->server();
  server.routes().Get("/a", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("a", "text/plain");
  });
  server.start();

  ASSERT_TRUE(get(server.base() + "/a"));
  // The second under a deadline as far away as the clock goes.
  ASSERT_TRUE(get(server.base() + "/a", Deadline(Deadline::Clock::time_point::max())));
  // Only one connection was opened, so the second request reused the first one even under the
  // extreme deadline.
  EXPECT_EQ(client_->connectionsOpened(), 1);
}

// If the deadline has already passed, the request fails at the Send stage before any connection is
// made.
TEST_F(HttpClientTest, PassedDeadlineSendsNothing) {
  std::atomic<int> hits{0};
  TlsServer& server = this->server();
  server.routes().Get("/a", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  server.start();

  auto r = get(server.base() + "/a", Deadline::after(0s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, HttpStage::Send);
  EXPECT_NE(r.error().cause.find<DeadlineExceeded>(), nullptr);
  // The cause text is exactly the deadline message, with no prefix added.
  EXPECT_EQ(r.error().cause.text(), "context deadline exceeded");
  EXPECT_EQ(hits.load(), 0);
  EXPECT_EQ(client_->connectionsOpened(), 0);
}

// The handler blocks on the gate, so the answer can only end through the 300 ms deadline.
TEST_F(HttpClientTest, SlowAnswerEndsAtTheDeadline) {
  TlsServer& server = this->server();
  server.routes().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    gate_.wait();
    res.set_content("late", "text/plain");
  });
  server.start();

  auto r = get(server.base() + "/slow", Deadline(Deadline::Clock::now() + 300ms));
  // The gate is opened only after get has returned, which lets the blocked handler finish before
  // the server is torn down.
  gate_.open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, HttpStage::Send);
  EXPECT_NE(r.error().cause.find<DeadlineExceeded>(), nullptr);
  // Here the deadline message comes at the end of a longer cause text rather than standing alone,
  // unlike the case of a deadline that passed before sending.
  EXPECT_TRUE(r.error().cause.text().ends_with(": context deadline exceeded"))
      << r.error().cause.text();
}

// A server whose certificate chains to a CA the client does not trust must be refused during the
// handshake. That refusal is not a deadline, and no handler runs.
TEST_F(HttpClientTest, UntrustedServerCertificateIsRefused) {
  std::atomic<int> hits{0};
  TlsServer& server = this->server(test::tlsMaterial("unrelated CA"));
  server.routes().Get("/a", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  server.start();

  auto r = get(server.base() + "/a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, HttpStage::Send);
  EXPECT_EQ(r.error().cause.find<DeadlineExceeded>(), nullptr);
  EXPECT_NE(r.error().cause.text().find("certificate"), std::string::npos)
      << r.error().cause.text();
  EXPECT_EQ(hits.load(), 0);
}

// The probe behind a login without a configured portal certificate: one
// verified handshake, no request.
TEST_F(HttpClientTest, PeerCertificateIsTheVerifiedLeafAndSendsNoRequest) {
  std::atomic<int> hits{0};
  TlsServer& server = this->server();
  server.routes().Get("/", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  server.start();

  // peerCertificate connects and verifies but sends no HTTP request, so the "/" handler must stay
  // untouched.
  auto der = client_->peerCertificate(server.base() + "/", Deadline::after(30s));
  ASSERT_TRUE(der) << der.error().text();
  const std::string& pem = test::tlsMaterial().serverCertPem;
  // The expected leaf is the server's PEM certificate, parsed with OpenSSL and re-encoded to DER,
  // so the two byte strings can be compared directly.
  ossl::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  ossl::X509Ptr leaf(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(leaf);
  auto want = ossl::toDer(i2d_X509, static_cast<const X509*>(leaf.get()));
  ASSERT_TRUE(want);
  EXPECT_EQ(*der, *want);
  EXPECT_EQ(hits.load(), 0);
  // The handshake alone counts as one opened connection.
  EXPECT_EQ(client_->connectionsOpened(), 1);
}

// There are three refusals: an untrusted chain, a non-TLS URL, and a deadline that has already
// passed.
TEST_F(HttpClientTest, PeerCertificateOnlyAfterVerification) {
  TlsServer& server = this->server(test::tlsMaterial("unrelated CA"));
  server.start();
  auto untrusted = client_->peerCertificate(server.base() + "/", Deadline::after(30s));
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().text().find("certificate"), std::string::npos)
      << untrusted.error().text();

  auto plain = client_->peerCertificate("http://127.0.0.1:1/", Deadline::after(30s));
  ASSERT_FALSE(plain);
  // The error names the address as not TLS, whatever might be listening on port 1.
  EXPECT_EQ(plain.error().text(), "TLS 주소가 아님: http://127.0.0.1:1/");

  auto late = client_->peerCertificate(server.base() + "/", Deadline::after(0s));
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().find<DeadlineExceeded>(), nullptr);
}

// The provider promises 100 bytes but writes only 7. On its next call it returns false, which ends
// the answer short of its declared length.
TEST_F(HttpClientTest, BodyCutShortIsAReadFailureWithWhatArrived) {
  TlsServer& server = this->server();
  server.routes().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write("partial", 7);
      return true;
    });
  });
  server.start();

  auto r = get(server.base() + "/cut");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, HttpStage::Read);
  // The partial response keeps the status and the bytes that did arrive, for the caller to
  // inspect.
  EXPECT_EQ(r.error().partial.status, 200);
  EXPECT_EQ(r.error().partial.body, "partial");
}

// Each case must fail at the Build stage: a bracket that is never closed in the host, a CR LF that
// would inject a header, and a method the client does not accept. None of them may reach the
// server.
TEST_F(HttpClientTest, RequestsThatCannotBeBuiltNeverLeave) {
  std::atomic<int> hits{0};
  TlsServer& server = this->server();
  server.routes().Get("/a", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  server.start();

  struct Case {
    const char* what;
    HttpRequest request;
  };
  const Case cases[] = {
      {"malformed url", {"GET", "https://[127.0.0.1/a", {}, {}}},
      {"line feed in a header value",
       {"GET", server.base() + "/a", {{"Referer", "x\r\nX-Injected: 1"}}, {}}},
      {"unknown method", {"PUT", server.base() + "/a", {}, {}}},
  };
  for (const auto& c : cases) {
    auto r = client_->send(c.request, Deadline::after(30s));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().stage, HttpStage::Build) << c.what;
  }
  EXPECT_EQ(hits.load(), 0);
}

// One response sets cookies with different paths, a Secure flag and Max-Age=0. cookieValue is then
// queried without sending anything, case by case.
TEST_F(HttpClientTest, CookieValueFollowsDomainPathAndSecureRules) {
  TlsServer& server = this->server();
  server.routes().Get("/npbs/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "ccsession=root-value; Path=/");
    res.set_header("Set-Cookie", "deep=deep-value; Path=/npbs/xui");
    res.set_header("Set-Cookie", "twice=at-root; Path=/");
    res.set_header("Set-Cookie", "twice=at-npbs; Path=/npbs");
    res.set_header("Set-Cookie", "sec=secure-value; Path=/; Secure");
    res.set_header("Set-Cookie", "gone=old; Path=/; Max-Age=0");
  });
  server.start();
  ASSERT_TRUE(get(server.base() + "/npbs/set"));

  const std::string https = server.base();
  // This is the same host and port with the plain http scheme. It is used only for the lookup, and
  // no request goes there.
  const std::string http = "http://127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string url;
    const char* name;
    const char* want;
  };
  // The cases show the following rules. Names are case-sensitive. A path matches only at a segment
  // boundary, so /npbs/xuix misses /npbs/xui. With two cookies named twice, the one with the
  // longer matching path wins under /npbs. A Secure cookie is not returned for http. localhost is
  // a different host from 127.0.0.1. Max-Age=0 removes the cookie. A string that is not a URL
  // yields an empty value.
  const Case cases[] = {
      {https + "/", "ccsession", "root-value"},
      {https, "ccsession", "root-value"},
      {https + "/", "CCSESSION", ""},
      {https + "/", "deep", ""},
      {https + "/npbs/xui", "deep", "deep-value"},
      {https + "/npbs/xui/manage.html", "deep", "deep-value"},
      {https + "/npbs/xuix", "deep", ""},
      {https + "/", "twice", "at-root"},
      {https + "/npbs/r", "twice", "at-npbs"},
      {https + "/", "sec", "secure-value"},
      {http + "/", "sec", ""},
      {"https://localhost:" + std::to_string(server.port()) + "/", "ccsession", ""},
      {https + "/", "gone", ""},
      {"not a url", "ccsession", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_->cookieValue(c.url, c.name), c.want) << c.url << " " << c.name;
  }
}

}  // namespace
}  // namespace corvane::npbs
