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

// True when the answer is the portal's connection-wait notice.
[[nodiscard]] bool isRateLimited(std::string_view body);

// The portal's business error carried in an answer, if any.
[[nodiscard]] std::optional<Error> extractBusinessError(std::string_view body);

// A data answer whose HTTP status is not 2xx is no answer at all (a 302 to the
// login page when the session has ended, an error page): the error names the
// request and the status and, for a redirect, the path of its Location (never
// its query, which may carry the session). None for a 2xx status. A redirect
// is SessionEnded, a 5xx page a TransientFault.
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
