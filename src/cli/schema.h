#pragma once

#include <string>
#include <string_view>
#include <vector>

// The result document's JSON Schema (draft 2020-12): the contract a calling
// program can validate against, generated from the declarations that write
// the document.
namespace corvane::cli {

// Every errorCode a failure document can carry, each once, in the order the
// driver meets them: its own codes, then the hard fetches' in mode order.
[[nodiscard]] std::vector<std::string_view> errorCodes();

// The schema's exact text: two-space indentation, a single trailing LF.
[[nodiscard]] std::string resultSchema();

}  // namespace corvane::cli
