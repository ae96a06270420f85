#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/platform.h"
#include "base/secret.h"

// The certificate password when -password is empty. A password on the command
// line is readable by every local user through the process list; a file or
// the environment is not.
namespace corvane::cli {

inline constexpr const char* kPasswordEnv = "CORVANE_PASSWORD";

// Logged after a key that did not decrypt under a password file's first line
// that ends in blanks: cmd's `echo pw > file` writes "pw " and nothing shows it.
inline constexpr std::string_view kTrailingBlankWarning =
    "⚠️ 비밀번호 파일의 첫 줄 끝에 공백이 있음";

// The password in the text of a password file or of standard input: its first
// line, without its line end ("\n" or "\r\n"), as Windows tools write it too:
// a UTF-8 byte order mark is skipped, and a text that starts with a UTF-16LE
// or UTF-16BE one is read as UTF-16. Blanks at the line's end are kept (a
// password may end in one). `source` names where the text came from, for the
// error when it is not a password: a text with NUL bytes and no byte order
// mark is not text.
[[nodiscard]] Result<Secret> passwordFromText(std::string_view text, std::string_view source);

// A warning (kept by a quiet run) that the file at `path`, which holds the
// password, may be read by others, or that this could not be checked; nothing
// for a file only its owner may read.
void warnAboutReaders(std::string_view path, const platform::ReaderCheck& check);

// Whether a password ends in a space or a tab.
[[nodiscard]] bool endsInBlank(std::string_view password);

// The password in the first line of `path` (as passwordFromText reads it). A
// file that others than its owner may read, or whose rights cannot be checked,
// gives a warning line in the progress log (never the password). Error when
// the file cannot be read. The file is read straight into a Secret, and a
// UTF-16 one decoded into another.
[[nodiscard]] Result<Secret> readPasswordFile(const std::string& path);

// A password from the sources after -password, and whether it came from the
// password file.
struct OtherPassword {
  Secret text;
  bool fromFile = false;
};

// The next sources in order: the first line of `password_file` (when given
// and not empty), then CORVANE_PASSWORD. Empty when neither gives a password;
// error when the file was given but is unreadable.
[[nodiscard]] Result<OtherPassword> passwordFromFileOrEnv(const std::string& password_file);

}  // namespace corvane::cli
