#pragma once

#include <string>
#include <string_view>

// HTML character references in the portal's error messages. Written here
// because no packaged C++ library offers a small, dependency-free decoder.
namespace corvane::npbs {

// Decodes numeric references (&#60; &#x3C;, the ";" optional) and the named
// ones the portal uses (&amp; &lt; &gt; &quot; &apos; &nbsp;, ";" required).
// Numeric references follow HTML: 0, surrogates and values beyond U+10FFFF
// become U+FFFD, 0x80-0x9F are read as Windows-1252. Anything else, unknown
// names included, is kept as written.
[[nodiscard]] std::string decodeHtmlEntities(std::string_view text);

}  // namespace corvane::npbs
