#include "base/utf8.h"

#include <openssl/crypto.h>

namespace corvane {

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = validUtf8Length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool little_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? b0 | (b1 << 8) : (b0 << 8) | b1;
  };
  // Reserved whole (a unit gives at most three bytes, a pair four), so that
  // no copy of what may be a secret is left behind by a growing buffer; wiped
  // when the text turns out not to be UTF-16.
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  const auto refuse = [&out]() -> std::optional<std::string> {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t u = unit(i);
    if (u >= 0xDC00 && u <= 0xDFFF) return refuse();
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return refuse();
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return refuse();
      appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
      continue;
    }
    appendUtf8(out, u);
  }
  return out;
}

}  // namespace corvane
