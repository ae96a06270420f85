// Arbitrary answers through a capture's redaction. Besides not crashing, the
// output must keep the answer's structure: a dataset document the same tags
// in the same order, an SSV document its records and fields, any other page
// its length and every byte of its markup in place.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "npbs/redaction.h"

namespace {

#define CORVANE_UNTRACED __attribute__((no_sanitize_coverage))

CORVANE_UNTRACED void check(bool ok) {
  if (!ok) std::abort();
}

// The markup of a document, in order: each tag as written, a CDATA section
// as one token (its text is the value's).
CORVANE_UNTRACED std::vector<std::string_view> markup(std::string_view doc) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while ((i = doc.find('<', i)) != std::string_view::npos) {
    if (doc.substr(i).starts_with("<![CDATA[")) {
      out.push_back("<![CDATA[");
      const std::size_t end = doc.find("]]>", i + 9);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    const std::size_t gt = doc.find('>', i);
    out.push_back(
        doc.substr(i, gt == std::string_view::npos ? std::string_view::npos : gt - i + 1));
    if (gt == std::string_view::npos) break;
    i = gt + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::array<std::uint8_t, 32> key{};
  key.fill(0x5a);
  corvane::npbs::Pseudonyms names{std::span<const std::uint8_t, 32>(key)};
  const std::string out = corvane::npbs::redactAnswer(input, names);

  if (input.starts_with("SSV:")) {
    check(std::ranges::count(out, '\x1e') == std::ranges::count(input, '\x1e'));
    check(std::ranges::count(out, '\x1f') == std::ranges::count(input, '\x1f'));
  } else if (input.find("<Dataset") != std::string_view::npos ||
             input.find("<Parameters") != std::string_view::npos) {
    check(markup(out) == markup(input));
  } else {
    check(out.size() == input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (std::string_view("<>/=\"'!?&;").find(input[i]) != std::string_view::npos) {
        check(out[i] == input[i]);
      }
    }
  }
  return 0;
}
