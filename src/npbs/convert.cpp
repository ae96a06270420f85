/*
 * Text conversions the record fields and log lines use. These cover Unicode-aware trimming, dashed
 * dates, grade digits, service-type names, lenient and strict integer reads, and escaped quoting.
 * conversionRule finds a converter's description by comparing function addresses, so only the
 * converters named there have a rule.
 */
#include "npbs/convert.h"

#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace corvane::npbs {
namespace {

// The portal's LTCP_CLSFC_CD codes; the only table of them in the program.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kServiceTypes{{
    {"001", "방문요양"},
    {"002", "방문목욕"},
    {"003", "방문간호"},
    {"004", "주야간보호"},
    {"005", "단기보호"},
    {"006", "복지용구"},
    {"007", "시설급여"},
}};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the Unicode white-space character starting at s[i], or 0.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  // Bytes are read as unsigned so comparisons with values such as 0xC2 work when char is signed.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Precondition: i < s.size(). left counts the bytes from i onward, so multi-byte checks never
  // read past the end.
  std::size_t left = s.size() - i;
  unsigned char c = b(i);
  // Space plus tab, newline, vertical tab, form feed and carriage return.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // UTF-8 for U+0085 and U+00A0.
  if (c == 0xC2 && left >= 2) return b(i + 1) == 0x85 || b(i + 1) == 0xA0 ? 2 : 0;
  if (left < 3) return 0;
  unsigned char c1 = b(i + 1), c2 = b(i + 2);
  if (c == 0xE1) return c1 == 0x9A && c2 == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xE2 && c1 == 0x80) {
    // U+2000..U+200A, U+2028, U+2029, U+202F
    return (c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF ? 3 : 0;
  }
  if (c == 0xE2) return c1 == 0x81 && c2 == 0x9F ? 3 : 0;  // U+205F
  if (c == 0xE3) return c1 == 0x80 && c2 == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

// Length of the white-space character that ends s, or 0.
std::size_t spaceBefore(std::string_view s) {
  std::size_t n = s.size();
  if (n == 0) return 0;
  // An ASCII last byte is its own character. Otherwise 2- and then 3-byte sequences ending at the
  // end are tried. For "a\xC2\xA0", spaceAt(s, 1) sees C2 A0 and returns 2.
  if (static_cast<unsigned char>(s[n - 1]) < 0x80) return spaceAt(s, n - 1);
  for (std::size_t len : {std::size_t{2}, std::size_t{3}}) {
    if (n >= len && spaceAt(s, n - len) == len) return len;
  }
  return 0;
}

// Parses an optional sign and decimal digits that make up all of `text`.
std::optional<std::int64_t> wholeInt(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes no '+', and "+-1" must stay invalid
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Rejects trailing text and overflow. "12a" stops short of the end, and a 20-digit number
  // reports out of range; both give nullopt.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

// Strips whole white-space characters from the front, then from the back, stopping at the first
// non-space. A text of only spaces becomes empty.
std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = spaceAt(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    std::size_t n = spaceBefore(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string_view conversionRule(std::string (*convert)(std::string_view)) {
  if (convert == &dashedDate) return "YYYYMMDD is written YYYY-MM-DD, any other text as sent";
  if (convert == &NormalizeGrade) {
    return "the first run of digits (3등급 gives 3), the text as sent when it has none";
  }
  if (convert == &serviceTypeName) {
    // Built once, on first use, listing the codes in table order.
    static const std::string rule = [] {
      std::string codes;
      for (const auto& [code, name] : kServiceTypes) {
        codes += fmt::format("{}{} {}", codes.empty() ? "" : ", ", code, name);
      }
      return fmt::format("the service-type code written as its name ({}), any other code as sent",
                         codes);
    }();
    return rule;
  }
  // An empty view means the converter has no known rule.
  return {};
}

std::string_view conversionRule(std::int64_t (*convert)(std::string_view)) {
  if (convert == &leadingInt) return "the leading integer (12.5 gives 12), 0 when there is none";
  if (convert == &parseInt64) return "the whole integer, 0 when the text is not one";
  return {};
}

std::string dashedDate(std::string_view text) {
  // Only the length is checked, not the digits, so "abcdefgh" also becomes "abcd-ef-gh".
  if (text.size() != 8) return std::string(text);
  return fmt::format("{}-{}-{}", text.substr(0, 4), text.substr(4, 2), text.substr(6, 2));
}

std::string NormalizeGrade(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && !isDigit(text[first])) ++first;
  // Text with no digit at all, including an empty one, comes back unchanged. "A12B3" gives "12".
  if (first == text.size()) return std::string(text);
  std::size_t last = first;
  while (last < text.size() && isDigit(text[last])) ++last;
  return std::string(text.substr(first, last - first));
}

std::string serviceTypeName(std::string_view code) {
  for (const auto& [c, name] : kServiceTypes) {
    // Only an exact match is renamed. "1" or " 001" is returned as sent.
    if (c == code) return std::string(name);
  }
  return std::string(code);
}

Result<std::int64_t> readLeadingInt(std::string_view text) {
  // Reads an optional sign and the digits right after it, with no white space skipped. "-12.5"
  // yields -12. "abc", "-" and " 12" all fail as invalid syntax.
  std::size_t n = 0;
  if (n < text.size() && (text[n] == '+' || text[n] == '-')) ++n;
  std::size_t digits = n;
  while (n < text.size() && isDigit(text[n])) ++n;
  if (n == digits) return failf("strconv.ParseInt: parsing {}: invalid syntax", quoted(text));
  std::string_view number = text.substr(0, n);
  std::optional<std::int64_t> v = wholeInt(number);
  // The digits exist but do not fit in int64, so the error quotes just the numeric prefix.
  if (!v) return failf("strconv.ParseInt: parsing {}: value out of range", quoted(number));
  return *v;
}

std::int64_t leadingInt(std::string_view text) {
  // Every failure, invalid or out of range, collapses to 0.
  Result<std::int64_t> v = readLeadingInt(text);
  return v ? *v : 0;
}

std::int64_t parseInt64(std::string_view text) {
  // Unlike leadingInt, this trims first and then needs the whole text to be a number. " 12 " gives
  // 12, while "12.5" gives 0.
  return wholeInt(trimSpace(text)).value_or(0);
}

std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control bytes become \x and two lowercase hex digits; byte 0x01 is written \x01.
        // Bytes of 0x80 and above pass through, so UTF-8 text stays readable.
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace corvane::npbs
