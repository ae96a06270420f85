#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"

namespace corvane::npbs::testing {

// Collects the progress log of one test; lines without their time prefix.
class LogCapture {
 public:
  LogCapture() { log::setSink(&out_); }
  ~LogCapture() { log::setSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::string text() const { return out_.str(); }
  // "YYYY/MM/DD HH:MM:SS " is 20 bytes.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(out_.str());
    for (std::string l; std::getline(in, l);) result.push_back(l.size() >= 20 ? l.substr(20) : l);
    return result;
  }
  // The last line, or an empty text when nothing was logged.
  [[nodiscard]] std::string lastLine() const {
    auto all = lines();
    return all.empty() ? std::string() : all.back();
  }

 private:
  std::ostringstream out_;
};

}  // namespace corvane::npbs::testing
