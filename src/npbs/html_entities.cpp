#include "npbs/html_entities.h"

#include <array>
#include <cstdint>
#include <utility>

namespace corvane::npbs {
namespace {

constexpr std::array<std::pair<std::string_view, char32_t>, 6> kNamed{{
    {"amp", U'&'},
    {"lt", U'<'},
    {"gt", U'>'},
    {"quot", U'"'},
    {"apos", U'\''},
    {"nbsp", U'\u00A0'},
}};

// HTML maps the C1 range of numeric references through Windows-1252; 0 marks
// the five code points that table leaves as they are.
constexpr std::array<char32_t, 32> kWindows1252{
    U'\u20AC', 0,         U'\u201A', U'\u0192', U'\u201E', U'\u2026', U'\u2020', U'\u2021',
    U'\u02C6', U'\u2030', U'\u0160', U'\u2039', U'\u0152', 0,         U'\u017D', 0,
    0,         U'\u2018', U'\u2019', U'\u201C', U'\u201D', U'\u2022', U'\u2013', U'\u2014',
    U'\u02DC', U'\u2122', U'\u0161', U'\u203A', U'\u0153', 0,         U'\u017E', U'\u0178',
};

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the reference starting at text[0] == '&'; returns the bytes consumed
// (0 when it is not a reference) and appends the character.
std::size_t decodeOne(std::string_view text, std::string& out) {
  if (text.size() >= 3 && text[1] == '#') {
    std::size_t i = 2;
    const bool hex = text[i] == 'x' || text[i] == 'X';
    if (hex) ++i;
    const std::size_t first_digit = i;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
      int d = digitValue(text[i], hex);
      if (d < 0) break;
      // Saturate: any value past the code space decodes to U+FFFD anyway.
      if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    if (i == first_digit) return 0;
    if (i < text.size() && text[i] == ';') ++i;
    char32_t cp = value;
    if (cp >= 0x80 && cp <= 0x9F && kWindows1252[cp - 0x80] != 0) {
      cp = kWindows1252[cp - 0x80];
    } else if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      cp = U'\uFFFD';
    }
    appendUtf8(out, cp);
    return i;
  }
  for (const auto& [name, cp] : kNamed) {
    if (text.size() >= name.size() + 2 && text.substr(1, name.size()) == name &&
        text[name.size() + 1] == ';') {
      appendUtf8(out, cp);
      return name.size() + 2;
    }
  }
  return 0;
}

}  // namespace

std::string decodeHtmlEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    std::size_t used = decodeOne(text.substr(amp), out);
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
