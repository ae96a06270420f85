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

// What a sink lets through. A quiet run keeps only the warnings about the
// result (a drift alarm, a certificate about to expire, a section left out),
// which a calling program must still see.
enum class Lines { All, WarningsOnly };

// Where lines go; nullptr restores standard error. The program is single-threaded.
void setSink(std::ostream* sink, Lines lines = Lines::All);
std::ostream& sink();

// A progress line.
void line(std::string_view message);
// A line that a quiet run still writes.
void warningLine(std::string_view message);

// A line, prefixed as the log's are, written to `stream` whatever the sink:
// for a line that must also reach another place (the outcome on standard
// error when the log goes to a file).
void lineTo(std::ostream& stream, std::string_view message);

template <class... Args>
void print(fmt::format_string<Args...> f, Args&&... args) {
  line(fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(fmt::format_string<Args...> f, Args&&... args) {
  warningLine(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace corvane::log
