#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace corvane {

// The kinds a caller must be able to recognise anywhere in a chain.

// The portal's own error, carried in an answer's ErrorCode/ErrorMsg parameters.
struct BusinessError {
  std::string Code;
  std::string Msg;
};
// The portal's connection-wait notice.
struct RateLimitError {};
// A login answer other than the expected redirect.
struct LoginError {
  int StatusCode = 0;
  std::string Location;
  std::string Body;
};
// The run deadline has passed.
struct DeadlineExceeded {};
// The certificate is outside its validity period: refused before its key is
// decrypted, reported without the loading context.
struct CertificateValidityError {};
// A data request answered with a redirect: the portal's session is over (the
// login page), and every later request of the run would get the same.
struct SessionEnded {};
// A fault that may pass: no connection, an answer cut off, an HTTP 5xx page
// that carries no business error.
struct TransientFault {};
// An answer that is no portal document at all (a 2xx page of another kind, a
// redirect away from the portal's pages): a gateway answering in the portal's
// place, as during maintenance. It may pass, but while it lasts every request
// gets the same page.
struct GatewayPage {};

// An error value: its own message, an optional wrapped cause and a kind.
// text() joins the chain as "outer: inner: innermost".
class Error {
 public:
  using Detail =
      std::variant<std::monostate, BusinessError, RateLimitError, LoginError, DeadlineExceeded,
                   CertificateValidityError, SessionEnded, TransientFault, GatewayPage>;

  explicit Error(std::string message, Detail detail = {})
      : message_(std::move(message)), detail_(std::move(detail)) {}

  // "context: cause" with the cause kept reachable.
  [[nodiscard]] static Error wrap(std::string context, Error cause);
  // The same, with a kind on the new outer link.
  [[nodiscard]] static Error wrap(std::string context, Error cause, Detail detail);

  template <class... Args>
  [[nodiscard]] static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // The whole chain, as %v prints it.
  [[nodiscard]] std::string text() const;
  // This link's own message, without the cause.
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const Error* cause() const { return cause_.get(); }
  [[nodiscard]] const Detail& detail() const { return detail_; }

  // This link's kind, or nullptr.
  template <class Kind>
  [[nodiscard]] const Kind* as() const {
    return std::get_if<Kind>(&detail_);
  }
  // The first link of the chain, outermost first, that has this kind, or nullptr.
  template <class Kind>
  [[nodiscard]] const Kind* find() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (const Kind* k = e->as<Kind>()) return k;
    }
    return nullptr;
  }

 private:
  std::string message_;
  Detail detail_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthands for the failing return of a Result.
[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
template <class... Args>
[[nodiscard]] std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}
[[nodiscard]] inline std::unexpected<Error> wrapped(std::string context, Error cause) {
  return std::unexpected(Error::wrap(std::move(context), std::move(cause)));
}

// Constructors of the recognisable kinds, with their messages.
[[nodiscard]] Error makeBusinessError(std::string code, std::string msg);
[[nodiscard]] Error makeRateLimitError();
[[nodiscard]] Error makeLoginError(int status_code, std::string location, std::string body);
[[nodiscard]] Error makeDeadlineExceeded();

}  // namespace corvane

template <>
struct fmt::formatter<corvane::Error> : fmt::formatter<std::string_view> {
  auto format(const corvane::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
