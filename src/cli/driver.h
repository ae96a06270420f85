#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "cli/portal.h"

namespace corvane::cli {

// One whole run: `args` without the program name. The result document (or
// the version line) goes to `out`, the progress log and parser messages to
// `err`. Returns the exit status: 0 success, 1 failure document or unwritable
// document, 2 refused command line.
// The password's argument is overwritten in `args` once read (see parseFlags).
[[nodiscard]] int run(std::vector<std::string> args, std::ostream& out, std::ostream& err,
                      const Portal& portal);
// The same against the real portal.
[[nodiscard]] int run(std::vector<std::string> args, std::ostream& out, std::ostream& err);

}  // namespace corvane::cli
