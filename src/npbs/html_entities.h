#pragma once

#include <string>
#include <string_view>

// Character references in the portal's answers: column values, error messages
// and the alert lines of a refused login all go through this one decoder.
// Written here because no packaged C++ library offers a small,
// dependency-free one.
namespace corvane::npbs {

// Decodes in one pass, left to right, so that a decoded "&" never starts
// another reference ("&amp;lt;" gives "&lt;"): the five predefined entities
// (&amp; &lt; &gt; &quot; &apos;) and decimal or hexadecimal character
// references (&#60; &#x3C;), each closed by ";", written as UTF-8. A reference
// to a character XML does not allow (0, a surrogate, beyond U+10FFFF, most
// control characters), an unknown name or an unclosed reference is kept as
// written.
[[nodiscard]] std::string decodeHtmlEntities(std::string_view text);

}  // namespace corvane::npbs
