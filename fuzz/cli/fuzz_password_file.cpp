// Password-file bytes through the decoder that turns them into the password.
// A password comes back as one line, without its line feed.
// An error never repeats what may be the password.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/password.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto password = corvane::cli::passwordFromText(text, "password.txt");
  if (password) {
    if (password->view().find('\n') != std::string::npos) std::abort();
    return 0;
  }
  // A first line of some length is a password, and never part of the error.
  // Only lines holding a control byte are judged: no message of the decoder
  // has one, so such a line cannot be made of the message's own words.
  const std::string_view line = text.substr(0, text.find('\n'));
  const bool has_control = std::any_of(line.begin(), line.end(), [](char c) {
    return c != '\0' && c != '\t' && c != '\r' && static_cast<unsigned char>(c) < 0x20;
  });
  if (line.size() >= 8 && has_control && password.error().text().find(line) != std::string::npos)
    std::abort();
  return 0;
}
