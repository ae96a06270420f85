#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/platform.h"

// Arguments kept in a file: "@FILE" on the command line stands for the lines
// of FILE, so that a scheduled task's command line stays short (schtasks /TR
// takes 262 characters) and its arguments can be edited in Notepad.
namespace corvane::cli {

// The arguments in the text of response file `path`: one a line, without
// the blanks (spaces, tabs) at its start and end; "\r\n" or "\n" line ends;
// blank lines and lines starting with "#" skipped; UTF-8 (a byte order mark is
// skipped) or UTF-16 with a byte order mark. A line in double quotes is the
// text between them exactly ("  pw  " is the argument with its blanks, "#x"
// and "@x" are those texts, ""x"" is "x" with its quotes). "@@x" is the
// argument "@x"; any other line starting with "@" would name a response file
// inside one, which is refused. Errors name `path` and a line's number, never
// a line: the line may be the password.
[[nodiscard]] Result<std::vector<std::string>> responseFileArguments(std::string_view text,
                                                                     std::string_view path);

// A response file of the command line and the arguments it gave.
struct ResponseFile {
  std::string path;
  std::size_t first = 0;  // where its arguments start in the expanded list
  std::size_t count = 0;
  platform::ReaderCheck readers;  // judged on the open file
};

// The command line with every "@FILE" replaced by FILE's arguments and
// "@@x" by "@x". Its arguments are wiped when it goes: a response file may
// hold the password.
struct ExpandedArguments {
  std::vector<std::string> args;
  std::vector<ResponseFile> files;

  ExpandedArguments() = default;
  ExpandedArguments(ExpandedArguments&&) = default;
  ExpandedArguments& operator=(ExpandedArguments&&) = delete;
  ExpandedArguments(const ExpandedArguments&) = delete;
  ExpandedArguments& operator=(const ExpandedArguments&) = delete;
  ~ExpandedArguments();
};

// Error for a response file that cannot be read (named, unless it stands
// where the password's value does) or is refused by responseFileArguments.
[[nodiscard]] Result<ExpandedArguments> expandResponseFiles(std::span<const std::string> args);

// Overwrites every argument's bytes and empties the list.
void wipeArguments(std::vector<std::string>& args);

}  // namespace corvane::cli
