#pragma once

#include <fmt/format.h>

#include <iosfwd>
#include <string_view>
#include <utility>

// The progress log: lines on standard error (or the stream the driver hands
// over), each prefixed with the local "YYYY/MM/DD HH:MM:SS ". A message that
// begins with a line feed gets it right after the prefix; a line feed is added
// unless the message already ends with one. The password, the private key, the
// cookies and the session id must never be passed here.
namespace corvane::log {

// Where lines go; nullptr restores standard error. The program is single-threaded.
void setSink(std::ostream* sink);
std::ostream& sink();

void line(std::string_view message);

template <class... Args>
void print(fmt::format_string<Args...> f, Args&&... args) {
  line(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace corvane::log
