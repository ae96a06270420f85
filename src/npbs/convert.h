#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Converters of column texts, named so that record declarations can cite them.
namespace corvane::npbs {

// YYYYMMDD (exactly eight bytes) becomes YYYY-MM-DD; anything else unchanged.
[[nodiscard]] std::string dashedDate(std::string_view text);
// The first run of ASCII digits (3등급 gives 3); unchanged when there is none.
[[nodiscard]] std::string NormalizeGrade(std::string_view text);
// The Korean name of a service-type code "001".."007"; other codes unchanged.
[[nodiscard]] std::string serviceTypeName(std::string_view code);
// Optional sign and leading digits (12.5 gives 12); 0 when there are none.
[[nodiscard]] std::int64_t leadingInt(std::string_view text);
// A whole signed decimal integer after trimming; 0 for anything else.
[[nodiscard]] std::int64_t parseInt64(std::string_view text);

}  // namespace corvane::npbs
