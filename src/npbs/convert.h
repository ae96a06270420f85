#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

// Converters of column texts, named so that record declarations can cite them.
namespace corvane::npbs {

// YYYYMMDD (exactly eight bytes) becomes YYYY-MM-DD; anything else unchanged.
[[nodiscard]] std::string dashedDate(std::string_view text);
// The first run of ASCII digits (3등급 gives 3); unchanged when there is none.
[[nodiscard]] std::string NormalizeGrade(std::string_view text);
// The Korean name of a service-type code "001".."007"; other codes unchanged.
[[nodiscard]] std::string serviceTypeName(std::string_view code);
// The note of a key that holds such a code unconverted (serviceTypeName's
// table; a test holds the two together).
inline constexpr std::string_view kServiceTypeCodeNote =
    "Service-type code: 001 방문요양, 002 방문목욕, 003 방문간호, 004 주야간보호, 005 단기보호, "
    "006 복지용구, 007 시설급여.";
// Optional sign and leading digits (12.5 gives 12); 0 when there are none.
[[nodiscard]] std::int64_t leadingInt(std::string_view text);
// A whole signed decimal integer after trimming; 0 for anything else.
[[nodiscard]] std::int64_t parseInt64(std::string_view text);

// What a converter above does to a column's text, in words, for the result
// document's schema; empty for any other converter.
[[nodiscard]] std::string_view conversionRule(std::string (*convert)(std::string_view));
[[nodiscard]] std::string_view conversionRule(std::int64_t (*convert)(std::string_view));

// leadingInt with the reason when the text gives no number, worded like a
// number-parsing error: strconv.ParseInt: parsing "abc": invalid syntax.
[[nodiscard]] Result<std::int64_t> readLeadingInt(std::string_view text);

// The text in double quotes with quotes, backslashes and control bytes
// escaped, so that a line quoting outside input stays one line.
[[nodiscard]] std::string quoted(std::string_view text);

// Strips Unicode White_Space at both ends (ASCII blanks and controls 9-13,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000): the portal pads names with no-break and ideographic spaces.
[[nodiscard]] std::string_view trimSpace(std::string_view text);

}  // namespace corvane::npbs
