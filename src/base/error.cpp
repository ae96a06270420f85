/*
 * Builds and reads chains of errors. wrap puts a new message in front of a cause held through a
 * shared pointer, so copies of an Error share their inner links. text() walks the links outermost
 * first, and each make function fixes the message of one kind and keeps its fields in the detail,
 * where find reaches them.
 */
#include "base/error.h"

namespace corvane {

Error Error::wrap(std::string context, Error cause) {
  Error e(std::move(context));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

// The kind goes on the new outer link only; the cause keeps its own.
Error Error::wrap(std::string context, Error cause, Detail detail) {
  Error e = wrap(std::move(context), std::move(cause));
  e.detail_ = std::move(detail);
  return e;
}

std::string Error::text() const {
  std::string out = message_;
  for (const Error* e = cause(); e != nullptr; e = e->cause()) {
    out += ": ";
    out += e->message_;
  }
  return out;
}

Error makeBusinessError(std::string code, std::string msg) {
  std::string text = fmt::format("NPBS 비즈니스 에러 (code={}): {}", code, msg);
  return Error(std::move(text), BusinessError{std::move(code), std::move(msg)});
}

Error makeRateLimitError() {
  return Error("rate limiting detected: 30초-1분 대기 후 다시 시도해주세요", RateLimitError{});
}

Error makeLoginError(int status_code, std::string location, std::string body) {
  // An empty location means there was no redirect at all, so the message names the status code;
  // otherwise it names where the answer pointed.
  std::string text = location.empty()
                         ? fmt::format("로그인 실패: 예상 상태코드 302, 실제 {}", status_code)
                         : fmt::format("로그인 실패: 예상치 못한 리다이렉트 위치 - {}", location);
  return Error(std::move(text), LoginError{status_code, std::move(location), std::move(body)});
}

Error makeDeadlineExceeded() { return Error("context deadline exceeded", DeadlineExceeded{}); }

}  // namespace corvane
