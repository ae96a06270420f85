// Arbitrary bytes through the JSON writer, driven as a sequence of calls.
// The output must stay valid UTF-8 and never carry a raw < > & or control
// byte, whatever the strings held.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "npbs/areas/roster.h"
#include "npbs/record.h"

namespace {

// As deep as the result documents go (object, data, list, record, a list
// inside it, its items): the writer keeps one flag per open container and
// nothing else depends on the depth, while every level adds two blanks to
// each line of the output.
constexpr std::size_t kMaxDepth = 6;

// The checks below read every byte of the output; traced, their comparisons
// took most of each run and fed the fuzzer features of the checker, not of
// the writer.
#define CORVANE_UNTRACED __attribute__((no_sanitize_coverage))

CORVANE_UNTRACED void check(bool ok) {
  if (!ok) std::abort();
}

// One pass over the output: strict UTF-8 (no overlongs, surrogates or code
// points above U+10FFFF), and no raw < > & U+2028 U+2029 or control byte but
// the line feed.
// Raw pointers: at -O0 every string_view call would be a traced function.
CORVANE_UNTRACED void checkOutput(const std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(out.data());
  const std::size_t size = out.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      check(c >= 0x20 ? c != '<' && c != '>' && c != '&' : c == '\n');
      ++i;
      continue;
    }
    const std::size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    check(n != 0 && i + n <= size);
    std::uint32_t cp = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const unsigned char b = s[i + k];
      check((b & 0xC0) == 0x80);
      cp = (cp << 6) | (b & 0x3F);
    }
    check(!(n == 3 && cp < 0x800) && !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
          !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0x2028 && cp != 0x2029);
    i += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t pos = 0;
  auto chunk = [&] {
    std::size_t n = pos < in.size() ? static_cast<unsigned char>(in[pos++]) % 24 : 0;
    std::string_view s = in.substr(std::min(pos, in.size()), n);
    pos += s.size();
    return s;
  };

  // Kept between runs: the allocations of a growing string are not the
  // writer's, and their page faults were a tenth of each run.
  static std::string out;
  out.clear();
  corvane::JsonWriter w(out);
  std::vector<bool> in_object;  // open containers, innermost last
  w.beginArray();
  in_object.push_back(false);
  while (pos < in.size()) {
    auto op = static_cast<unsigned char>(in[pos++]) % 8;
    if (op == 1 || op == 3) {
      if (in_object.size() > 1) {
        in_object.back() ? w.endObject() : w.endArray();
        in_object.pop_back();
      }
      continue;
    }
    if (in_object.back()) w.key(chunk());
    // Every line is indented by its depth: uncapped, an input that only
    // opens containers would grow the output with the square of its length.
    if ((op == 0 || op == 2) && in_object.size() >= kMaxDepth) op = 7;
    switch (op) {
      case 0:
        w.beginObject();
        in_object.push_back(true);
        break;
      case 2:
        w.beginArray();
        in_object.push_back(false);
        break;
      case 4:
        w.string(chunk());
        break;
      case 5:
        w.integer(static_cast<std::int64_t>(std::hash<std::string_view>{}(chunk())));
        break;
      case 6:
        w.boolean(pos % 2 == 0);
        break;
      default:
        w.null();
        break;
    }
  }
  while (!in_object.empty()) {
    in_object.back() ? w.endObject() : w.endArray();
    in_object.pop_back();
  }
  checkOutput(out);

  // A record written through its declaration, its texts taken from the input.
  corvane::npbs::Contract c;
  c.ContractNo = std::string(in.substr(0, in.size() / 2));
  c.Name = std::string(in.substr(in.size() / 2));
  c.TotalAmount = static_cast<std::int64_t>(size) - 1000;
  static std::string rec;
  rec.clear();
  corvane::JsonWriter rw(rec);
  corvane::npbs::writeRecord(rw, c);
  checkOutput(rec);
  return 0;
}
