#include "npbs/sender.h"

#include <algorithm>

#include "base/log.h"
#include "base/platform.h"
#include "base/settings.h"
#include "npbs/dataset.h"
#include "npbs/html_entities.h"
#include "npbs/retry.h"
#include "npbs/ssv.h"

namespace corvane::npbs {
namespace {

// The first `<Parameter id="NAME"[^>]*>([^<]+)</Parameter>` in `text` (or with
// `*` instead of `+` when `allow_empty`), as a regex engine would find it: an
// occurrence whose value is not closed by "</Parameter>" is passed over and the
// search goes on after it.
std::optional<std::string_view> findParameter(std::string_view text, std::string_view open_tag,
                                              bool allow_empty) {
  constexpr std::string_view close_tag = "</Parameter>";
  for (auto at = text.find(open_tag); at != std::string_view::npos;
       at = text.find(open_tag, at + 1)) {
    // [^>]* runs to the first '>', which must follow it.
    auto gt = text.find('>', at + open_tag.size());
    if (gt == std::string_view::npos) continue;
    auto value_start = gt + 1;
    auto lt = text.find('<', value_start);
    if (lt == std::string_view::npos) continue;
    if (lt == value_start && !allow_empty) continue;
    if (text.substr(lt).starts_with(close_tag)) {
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

}  // namespace

bool debugBodyEnabled() {
  return platform::environment("LTC_DEBUG_BODY") == "1";
}

bool isRateLimited(std::string_view body) {
  return body.find("접속대기시간") != std::string_view::npos ||
         body.find(R"(ErrorCode" type="string">-3)") != std::string_view::npos;
}

std::optional<Error> extractBusinessError(std::string_view body) {
  auto code = findParameter(body, R"(<Parameter id="ErrorCode")", false);
  if (!code || *code == "0") return std::nullopt;
  auto msg = findParameter(body, R"(<Parameter id="ErrorMsg")", true);
  return makeBusinessError(std::string(*code), msg ? decodeHtmlEntities(*msg) : std::string());
}

std::optional<Error> nonDataAnswer(std::string_view api_name, const HttpResponse& response) {
  const long status = response.status;
  if (status >= 200 && status <= 299) return std::nullopt;
  const std::string location = response.header("Location");
  if (status >= 300 && status <= 399 && !location.empty()) {
    std::string_view path = locationPath(location);
    return Error(fmt::format("{} 응답이 데이터가 아님: HTTP {} → {}", api_name, status,
                             path.empty() ? std::string_view("/") : path),
                 SessionEnded{});
  }
  Error::Detail kind;
  if (status >= 500 && status <= 599) kind = TransientFault{};
  return Error(fmt::format("{} 응답이 데이터가 아님: HTTP {}", api_name, status), std::move(kind));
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

  std::string text = std::move(response->body);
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
  return text;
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
  return sendWithRetries(deadline, session, api_name, [&] {
    if (SessionValues now = sessionValuesOf(session); now != bound) {
      rebound = rebindSSVSession(rebindSessionParameters(*document, bound, now), bound, now);
      document = &rebound;
      bound = std::move(now);
    }
    return sendOnce(deadline, client, url, *document, session, api_name);
  });
}

}  // namespace corvane::npbs
