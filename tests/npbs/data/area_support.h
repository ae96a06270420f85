#pragma once

// Shared by the area tests: golden answer/expected pairs under
// tests/testdata/<area>/, records as JSON, and a portal call whose requests
// are answered from a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "npbs/fetch.h"
#include "tests/support/fakes.h"

namespace corvane::npbs::testing {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::filesystem::path testdataDir(std::string_view area) {
  return std::filesystem::path(CORVANE_TESTDATA_DIR) / area;
}

// The stems of tests/testdata/<area>/*.xml, sorted.
inline std::vector<std::string> goldenCases(std::string_view area) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(testdataDir(area))) {
    if (e.path().extension() == ".xml") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

template <class R>
void writeList(JsonWriter& w, const std::vector<R>& records) {
  w.beginArray();
  for (const R& r : records) writeRecord(w, r);
  w.endArray();
}

template <class R>
std::string toJson(const std::vector<R>& records) {
  std::string out;
  JsonWriter w(out);
  writeList(w, records);
  return out;
}

// A portal call on a fixed day, its requests answered by `transport`.
class ScriptedCall {
 public:
  explicit ScriptedCall(LocalDate today = LocalDate{2025, 3, 7}) : today_(today) {
    session_.userNo = "12345678901";
    session_.sessionID = "SID1";
    session_.ccsession = "CC1";
    session_.wmonid = "WM1";
    session_.verbose = true;
  }
  [[nodiscard]] PortalCall call() const {
    return PortalCall{deadline_, transport, session_, sleeper_, today_};
  }
  [[nodiscard]] const PortalSession& session() const { return session_; }
  PortalSession& session() { return session_; }

  mutable test::ScriptedTransport transport;

 private:
  Deadline deadline_ = Deadline::after(std::chrono::seconds(60));
  PortalSession session_;
  mutable test::CountingSleeper sleeper_;
  LocalDate today_;
};

inline std::string businessErrorAnswer(std::string_view msg) {
  return "<Root><Parameters><Parameter id=\"ErrorCode\" type=\"string\">-1</Parameter>"
         "<Parameter id=\"ErrorMsg\" type=\"string\">" +
         std::string(msg) + "</Parameter></Parameters></Root>";
}

}  // namespace corvane::npbs::testing
