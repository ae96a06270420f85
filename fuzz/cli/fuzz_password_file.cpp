// Password-file bytes through the decoder that turns them into the password.
// A password comes back as one line, without its line feed.
// An error never repeats what may be the password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/password.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto password = corvane::cli::passwordFromText(text, "password.txt");
  if (password) {
    if (password->find('\n') != std::string::npos) std::abort();
    return 0;
  }
  // A first line of some length is a password, and never part of the error.
  const std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() >= 8 && password.error().text().find(line) != std::string::npos) std::abort();
  return 0;
}
