#include "base/log.h"

#include <ctime>
#include <iostream>
#include <string>

namespace corvane::log {
namespace {
std::ostream* g_sink = nullptr;
}

void setSink(std::ostream* sink) { g_sink = sink; }
std::ostream& sink() { return g_sink != nullptr ? *g_sink : std::cerr; }

void line(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  std::size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string out(prefix, n);
  out.append(message);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  std::ostream& s = sink();
  s.write(out.data(), static_cast<std::streamsize>(out.size()));
  s.flush();
}

}  // namespace corvane::log
