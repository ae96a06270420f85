#include "cli/result.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ostream>

namespace corvane::cli {

CorvaneResult failureResult(std::string error, std::string_view code) {
  CorvaneResult r;
  r.Success = false;
  r.Error = std::move(error);
  r.ErrorCode = std::string(code);
  return r;
}

CorvaneResult handleFetchError(const Error& error, std::string_view code, std::string_view text) {
  if (const BusinessError* business = error.find<BusinessError>()) {
    return failureResult(business->Msg, codes::kBusinessError);
  }
  return failureResult(fmt::format("{}: {}", text, error), code);
}

namespace {

void writeDocument(JsonWriter& w, std::string& text, const CorvaneResult& result) {
  npbs::writeRecord(w, result);
  text.push_back('\n');
}

}  // namespace

std::string toJSON(const CorvaneResult& result) {
  std::string text;
  JsonWriter w(text);
  writeDocument(w, text, result);
  return text;
}

Result<void> outputJSON(const CorvaneResult& result, std::ostream& out) {
  std::string text;
  JsonWriter w(text);
  w.spillTo(out);
  errno = 0;
  writeDocument(w, text, result);
  w.finish();
  out.flush();
  if (!out) {
    // The stream keeps no reason; the failed write(2) leaves it in errno.
    int err = errno;
    return fail(err != 0 ? fmt::format("write: {}", std::strerror(err)) : "write failed");
  }
  return {};
}

}  // namespace corvane::cli
