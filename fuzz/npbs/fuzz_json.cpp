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

void check(bool ok) {
  if (!ok) std::abort();
}

// Strict UTF-8 (no overlongs, surrogates or code points above U+10FFFF).
bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

void checkOutput(const std::string& out) {
  check(validUtf8(out));
  for (char c : out) {
    check(c != '<' && c != '>' && c != '&');
    check(static_cast<unsigned char>(c) >= 0x20 || c == '\n');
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

  std::string out;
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
  std::string rec;
  corvane::JsonWriter rw(rec);
  corvane::npbs::writeRecord(rw, c);
  checkOutput(rec);
  return 0;
}
