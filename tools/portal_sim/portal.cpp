/*
 * Simulates the portal's HTTP side: install registers on an httplib server the certificate login,
 * two landing pages, one POST route per distinct data-endpoint path, and the /__sim/ control
 * routes. A login or /__sim/session opens a session whose three random tokens go out as cookies.
 * Data requests find their session by the JSESSIONID cookie, are checked against the screen's
 * Endpoint description, and are answered with XML or SSV dataset documents built from the
 * endpoint's rows. A Faults snapshot, replaceable at run time, picks the requests that get delays,
 * drops, redirects, error pages or restyled answers. Faults, sessions, counters and stats are
 * shared between handlers and are read and written under mu_; statsJson reports them as JSON.
 */
#include "tools/portal_sim/portal.h"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "tools/portal_sim/ssv.h"

namespace corvane::portal_sim {
namespace {

using httplib::Request;
using httplib::Response;

// Content types of the XML dataset answers and of the HTML pages.
constexpr const char* kXml = "text/xml;charset=UTF-8";
constexpr const char* kHtml = "text/html;charset=UTF-8";
// Routes served besides the data endpoints. kSessionCheck is the marker put before a session id in
// the manage-page URL that page, to_login and checkDataRequest build and accept.
constexpr std::string_view kLoginPath = "/npbs/auth/login/byCert.web";
constexpr std::string_view kLoginNpbu = "/npbs/auth/login/loginNpbu.web";
constexpr std::string_view kManage = "/npbs/xui/manage.html";
constexpr std::string_view kSessionCheck = "SESSIONCHECK!";

// What the portal shows when a certificate login is refused: a page whose
// script pops up the reason and goes back.
constexpr std::string_view kLoginRefusedPage =
    "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"UTF-8\">\n"
    "<title>노인장기요양보험 요양기관 정보마당</title>\n</head>\n<body>\n"
    "<script type=\"text/javascript\">\n"
    "\talert(\"공동인증서 로그인에 실패하였습니다. 인증서 정보를 확인하여 주십시오.\");\n"
    "\thistory.back();\n</script>\n</body>\n</html>\n";

// The wait page the portal's traffic gate shows instead of an answer.
constexpr std::string_view kWaitPage =
    "<!DOCTYPE html>\n<html lang=\"ko\">\n<head><meta charset=\"UTF-8\"><title>접속대기</title>"
    "</head>\n<body>\n<p>접속대기시간이 초과되었습니다. 잠시 후 다시 이용하여 주십시오.</p>\n"
    "</body>\n</html>\n";

// Sent with status 500 for the ServerError login fault, the serverError data fault, and a row
// whose width differs from its dataset's column list.
constexpr std::string_view kServerErrorPage =
    "<!DOCTYPE html>\n<html>\n<head><title>500 Internal Server Error</title></head>\n<body>\n"
    "<h1>Internal Server Error</h1>\n<p>요청을 처리하는 중 오류가 발생하였습니다.</p>\n"
    "</body>\n</html>\n";

// What the gateway in front of the portal answers to every request while the
// portal is closed for maintenance, with status 200.
constexpr std::string_view kMaintenancePage =
    "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"UTF-8\">\n"
    "<title>시스템 점검 중입니다</title>\n</head>\n<body>\n<h1>시스템 점검 중입니다</h1>\n"
    "<p>보다 나은 서비스를 위하여 시스템 점검을 실시하고 있습니다. 점검 시간: 02:00 ~ "
    "06:00</p>\n</body>\n</html>\n";

// A dataset answer written in another style of the same XML.
std::string restyled(std::string doc, XmlStyle style) {
  // A style the switch does not name falls through to the final return and leaves the document
  // unchanged.
  switch (style) {
    case XmlStyle::Plain:
      return doc;
    case XmlStyle::SingleQuotes: {
      // Inside tags only: a value may hold a double quote of its own.
      bool in_tag = false;
      // The scan does not parse: any '<' opens a tag and any '>' closes one. For example, <Col
      // id="A">x"y</Col> becomes <Col id='A'>x"y</Col>, and the quote in the text is kept.
      for (char& c : doc) {
        if (c == '<') in_tag = true;
        if (c == '>') in_tag = false;
        if (in_tag && c == '"') c = '\'';
      }
      return doc;
    }
    case XmlStyle::Prolog: {
      // A leading space and a byte order mark, then 350 CRLF pairs, all before the document's own
      // first bytes.
      std::string out = " \xEF\xBB\xBF";
      for (int i = 0; i < 350; ++i) out += "\r\n";
      // The document must hold "<Root". Whatever comes before it, such as an XML declaration, is
      // kept ahead of the inserted block.
      const std::size_t root = doc.find("<Root");
      out += doc.substr(0, root);
      // Inserts a comment, a stylesheet processing instruction and a DOCTYPE just before the root
      // element. The DOCTYPE's internal subset has an entity value holding '>' and a comment
      // holding "] >".
      out +=
          "<!-- answered by the dataset service -->\n"
          "<?xml-stylesheet type=\"text/xsl\" href=\"dataset.xsl\"?>\n"
          "<!DOCTYPE Root [\n  <!ENTITY note \"a > b\">\n  <!-- ] > -->\n]>\n";
      out += doc.substr(root);
      return out;
    }
  }
  return doc;
}

// Returns 2*bytes hex digits, two per random byte. For example, bytes=8 gives 16 characters. The
// process aborts if OpenSSL cannot supply random bytes.
std::string randomToken(std::size_t bytes, bool upper) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) std::abort();
  std::string out;
  for (auto b : raw) out += upper ? fmt::format("{:02X}", b) : fmt::format("{:02x}", b);
  return out;
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// Window bits of 15+16 make zlib write a gzip header and trailer instead of a zlib one.
std::string gzipped(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    std::abort();
  }
  // deflateBound gives the worst-case compressed size. That lets a single deflate call with
  // Z_FINISH finish the stream, and any other result aborts. The buffer is then cut to the bytes
  // actually written.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Looks through every Cookie header, splitting on ';' and skipping leading spaces. The first pair
// whose name matches exactly and is followed by '=' wins. For "a=1; JSESSIONID=XY" it returns
// "XY", and a pair named "JSESSIONIDX" does not match. It returns empty when the name is absent or
// its value is empty.
std::string cookie(const Request& req, std::string_view name) {
  for (auto [it, end] = req.headers.equal_range("Cookie"); it != end; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view pair = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
        return std::string(pair.substr(name.size() + 1));
      }
    }
  }
  return {};
}

// Where the client says it comes from must be where it talks to.
bool fromPortalOrigin(const Request& req) {
  return req.get_header_value("Origin") == "https://" + req.get_header_value("Host");
}

// The datasets a family sends, in order, and the user-info values the portal
// checks against the screen.
Result<void> checkFamily(const Endpoint& ep, const RequestDocument& doc) {
  // Condition-family requests carry only ds_cond. Every other family sends gds_userInfo first,
  // then ds_cond.
  std::vector<std::string> expected;
  if (ep.family != Family::Condition) expected.push_back("gds_userInfo");
  expected.push_back("ds_cond");
  if (doc.order != expected) {
    return fail("the datasets are not those of the screen's request family, in its order");
  }
  const bool session_params = ep.family == Family::Session;
  // All five session parameters must be present for the Session family and all absent for the
  // others. One stray or missing name refuses the document.
  for (const char* name : {"JSESSIONID", "ccsession", "WMONID", "ahnlabFlag", "NetFunnel_ID"}) {
    if (doc.parameters.contains(name) != session_params) {
      return failf("parameter {} {}", name, session_params ? "is missing" : "is not expected");
    }
  }
  // The Condition family stops here. The user-info checks below can use at() safely because the
  // order check above already required gds_userInfo.
  if (session_params && doc.parameters.at("ahnlabFlag") != "Y") return fail("ahnlabFlag is not Y");
  if (ep.family == Family::Condition) return {};
  const std::string pgm = doc.value("gds_userInfo", "PGM_ID");
  if (pgm != ep.screenId) return failf("gds_userInfo PGM_ID '{}' is not {}", pgm, ep.screenId);
  if (doc.value("gds_userInfo", "ADMIN_PTTN_CD") != "B01" ||
      doc.value("gds_userInfo", "BTN_PROC_TYPE") != "R") {
    return fail("gds_userInfo ADMIN_PTTN_CD/BTN_PROC_TYPE are not B01/R");
  }
  const std::size_t columns = doc.declared.at("gds_userInfo").size();
  // The Session family must declare 43 user-info columns and the other families 4.
  if (columns != (ep.family == Family::Session ? 43u : 4u)) {
    return failf("gds_userInfo declares {} columns", columns);
  }
  if (ep.family == Family::Session &&
      doc.value("gds_userInfo", "TODAY") != yyyymmdd(localToday())) {
    return fail("gds_userInfo TODAY is not today");
  }
  return {};
}

// The answer of a screen that no longer has the columns `dropped`: gone from
// every dataset's column list and from its rows. `kept` (one list per
// dataset) holds the shortened column lists the datasets then point to.
void dropColumns(std::vector<DatasetAnswer>& answer, const std::vector<std::string>& dropped,
                 std::vector<std::vector<std::string_view>>& kept) {
  // Each row must have exactly as many values as its column list, which data checks before calling
  // this. For columns [A,B,C] and dropped [B], keep is [true,false,true], kept[d] is [A,C], and
  // the row [1,2,3] becomes [1,3].
  for (std::size_t d = 0; d < answer.size(); ++d) {
    DatasetAnswer& ds = answer[d];
    std::vector<bool> keep;
    for (std::string_view column : *ds.columns) {
      keep.push_back(std::find(dropped.begin(), dropped.end(), column) == dropped.end());
      // kept holds views into the dataset's original column list, so that list must outlive the
      // answer.
      if (keep.back()) kept[d].push_back(column);
    }
    for (Row& row : ds.rows) {
      Row shorter;
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (keep[i]) shorter.push_back(std::move(row[i]));
      }
      row = std::move(shorter);
    }
    // kept must have one list per dataset and outlive the answer, since every dataset now points
    // into it.
    ds.columns = &kept[d];
  }
}

// Two screens post to one path (the tag register and the tag applications);
// the portal tells them apart by the condition they declare. `first` is the
// table's first entry of the path.
const Endpoint& screenOf(const Endpoint& first, std::string_view body) {
  // Scans the whole endpoint table on every data request to collect the entries that share this
  // path.
  std::vector<const Endpoint*> same_path;
  for (const Endpoint& ep : endpoints()) {
    if (ep.path == first.path) same_path.push_back(&ep);
  }
  if (same_path.size() == 1) return first;
  // Only the XML request parser is tried. A body it cannot parse, or a ds_cond matching no entry's
  // condColumns exactly, falls back to the first entry.
  auto doc = parseRequest(body);
  if (!doc) return first;
  const auto& declared = doc->declared["ds_cond"];
  for (const Endpoint* ep : same_path) {
    if (std::equal(declared.begin(), declared.end(), ep->condColumns.begin(),
                   ep->condColumns.end())) {
      return *ep;
    }
  }
  return first;
}

}  // namespace

// Process-wide counter created on first call. statsJson reports it minus the value stored at the
// last reset.
std::atomic<long>& tlsHandshakes() {
  static std::atomic<long> count{0};
  return count;
}

// A copy of the startup faults is kept so that /__sim/reset can restore it.
Portal::Portal(LoginVerifier verifier, SyntheticInstitution institution, Faults startup_faults)
    : verifier_(std::move(verifier)),
      institution_(institution),
      startupFaults_(startup_faults),
      faults_(std::move(startup_faults)) {}

// Returns a copy, so each handler works from one snapshot even if /__sim/faults replaces the
// faults while it runs.
Faults Portal::faults() {
  std::lock_guard lock(mu_);
  return faults_;
}

// Wakes every thread inside pause. Once stopping_ is set, later pauses return at once.
void Portal::stop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  wake_.notify_all();
}

void Portal::pause(int ms) {
  std::unique_lock lock(mu_);
  // Sleeps for up to ms milliseconds, or until stop is called, releasing mu_ while waiting.
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void Portal::refuse(std::string why) {
  // Logged before taking mu_, so the stderr write does not hold up other handlers.
  std::fprintf(stderr, "portal-sim: refused: %s\n", why.c_str());
  std::lock_guard lock(mu_);
  ++stats_.refusals;
  stats_.lastRefusal = std::move(why);
}

void Portal::reply(const Request& req, Response& res, int status, std::string body,
                   const char* type, bool gzip) {
  // Compresses only when the caller allows gzip and the pre-routing handler found "gzip" in the
  // client's Accept-Encoding. That handler sets X-Sim-Accepts-Gzip itself and removes any value
  // the client sent.
  if (gzip && req.get_header_value("X-Sim-Accepts-Gzip") == "1") {
    body = gzipped(body);
    res.set_header("Content-Encoding", "gzip");
    std::lock_guard lock(mu_);
    ++stats_.gzipAnswers;
  }
  res.status = status;
  res.set_content(std::move(body), type);
}

Portal::Session Portal::openSession(const std::string& user_no) {
  // Tokens of 20, 16 and 8 random bytes give a 40-character uppercase JSESSIONID, a 32-character
  // lowercase ccsession and a 16-character uppercase WMONID.
  Session s{user_no, randomToken(20, true), randomToken(16, false), randomToken(8, true)};
  std::lock_guard lock(mu_);
  sessions_[s.jsessionid] = s;
  stats_.lastSession = s;
  // Every token ever issued is appended in issue order and cleared only by /__sim/reset.
  stats_.issued.insert(stats_.issued.end(), {s.jsessionid, s.ccsession, s.wmonid});
  return s;
}

// Returns a copy of the stored session. A missing cookie and an unknown id are reported as
// different errors.
Result<Portal::Session> Portal::sessionOf(const Request& req) {
  std::string id = cookie(req, "JSESSIONID");
  if (id.empty()) return fail("no JSESSIONID cookie");
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return fail("JSESSIONID names no session");
  return it->second;
}

void Portal::login(const Request& req, Response& res) {
  Faults f = faults();
  bool first_since_faults = false;
  {
    std::lock_guard lock(mu_);
    ++stats_.logins;
    // True only for the first login after /__sim/faults or /__sim/reset last zeroed the counter.
    // The three login faults below therefore hit one login each, and the next one is handled
    // normally.
    first_since_faults = ++loginsSinceFaults_ == 1;
  }
  // The delay applies to every login, not just the first, and comes before any fault answer.
  if (f.loginDelayMs > 0) pause(f.loginDelayMs);
  // A fault of the first login only: the one after it goes through.
  if (first_since_faults && f.loginFault == LoginFault::ServerError) {
    reply(req, res, 500, std::string(kServerErrorPage), kHtml, false);
    return;
  }
  if (first_since_faults && f.loginFault == LoginFault::Maintenance) {
    reply(req, res, 200, std::string(kMaintenancePage), kHtml, false);
    return;
  }
  if (first_since_faults && f.loginFault == LoginFault::Drop) {
    // The 1024 bytes promised in the headers never come, because the provider fails at once and
    // the connection ends.
    res.set_content_provider(1024, kHtml,
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }

  // Checks run in order and the first failure is the verdict: form content type, Origin, Referer,
  // form parse, then the verifier. Its value on success is the user number the session is opened
  // for.
  auto verdict = [&]() -> Result<std::string> {
    if (!req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
      return fail("the login form is not application/x-www-form-urlencoded");
    }
    if (!fromPortalOrigin(req)) return fail("Origin is not the portal");
    if (req.get_header_value("Referer").find("/npbs/auth/login/loginForm.web") ==
        std::string::npos) {
      return fail("Referer is not the login form");
    }
    auto form = parseForm(req.body);
    if (!form) return std::unexpected(form.error());
    return verifier_.verify(*form);
  }();
  if (!verdict) {
    std::string why = verdict.error().text();
    std::fprintf(stderr, "portal-sim: login refused: %s\n", why.c_str());
    std::lock_guard lock(mu_);
    stats_.lastLoginError = std::move(why);
  } else {
    std::lock_guard lock(mu_);
    ++stats_.loginsAccepted;
  }

  // With the Alert answer, even a verified login gets the refused page. It has already been
  // counted as accepted above.
  if (!verdict || f.login == LoginAnswer::Alert) {
    reply(req, res, 200, std::string(kLoginRefusedPage), kHtml, false);
    return;
  }
  // Elsewhere and NoLocation redirect without opening a session, and NoLocation sends no Location
  // header.
  switch (f.login) {
    case LoginAnswer::Elsewhere:
      res.status = 302;
      res.set_header("Location", "/npbs/auth/login/loginForm.web?menuId=npe0000002160&error=Y");
      return;
    case LoginAnswer::NoLocation:
      res.status = 302;
      return;
    default:
      break;
  }
  // The only path that opens a session. The three cookies carry the new tokens, and only
  // JSESSIONID is Secure and HttpOnly.
  Session s = openSession(*verdict);
  res.status = 302;
  res.set_header("Location", f.login == LoginAnswer::PortalPage ? "/npbs/r/a/201/main.web"
                                                                : std::string(kLoginNpbu));
  res.set_header("Set-Cookie", "JSESSIONID=" + s.jsessionid + "; Path=/; Secure; HttpOnly");
  res.set_header("Set-Cookie", "ccsession=" + s.ccsession + "; Path=/");
  res.set_header("Set-Cookie", "WMONID=" + s.wmonid + "; Path=/");
}

void Portal::page(const Request& req, Response& res, bool manage_page) {
  Faults f = faults();
  auto session = sessionOf(req);
  std::string marker;
  // For example, session id X gives "/npbs/xui/manage.html?SESSIONCHECK!X&menuId=npe0000002160".
  if (session) {
    marker = std::string(kManage) + "?" + std::string(kSessionCheck) + session->jsessionid +
             "&menuId=npe0000002160";
  }
  // The manage page reveals the marker for any session-check mode except None. The post-login page
  // reveals it only for Body, Location or Quoted. Without a session nothing is revealed.
  bool reveal = session && (manage_page ? f.sessionCheck != SessionCheck::None
                                        : f.sessionCheck == SessionCheck::Body ||
                                              f.sessionCheck == SessionCheck::Location ||
                                              f.sessionCheck == SessionCheck::Quoted);
  if (reveal && !manage_page && f.sessionCheck == SessionCheck::Quoted) {
    // Nothing but the closing quote ends the id here.
    marker = std::string(kManage) + "?" + std::string(kSessionCheck) + session->jsessionid;
  }
  // On the post-login page, Location mode sends the marker as a 302 target instead of a page.
  if (reveal && !manage_page && f.sessionCheck == SessionCheck::Location) {
    res.status = 302;
    res.set_header("Location", marker);
    return;
  }
  std::string body =
      "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"UTF-8\">\n"
      "<title>노인장기요양보험 요양기관 정보마당</title>\n</head>\n<body>\n";
  // A session with no reveal gets a page with an empty body. No session gets a login-required
  // notice.
  if (reveal) {
    body += "<script type=\"text/javascript\">\n\tvar npbsUrl = \"" + marker +
            "\";\n\tlocation.replace(npbsUrl);\n</script>\n";
  } else if (!session) {
    body += "<p>로그인이 필요합니다.</p>\n";
  }
  body += "</body>\n</html>\n";
  reply(req, res, 200, std::move(body), kHtml, f.gzip);
}

Result<RequestDocument> Portal::checkDataRequest(const Endpoint& ep, const Request& req,
                                                 const Session& session) const {
  // Checks run in order and the first failure is returned: headers and query first, then the
  // parsed document against the screen's family and condition columns, then any repeated session
  // tokens.
  if (!req.get_header_value("Content-Type").starts_with("text/xml")) {
    return fail("Content-Type is not text/xml");
  }
  if (req.get_param_value("_SCRN_ID") != ep.screenId) {
    return failf("_SCRN_ID '{}' is not {}", req.get_param_value("_SCRN_ID"), ep.screenId);
  }
  if (req.get_param_value("charset") != "UTF-8") return fail("charset is not UTF-8");
  if (req.get_header_value("X-Requested-With") != "XMLHttpRequest") {
    return fail("X-Requested-With is not XMLHttpRequest");
  }
  if (req.get_header_value("User-Agent").empty()) return fail("no User-Agent");
  if (!fromPortalOrigin(req)) return fail("Origin is not the portal");
  // The manage page, with or without the session id it was opened with.
  std::string manage = req.get_header_value("Origin") + std::string(kManage);
  std::string referer = req.get_header_value("Referer");
  // The Referer must be exactly Origin plus the manage path, either bare or with "?SESSIONCHECK!"
  // and this session's id. The "&menuId" suffix that page puts in its marker is not accepted.
  if (referer != manage &&
      referer != manage + "?" + std::string(kSessionCheck) + session.jsessionid) {
    return fail("Referer is not the manage page of this session");
  }
  // The endpoint's ssv flag decides which parser reads the body. Neither header nor body is used
  // to choose.
  auto doc = ep.ssv ? parseSsvRequest(req.body) : parseRequest(req.body);
  if (!doc) return std::unexpected(doc.error());
  if (auto ok = checkFamily(ep, *doc); !ok) return std::unexpected(ok.error());
  // An endpoint with no condColumns accepts any ds_cond declaration that checkFamily passed.
  if (!ep.condColumns.empty()) {
    const auto& declared = doc->declared["ds_cond"];
    if (!std::equal(declared.begin(), declared.end(), ep.condColumns.begin(),
                    ep.condColumns.end())) {
      return failf("ds_cond declares {} columns, not the screen's {}", declared.size(),
                   ep.condColumns.size());
    }
  }
  // Documents that repeat the session in their parameters must repeat this one.
  const std::pair<const char*, const std::string*> repeated[] = {
      {"JSESSIONID", &session.jsessionid},
      {"ccsession", &session.ccsession},
      {"WMONID", &session.wmonid}};
  // A token is checked only when the document carries it. checkFamily has already required all of
  // them for the Session family and forbidden them for the others.
  for (auto [name, value] : repeated) {
    auto it = doc->parameters.find(name);
    if (it != doc->parameters.end() && it->second != *value) {
      return failf("parameter {} is not this session's", name);
    }
  }
  return doc;
}

void Portal::data(const Endpoint& ep, const Request& req, Response& res) {
  Faults f = faults();
  bool faulty = false;
  {
    std::lock_guard lock(mu_);
    ++stats_.dataRequests;
    // The request counter advances only for requests whose path the faults apply to, and fires
    // decides from that count. For example, a fault meant for the second matching request skips
    // requests to other paths.
    if (f.appliesTo(ep.path)) faulty = f.fires(++matchingRequests_);
  }
  // The portal answers in the format it was asked in.
  auto answer_document = [&](std::string_view code, std::string_view msg,
                             std::span<const DatasetAnswer> datasets = {}) {
    // SSV answers are never restyled. XML answers are restyled only when this request is faulty.
    if (ep.ssv) return ssvAnswerDocument(code, msg, datasets);
    std::string doc = answerDocument(code, msg, datasets);
    return faulty ? restyled(std::move(doc), f.xmlStyle) : doc;
  };
  // The delay and drop come before the session check, so they hit requests without a session too.
  if (faulty && f.delayMs > 0) pause(f.delayMs);
  if (faulty && f.drop) {
    // Headers go out, then the connection ends before the promised body:
    // the client has its answer and cannot read it.
    res.set_content_provider(1024, kXml,
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  // The portal's answer once a session has ended: back to the login form,
  // the way back (with the session marker) in the query.
  auto to_login = [&](const std::string& jsessionid) {
    res.status = 302;
    res.set_header("Location", "https://" + req.get_header_value("Host") +
                                   "/npbs/auth/login/loginForm.web?menuId=npe0000002160&rtnUrl=" +
                                   "%2Fnpbs%2Fxui%2Fmanage.html%3F" + std::string(kSessionCheck) +
                                   jsessionid);
  };
  auto session = sessionOf(req);
  // An id recorded by the endSession fault gets the login redirect. Any other missing or unknown
  // session gets a -1 answer document with status 200.
  if (!session) {
    const std::string id = cookie(req, "JSESSIONID");
    bool ended = false;
    {
      std::lock_guard lock(mu_);
      ended = endedSessions_.contains(id);
    }
    if (ended) {
      to_login(id);
      return;
    }
    refuse(fmt::format("{}: {}", ep.path, session.error().text()));
    reply(req, res, 200, answer_document("-1", "세션이 종료되었습니다. 다시 로그인하여 주십시오."),
          kXml, f.gzip);
    return;
  }
  // When a replay is loaded, its captured answer replaces all validation and all later faults.
  // Only the delay and drop above still apply.
  if (replay_ != nullptr) {
    Replay::Answer captured = replay_->answer(req.path, req.body);
    if (captured.drop) {
      res.set_content_provider(1024, kXml,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.status = captured.status;
    if (!captured.location.empty()) res.set_header("Location", captured.location);
    // The captured content type, or XML when none was recorded.
    const std::string type = captured.contentType.empty() ? kXml : captured.contentType;
    res.set_content(std::move(captured.body), type);
    return;
  }
  auto doc = checkDataRequest(ep, req, *session);
  if (!doc) {
    refuse(fmt::format("{}: {}", ep.path, doc.error().text()));
    reply(req, res, 200,
          answer_document("-1", "요청 형식이 올바르지 않습니다: " + doc.error().text()), kXml,
          f.gzip);
    return;
  }
  // The session is removed and its id recorded, so this request and every later one carrying it
  // are sent to the login form.
  if (faulty && f.endSession) {
    std::lock_guard lock(mu_);
    sessions_.erase(session->jsessionid);
    endedSessions_.insert(session->jsessionid);
  }
  // From here the fault answers are tried in a fixed order and the first set flag wins. For
  // example, with both serverError and businessError set, only the 500 page goes out.
  if (faulty && (f.redirect || f.endSession)) {
    to_login(session->jsessionid);
    return;
  }
  if (faulty && f.serverError) {
    reply(req, res, 500, std::string(kServerErrorPage), kHtml, f.gzip);
    return;
  }
  if (faulty && f.maintenance) {
    reply(req, res, 200, std::string(kMaintenancePage), kHtml, f.gzip);
    return;
  }
  if (faulty && f.rateLimit == RateLimit::Notice) {
    reply(req, res, 200, std::string(kWaitPage), kHtml, f.gzip);
    return;
  }
  if (faulty && f.rateLimit == RateLimit::Code) {
    reply(req, res, 200, answer_document("-3", "접속자가 많아 잠시 후 다시 시도하여 주십시오."),
          kXml, f.gzip);
    return;
  }
  if (faulty && f.businessError) {
    reply(req, res, 200, answer_document("-1", "<기관> 권한 없음"), kXml, f.gzip);
    return;
  }
  // The endpoint computes its rows from the checked document, the session's user number, the
  // synthetic institution and the raw body. A failure is refused and sent to the client as a -1
  // answer carrying the error text.
  const EndpointCall call{*doc, session->userNo, institution_, req.body};
  auto rows = ep.rows(call);
  if (!rows) {
    refuse(fmt::format("{}: {}", ep.path, rows.error().text()));
    reply(req, res, 200, answer_document("-1", rows.error().text()), kXml, f.gzip);
    return;
  }
  std::vector<DatasetAnswer> answer;
  // Datasets from ep.before come first and the endpoint's own answer dataset comes last.
  if (ep.before != nullptr) answer = ep.before(call);
  answer.push_back(DatasetAnswer{ep.answerDataset, &ep.columns, std::move(*rows)});
  // A dataset declares exactly the columns its rows carry, as the portal's do:
  // the client's check of the columns it reads relies on that.
  for (const DatasetAnswer& ds : answer) {
    // A width mismatch is counted as a refusal and answered with the 500 page, not with a
    // malformed document.
    for (const Row& row : ds.rows) {
      if (row.size() == ds.columns->size()) continue;
      refuse(fmt::format("{}: a row of {} values for the {} columns of {}", ep.path, row.size(),
                         ds.columns->size(), ds.id));
      reply(req, res, 500, std::string(kServerErrorPage), kHtml, f.gzip);
      return;
    }
  }
  // Declared here, in the scope that builds the answer document, so the column lists dropColumns
  // points to stay alive until the reply.
  std::vector<std::vector<std::string_view>> kept_columns(answer.size());
  if (faulty && !f.dropColumns.empty()) dropColumns(answer, f.dropColumns, kept_columns);
  reply(req, res, 200, answer_document("0", "", answer), kXml, f.gzip);
}

std::string Portal::statsJson() {
  std::lock_guard lock(mu_);
  const Stats& s = stats_;
  std::string out = "{\n";
  // "connections" is the number of distinct client ports seen since reset, and "tls_handshakes"
  // counts only those since the last reset.
  out += fmt::format("  \"requests\": {},\n  \"connections\": {},\n  \"tls_handshakes\": {},\n",
                     s.requests, s.ports.size(), tlsHandshakes().load() - s.handshakesAtReset);
  out += fmt::format(
      "  \"logins\": {},\n  \"logins_accepted\": {},\n  \"data_requests\": {},\n"
      "  \"refusals\": {},\n  \"gzip_answers\": {},\n",
      s.logins, s.loginsAccepted, s.dataRequests, s.refusals, s.gzipAnswers);
  // What the synthetic institution holds, for the benchmarks' floors.
  out += fmt::format("  \"claim_statements\": {},\n", claimStatementCount(institution_));
  out += "  \"last_login_error\": " + jsonString(s.lastLoginError) + ",\n";
  out += "  \"last_refusal\": " + jsonString(s.lastRefusal) + ",\n";
  out += "  \"last_session\": {\"user_no\": " + jsonString(s.lastSession.userNo) +
         ", \"jsessionid\": " + jsonString(s.lastSession.jsessionid) +
         ", \"ccsession\": " + jsonString(s.lastSession.ccsession) +
         ", \"wmonid\": " + jsonString(s.lastSession.wmonid) + "},\n";
  out += "  \"issued\": [";
  for (std::size_t i = 0; i < s.issued.size(); ++i) {
    out += (i ? ", " : "") + jsonString(s.issued[i]);
  }
  out += "],\n  \"log\": [";
  for (std::size_t i = 0; i < s.log.size(); ++i) {
    const auto& r = s.log[i];
    // Each entry after the first is preceded by a comma, and every entry sits on its own indented
    // line.
    out += fmt::format("{}\n    {{\"method\": {}, \"path\": {}, \"port\": {}, \"ms\": {}}}",
                       i ? "," : "", jsonString(r.method), jsonString(r.path), r.port, r.ms);
  }
  // An empty log closes as "[]". Otherwise the closing bracket goes on its own line.
  out += s.log.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

void Portal::install(httplib::Server& server) {
  server.set_pre_routing_handler([this](const Request& req, Response&) {
    // The library compresses by itself whenever a client asks; here the gzip
    // switch decides, so the request forgets it asked and remembers it here.
    // The request object is the server's own mutable one.
    auto& own = const_cast<Request&>(req);
    // The client's own X-Sim-Accepts-Gzip is always erased, so only a real gzip Accept-Encoding
    // can turn it on.
    bool accepts = req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
    own.headers.erase("Accept-Encoding");
    own.headers.erase("X-Sim-Accepts-Gzip");
    if (accepts) own.headers.emplace("X-Sim-Accepts-Gzip", "1");
    // Control routes under /__sim/ are left out of the request count, the port set and the log.
    if (!req.path.starts_with("/__sim/")) {
      std::lock_guard lock(mu_);
      ++stats_.requests;
      stats_.ports.insert(req.remote_port);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - stats_.since)
                    .count();
      // ms is the time since stats_.since, which the reset handler's Stats{} reinitialises.
      stats_.log.push_back({req.method, req.path, req.remote_port, ms});
    }
    // Returning Unhandled lets routing go on to the matching handler.
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Post(std::string(kLoginPath),
              [this](const Request& req, Response& res) { login(req, res); });
  server.Get(std::string(kLoginNpbu),
             [this](const Request& req, Response& res) { page(req, res, false); });
  server.Get(std::string(kManage),
             [this](const Request& req, Response& res) { page(req, res, true); });
  std::set<std::string_view> routed;
  // Registers one route per distinct path. The handler holds a reference to the table entry, so
  // the table must outlive the server, and screenOf picks among entries sharing the path.
  for (const Endpoint& ep : endpoints()) {
    if (!routed.insert(ep.path).second) continue;
    server.Post(std::string(ep.path), [this, &ep](const Request& req, Response& res) {
      data(screenOf(ep, req.body), req, res);
    });
  }

  server.Post("/__sim/faults", [this](const Request& req, Response& res) {
    Faults f;
    // Starts from default Faults, so parameters left out take default values instead of keeping
    // the current ones. The first bad parameter answers 400 and leaves the current faults
    // untouched.
    for (const auto& [name, value] : req.params) {
      if (auto ok = setFault(f, name, value); !ok) {
        res.status = 400;
        res.set_content(ok.error().text() + "\n", "text/plain");
        return;
      }
    }
    std::lock_guard lock(mu_);
    // Zeroing both counters restarts the count for firing data faults and for first-login faults.
    faults_ = f;
    matchingRequests_ = 0;
    loginsSinceFaults_ = 0;
    res.set_content(describe(f), "text/plain");
  });
  server.Post("/__sim/reset", [this](const Request&, Response& res) {
    std::lock_guard lock(mu_);
    // Restores the startup faults and clears stats. Open sessions and ended ids are kept.
    faults_ = startupFaults_;
    matchingRequests_ = 0;
    loginsSinceFaults_ = 0;
    stats_ = Stats{};
    stats_.handshakesAtReset = tlsHandshakes().load();
    res.set_content(describe(faults_), "text/plain");
  });
  // The data endpoints' paths, one a line, for tests that must reach them all.
  server.Get("/__sim/endpoints", [routed](const Request&, Response& res) {
    std::string paths;
    for (std::string_view path : routed) (paths += path) += '\n';
    res.set_content(paths, "text/plain");
  });
  server.Get("/__sim/stats", [this](const Request&, Response& res) {
    res.set_content(statsJson(), "application/json");
  });
  // A session without the certificate dance, for testing data endpoints alone.
  server.Post("/__sim/session", [this](const Request& req, Response& res) {
    std::string user_no = req.get_param_value("user_no");
    if (user_no.empty()) {
      res.status = 400;
      res.set_content("user_no is required\n", "text/plain");
      return;
    }
    // Opens a session just as a login would, without counting a login, and returns its three
    // tokens as JSON.
    Session s = openSession(user_no);
    res.set_content("{\"jsessionid\": " + jsonString(s.jsessionid) + ", \"ccsession\": " +
                        jsonString(s.ccsession) + ", \"wmonid\": " + jsonString(s.wmonid) + "}\n",
                    "application/json");
  });
}

}  // namespace corvane::portal_sim
