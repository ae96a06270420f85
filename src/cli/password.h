#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// The certificate password when -password is empty. A password on the command
// line is readable by every local user through the process list; a file or
// the environment is not.
namespace corvane::cli {

inline constexpr const char* kPasswordEnv = "CORVANE_PASSWORD";

// The password in the text of a password file or of standard input: its first
// line, without its line end ("\n" or "\r\n"). `source` names where the text
// came from, for the error when it is not a password.
[[nodiscard]] Result<std::string> passwordFromText(std::string_view text, std::string_view source);

// The first line of `path`, without its line end ("\n" or "\r\n"). A file that
// group or others may read gives a warning line in the progress log (never the
// password). Error when the file cannot be read.
[[nodiscard]] Result<std::string> readPasswordFile(const std::string& path);

// The next sources in order: the first line of `password_file` (when given
// and not empty), then `env_value` (CORVANE_PASSWORD, may be null). Empty when
// neither gives a password; error when the file was given but is unreadable.
[[nodiscard]] Result<std::string> passwordFromFileOrEnv(const std::string& password_file,
                                                        const char* env_value);

}  // namespace corvane::cli
