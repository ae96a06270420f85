// Response-file bytes through the decoder that turns them into arguments.
// An argument is never more than one line; a line that names another response
// file is refused and never yields an argument that does, nor does a comment,
// unless a double-quoted line asks for it; an error never
// repeats a line of the file (it may be the password).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/response_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto args = corvane::cli::responseFileArguments(text, "nightly.args");
  if (args) {
    // Text searches below read UTF-8 files only; a UTF-16 file's lines are
    // checked for the line break alone.
    const bool utf16 = text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
    for (const std::string& arg : *args) {
      if (arg.find('\n') != std::string::npos) std::abort();
      if (utf16) continue;
      // Empty, or starting with "#" or "@": only as a double-quoted line says.
      const bool quoted = text.find("\"" + arg + "\"") != std::string_view::npos;
      if ((arg.empty() || arg.starts_with('#')) && !quoted) std::abort();
      if (arg.size() > 1 && arg.starts_with('@') &&
          text.find("@" + arg) == std::string_view::npos && !quoted) {
        std::abort();  // "@x" only from a line "@@x" or "\"@x\""
      }
    }
    return 0;
  }
  // Every message is the file's name, a line number and fixed words: a line
  // of the file with a control byte in it (which no message has) is never
  // part of one.
  const std::string error = args.error().text();
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    bool has_control = false;
    for (char c : line) {
      if (c != '\0' && c != '\t' && c != '\r' && static_cast<unsigned char>(c) < 0x20) {
        has_control = true;
      }
    }
    if (line.size() >= 8 && has_control && error.find(line) != std::string::npos) std::abort();
    at = end + 1;
  }
  return 0;
}
