#include "npbs/sender.h"

#include <algorithm>

#include "base/log.h"
#include "base/platform.h"
#include "base/settings.h"
#include "base/utf8.h"
#include "npbs/dataset.h"
#include "npbs/html_entities.h"
#include "npbs/retry.h"
#include "npbs/ssv.h"

namespace corvane::npbs {
namespace {

// The first `<Parameter id="NAME"[^>]*>([^<]+)</Parameter>` in `text` (or with
// `*` instead of `+` when `allow_empty`), as a regex engine would find it, the
// id in either quote: an occurrence whose value is not closed by
// "</Parameter>" is passed over and the search goes on after it.
std::optional<std::string_view> findParameter(std::string_view text, std::string_view name,
                                              bool allow_empty) {
  constexpr std::string_view kOpen = "<Parameter id=";
  constexpr std::string_view kClose = "</Parameter>";
  for (auto at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + 1)) {
    std::string_view rest = text.substr(at + kOpen.size());
    if (rest.size() < name.size() + 2) continue;
    const char quote = rest[0];
    if ((quote != '"' && quote != '\'') || rest.substr(1, name.size()) != name ||
        rest[name.size() + 1] != quote) {
      continue;
    }
    const std::size_t tag_end = at + kOpen.size() + name.size() + 2;
    // [^>]* runs to the first '>', which must follow it.
    auto gt = text.find('>', tag_end);
    if (gt == std::string_view::npos) continue;
    auto value_start = gt + 1;
    auto lt = text.find('<', value_start);
    if (lt == std::string_view::npos) continue;
    if (lt == value_start && !allow_empty) continue;
    if (text.substr(lt).starts_with(kClose)) {
      return text.substr(value_start, lt - value_start);
    }
  }
  return std::nullopt;
}

// The path of a Location value, absolute or relative, without its query,
// fragment or path parameters (";jsessionid=..." carries the session).
std::string_view locationPath(std::string_view location) {
  const auto is_scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  };
  std::size_t authority = std::string_view::npos;
  if (location.starts_with("//")) {
    authority = 2;
  } else if (auto colon = location.find("://");
             colon != std::string_view::npos && colon > 0 &&
             std::all_of(location.begin(), location.begin() + colon, is_scheme_char)) {
    authority = colon + 3;
  }
  if (authority != std::string_view::npos) {
    auto path_start = location.find_first_of("/?#", authority);
    location =
        path_start == std::string_view::npos ? std::string_view{} : location.substr(path_start);
  }
  return location.substr(0, location.find_first_of("?#;"));
}

constexpr std::string_view kLoginPagesPath = "/npbs/auth/login/";
constexpr std::size_t kTitleShown = 60;  // code points

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view skipBlanks(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && isBlank(text[n])) ++n;
  return text.substr(n);
}

bool isAsciiUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

// The first occurrence of `tag` (lower-case ASCII) in `text`, in any case.
std::size_t findTag(std::string_view text, std::string_view tag, std::size_t from = 0) {
  for (std::size_t at = from; at + tag.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k) {
      char c = text[at + k];
      if (isAsciiUpper(c)) c = static_cast<char>(c - 'A' + 'a');
      same = c == tag[k];
    }
    if (same) return at;
  }
  return std::string_view::npos;
}

bool isLoginPage(std::string_view path) {
  return path.starts_with(kLoginPagesPath);
}

}  // namespace

std::optional<std::string> pageTitle(std::string_view page) {
  page = page.substr(0, 8192);
  std::size_t open = findTag(page, "<title");
  while (open != std::string_view::npos) {
    const std::size_t after = open + 6;
    if (after < page.size() && (page[after] == '>' || isBlank(page[after]))) break;
    open = findTag(page, "<title", after);
  }
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t start = page.find('>', open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = findTag(page, "</title", start + 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string decoded = decodeHtmlEntities(page.substr(start + 1, end - start - 1));

  std::string title;
  std::size_t shown = 0;
  bool blank = false;
  for (std::size_t i = 0; i < decoded.size();) {
    const std::size_t n = validUtf8Length(decoded, i);
    if (n == 0) break;  // not text: what came before is enough
    const auto c = static_cast<unsigned char>(decoded[i]);
    if (n == 1 && (c <= 0x20 || c == 0x7F)) {
      blank = !title.empty();
      ++i;
      continue;
    }
    if (shown + (blank ? 1 : 0) >= kTitleShown) {
      title += "…";
      break;
    }
    if (blank) {
      title += ' ';
      ++shown;
      blank = false;
    }
    title.append(decoded, i, n);
    ++shown;
    i += n;
  }
  if (title.empty()) return std::nullopt;
  return title;
}

namespace {

// XML's white space; a byte order mark is passed over with it, wherever it
// stands among the blanks before the first markup.
std::string_view skipBlanksAndMark(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  for (;;) {
    text = skipBlanks(text);
    if (!text.starts_with(kMark)) return text;
    text.remove_prefix(kMark.size());
  }
}

// After "<!DOCTYPE": what follows the declaration's closing '>', skipping
// quoted literals and an internal subset (whose declarations and comments
// hold '>' of their own); none when it never closes.
std::optional<std::string_view> afterDoctype(std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = text.find(c, i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      i = close;
    } else if (depth > 0 && text.substr(i).starts_with("<!--")) {
      const std::size_t close = text.find("-->", i + 4);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 2;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && depth > 0) {
      --depth;
    } else if (c == '>' && depth == 0) {
      return text.substr(i + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

bool isDatasetDocument(std::string_view text) {
  // Only the prolog is read, however long it is (server-side page directives
  // leave blank lines before the declaration); an answer's megabytes of rows
  // come after the root's start, where the scan ends.
  text = skipBlanksAndMark(text);
  if (text.starts_with("SSV:")) return true;
  for (;;) {
    if (text.starts_with("<?")) {  // the XML declaration or a processing instruction
      const std::size_t end = text.find("?>", 2);
      if (end == std::string_view::npos) return false;
      text = text.substr(end + 2);
    } else if (text.starts_with("<!--")) {
      const std::size_t end = text.find("-->", 4);
      if (end == std::string_view::npos) return false;
      text = text.substr(end + 3);
    } else if (text.starts_with("<!DOCTYPE")) {
      auto rest = afterDoctype(text.substr(9));
      if (!rest) return false;
      text = *rest;
    } else {
      break;
    }
    text = skipBlanksAndMark(text);
  }
  constexpr std::string_view kRoot = "<Root";
  if (!text.starts_with(kRoot) || text.size() == kRoot.size()) return false;
  const char after = text[kRoot.size()];
  return after == '>' || after == '/' || isBlank(after);
}

bool debugBodyEnabled() {
  return platform::environment("LTC_DEBUG_BODY") == "1";
}

bool isRateLimited(std::string_view body) {
  return body.find("접속대기시간") != std::string_view::npos ||
         body.find(R"(ErrorCode" type="string">-3)") != std::string_view::npos ||
         body.find(R"(ErrorCode' type='string'>-3)") != std::string_view::npos;
}

std::optional<Error> extractBusinessError(std::string_view body) {
  auto code = findParameter(body, "ErrorCode", false);
  if (!code || *code == "0") return std::nullopt;
  auto msg = findParameter(body, "ErrorMsg", true);
  return makeBusinessError(std::string(*code), msg ? decodeHtmlEntities(*msg) : std::string());
}

std::optional<Error> nonDataAnswer(std::string_view api_name, const HttpResponse& response) {
  const long status = response.status;
  if (status < 200 || status > 299) {
    const std::string location = response.header("Location");
    if (status >= 300 && status <= 399 && !location.empty()) {
      std::string_view path = locationPath(location);
      std::string text = fmt::format("{} 응답이 데이터가 아님: HTTP {} → {}", api_name, status,
                                     path.empty() ? std::string_view("/") : path);
      // Back to the login page: the session is over. Anywhere else (a
      // maintenance notice, a gateway's error page) may pass.
      if (isLoginPage(path)) return Error(std::move(text), SessionEnded{});
      return Error(std::move(text), GatewayPage{});
    }
    Error::Detail kind;
    if (status >= 500 && status <= 599) kind = TransientFault{};
    return Error(fmt::format("{} 응답이 데이터가 아님: HTTP {}", api_name, status),
                 std::move(kind));
  }
  // No content is the portal's way of saying that there are no rows.
  if (status == 204 || isDatasetDocument(response.body)) return std::nullopt;
  // A 2xx page that is no document at all: a gateway's maintenance or error
  // page, which may be gone on the next try.
  std::string text =
      fmt::format("{} 응답이 데이터가 아님: HTTP {}, {}", api_name, status,
                  response.header("Content-Type").empty() ? std::string("Content-Type 없음")
                                                          : response.header("Content-Type"));
  if (response.body.empty()) {
    text += ", 빈 응답";
  } else if (auto title = pageTitle(response.body)) {
    text += fmt::format(", 제목 \"{}\"", *title);
  }
  return Error(std::move(text), GatewayPage{});
}

namespace {

// One POST of fetchAPI, with every test of its answer.
Result<std::string> sendOnce(const Deadline& deadline, Transport& client, const std::string& url,
                             const std::string& body, const PortalSession& session,
                             std::string_view api_name) {
  if (deadline.passed()) return wrapped("context canceled", deadline.error());

  const std::string base = settings::portalBaseURL();
  // The portal's pages carry the session id in the manage page's query; the
  // log shows the same address cut before the id.
  const std::string manage_page = base + "/npbs/xui/manage.html";
  const std::string referer_shown =
      session.sessionID.empty() ? manage_page : manage_page + "?SESSIONCHECK!";
  const std::string referer =
      session.sessionID.empty() ? manage_page : referer_shown + session.sessionID;

  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = body;
  request.headers = {
      {"Content-Type", "text/xml"},
      {"User-Agent", std::string(kUserAgent)},
      {"Origin", base},
      {"X-Requested-With", "XMLHttpRequest"},
      {"Referer", referer},
  };

  if (session.verbose) log::print("  [{}] POST {} (Referer: {})", api_name, url, referer_shown);

  auto response = client.send(request, deadline);
  if (!response) {
    HttpError& err = response.error();
    switch (err.stage) {
      case HttpStage::Build:
        return wrapped(fmt::format("{} 요청 생성 실패", api_name), std::move(err.cause));
      case HttpStage::Send:
        if (deadline.passed() || err.cause.find<DeadlineExceeded>() != nullptr) {
          return wrapped(fmt::format("{} timeout", api_name), std::move(err.cause));
        }
        return std::unexpected(Error::wrap(fmt::format("{} 요청 실패", api_name),
                                           std::move(err.cause), TransientFault{}));
      case HttpStage::Read:
        return std::unexpected(Error::wrap(fmt::format("{} 응답 읽기 실패", api_name),
                                           std::move(err.cause), TransientFault{}));
    }
    return wrapped(fmt::format("{} 요청 실패", api_name), std::move(err.cause));
  }

  // Judged in place: the last test looks at the whole response.
  const std::string& text = response->body;
  // An SSV answer carries the portal's refusal as variables instead of
  // parameters; it is judged at the same steps as the XML one.
  std::optional<Error> ssv_error = extractSSVError(text);
  if (isRateLimited(text) || (ssv_error && ssv_error->as<RateLimitError>() != nullptr)) {
    return std::unexpected(makeRateLimitError());
  }

  if (session.verbose) {
    log::print("  [{}] 응답: {} bytes, 상태: {}", api_name, text.size(), response->status);
    if (debugBodyEnabled()) log::print("  [{}] body: {}", api_name, text);
  }

  if (auto business = extractBusinessError(text)) return std::unexpected(std::move(*business));
  if (ssv_error) return std::unexpected(std::move(*ssv_error));
  // Last: a portal error document sent with status 500 is still a business error.
  if (auto refused = nonDataAnswer(api_name, *response))
    return std::unexpected(std::move(*refused));
  return std::move(response->body);
}

}  // namespace

Result<std::string> fetchAPI(const Deadline& deadline, Transport& client, const std::string& url,
                             const std::string& body, const PortalSession& session,
                             std::string_view api_name) {
  // A second login between two attempts renews the session; a document that
  // repeats the session must then carry the new one.
  SessionValues bound = sessionValuesOf(session);
  const std::string* document = &body;
  std::string rebound;
  return sendWithRetries(deadline, session.retry, api_name, [&] {
    if (SessionValues now = sessionValuesOf(session); now != bound) {
      rebound = rebindSSVSession(rebindSessionParameters(*document, bound, now), bound, now);
      document = &rebound;
      bound = std::move(now);
    }
    return sendOnce(deadline, client, url, *document, session, api_name);
  });
}

}  // namespace corvane::npbs
