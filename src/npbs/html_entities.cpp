#include "npbs/html_entities.h"

#include <array>
#include <cstdint>
#include <utility>

#include "base/utf8.h"

namespace corvane::npbs {
namespace {

constexpr std::array<std::pair<std::string_view, char>, 5> kPredefined{{
    {"amp;", '&'},
    {"lt;", '<'},
    {"gt;", '>'},
    {"quot;", '"'},
    {"apos;", '\''},
}};

// XML's Char production: what a character reference may name.
bool isXmlChar(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the reference that starts at text[0] == '&': appends its character
// and returns the bytes it spans, or returns 0 when it is not one to decode.
std::size_t decodeOne(std::string_view text, std::string& out) {
  std::string_view rest = text.substr(1);
  if (!rest.starts_with('#')) {
    for (const auto& [name, ch] : kPredefined) {
      if (rest.starts_with(name)) {
        out.push_back(ch);
        return 1 + name.size();
      }
    }
    return 0;
  }
  std::size_t i = 1;
  const bool hex = i < rest.size() && (rest[i] == 'x' || rest[i] == 'X');
  if (hex) ++i;
  const std::size_t first_digit = i;
  std::uint32_t value = 0;
  for (; i < rest.size(); ++i) {
    const int d = digitValue(rest[i], hex);
    if (d < 0) break;
    // Saturates past the code space; such a value is refused below anyway.
    if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  if (i == first_digit || i >= rest.size() || rest[i] != ';' || !isXmlChar(value)) return 0;
  appendUtf8(out, value);
  return 1 + i + 1;
}

}  // namespace

std::string decodeHtmlEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const std::size_t used = decodeOne(text.substr(amp), out);
    if (used == 0) {
      out.push_back('&');
      i = amp + 1;
    } else {
      i = amp + used;
    }
  }
  return out;
}

}  // namespace corvane::npbs
