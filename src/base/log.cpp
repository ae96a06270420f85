/*
 * Writes timestamped progress lines to a sink kept in file-scope state. setSink chooses the stream
 * and the filter; line writes only under Lines::All, while warningLine and lineTo always write.
 */
#include "base/log.h"

#include <ctime>
#include <iostream>
#include <string>

#include "base/platform.h"

namespace corvane::log {
namespace {
std::ostream* g_sink = nullptr;
Lines g_lines = Lines::All;

void writeTo(std::ostream& s, std::string_view message) {
  const platform::LocalTime t = platform::localTime(std::time(nullptr));
  std::string out = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", t.year, t.month, t.day,
                                t.hour, t.minute, t.second);
  out.append(message);
  // Each call writes one whole line and flushes it, so the line is out before the program goes on.
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  s.write(out.data(), static_cast<std::streamsize>(out.size()));
  s.flush();
}

void write(std::string_view message) {
  writeTo(sink(), message);
}
}  // namespace

void setSink(std::ostream* sink, Lines lines) {
  g_sink = sink;
  // Going back to standard error also resets the filter, so a quiet setting never outlives its
  // sink.
  g_lines = sink != nullptr ? lines : Lines::All;
}
std::ostream& sink() {
  return g_sink != nullptr ? *g_sink : std::cerr;
}

void line(std::string_view message) {
  if (g_lines == Lines::All) write(message);
}

void warningLine(std::string_view message) {
  write(message);
}

void lineTo(std::ostream& stream, std::string_view message) {
  writeTo(stream, message);
}

}  // namespace corvane::log
