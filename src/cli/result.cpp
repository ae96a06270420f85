/*
 * Turns a CorvaneResult into what a run emits. A failure document holds only success, error and
 * errorCode. The JSON text is written by npbs::writeRecord, plus one line feed, and is either
 * returned as a string or streamed with any write failure reported. A one-line log summary is
 * built by walking CorvaneResult::fields.
 */
#include "cli/result.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <tuple>

namespace corvane::cli {

CorvaneResult failureResult(std::string error, std::string_view code) {
  CorvaneResult r;
  r.Success = false;
  r.Error = std::move(error);
  r.ErrorCode = std::string(code);
  return r;
}

// A BusinessError anywhere in the chain overrides both `code` and `text`: the document carries
// NPBS_BUSINESS_ERROR and the portal's message alone. Otherwise the driver's text comes first, as
// in "수급자 조회 실패: <error>".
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
  // Cleared here so that a nonzero errno after a failed write comes from this write and is no
  // leftover.
  errno = 0;
  writeDocument(w, text, result);
  w.finish();
  // Flushed before the state check, so that a failure of bytes still buffered is also caught here.
  out.flush();
  if (!out) {
    // The stream keeps no reason; the failed write(2) leaves it in errno.
    int err = errno;
    return fail(err != 0 ? fmt::format("write: {}", std::strerror(err)) : "write failed");
  }
  return {};
}

namespace {

template <class F>
void addSection(std::string& out, const CorvaneResult& result, const F& field) {
  // Checked at compile time: only members with a TotalCount add text, so success, error and
  // errorCode are skipped.
  if constexpr (requires { (result.*field.member)->TotalCount; }) {
    if (const auto& section = result.*field.member) {
      out += fmt::format("{}{} {}건", out.empty() ? "" : ", ", field.key, section->TotalCount);
      if constexpr (requires { section->Skipped; }) {
        if (section->Skipped) out += fmt::format(" (건너뜀 {}건)", section->Skipped->size());
      }
    }
  }
}

// A text the portal may have sent with line ends, as one line.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

std::string summaryOf(const CorvaneResult& result) {
  if (!result.Success) {
    std::string out = fmt::format("실패 [{}]", result.ErrorCode);
    if (!result.Error.empty()) out += " " + oneLine(result.Error);
    return out;
  }
  std::string sections;
  std::apply([&](const auto&... f) { (addSection(sections, result, f), ...); },
             CorvaneResult::fields);
  return sections.empty() ? "성공" : "성공, " + sections;
}

}  // namespace corvane::cli
