#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

// Names for the cases of parameterised tests when a case is nothing but its
// input text: GoogleTest wants letters, digits and underscores, and without a
// name it lists a case by its bytes.
namespace corvane::test {

// Letters, digits and "_" stay; "-" becomes "_"; a blank "_sp_"; any other ASCII
// byte "_xHH_"; a UTF-8 character "_uXXXX_"; an empty text "empty".
inline std::string paramName(std::string_view text) {
  if (text.empty()) return "empty";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c == '-') {
      out.push_back('_');
      ++i;
    } else if (c == ' ') {
      out += "_sp_";
      ++i;
    } else if (c < 0x80) {
      out += fmt::format("_x{:02X}_", c);
      ++i;
    } else {
      const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      char32_t cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : len == 2 ? c & 0x1F : c;
      for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
      out += fmt::format("_u{:04X}_", static_cast<unsigned>(cp));
      i += len;
    }
  }
  return out;
}

}  // namespace corvane::test
