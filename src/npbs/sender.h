#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/deadline.h"
#include "base/error.h"
#include "npbs/http.h"
#include "npbs/session.h"

namespace corvane::npbs {

// The browser identification sent with every portal request.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/141.0.0.0 Safari/537.36";

// True when LTC_DEBUG_BODY is exactly "1": every answer body then goes to the
// progress log, also those of the requests sent without fetchAPI.
[[nodiscard]] bool debugBodyEnabled();

// True when the answer is the portal's connection-wait notice (the ErrorCode
// parameter's attributes in either quote).
[[nodiscard]] bool isRateLimited(std::string_view body);

// The portal's business error carried in an answer, if any. Attributes of the
// answer's parameters may be quoted either way.
[[nodiscard]] std::optional<Error> extractBusinessError(std::string_view body);

// Whether an answer starts as a dataset document: the SSV header, or the XML
// root element `<Root` after a prolog of any length (white space, byte order
// marks, the XML declaration, comments, processing instructions, a DOCTYPE).
// Reads the prolog only, never the rows after the root's start.
[[nodiscard]] bool isDatasetDocument(std::string_view text);

// The text of a page's <title>, decoded, its white space folded, cut to a
// short length; none when the page has no such title near its start.
[[nodiscard]] std::optional<std::string> pageTitle(std::string_view page);

// An answer that is no data at all, judged after the portal's own refusals
// (rate limit, business error): a status outside 2xx (the error names the
// request and the status and, for a redirect, the path of its Location, never
// its query, which may carry the session), or a 2xx answer that is not a
// dataset document (neither the XML root of a dataset answer nor the SSV
// header at its start; the error names status, content type and the page's
// title). None for a dataset document with a 2xx status, and for a 204 (no
// content: no rows).
// Kinds: a redirect to the portal's login pages is SessionEnded; a redirect
// elsewhere and a 2xx page that is no document are GatewayPage (a gateway's
// maintenance or error page in the portal's place); a 5xx page is
// TransientFault; a 4xx, a 1xx or a redirect without a Location carry no kind
// and are never repeated.
[[nodiscard]] std::optional<Error> nonDataAnswer(std::string_view api_name,
                                                 const HttpResponse& response);

// Posts one request document to one endpoint (url = portal base + path) and
// returns the whole answer text, a RateLimitError, a BusinessError, a
// nonDataAnswer error or a transport error (a TransientFault unless the
// deadline ended it). `api_name` labels log lines and error texts.
[[nodiscard]] Result<std::string> fetchAPI(const Deadline& deadline, Transport& client,
                                           const std::string& url, const std::string& body,
                                           const PortalSession& session, std::string_view api_name);

}  // namespace corvane::npbs
