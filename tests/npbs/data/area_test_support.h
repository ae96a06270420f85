#pragma once

// Shared pieces of the area tests: golden answer/JSON pairs, records as the
// result document writes them, and a portal call over a scripted transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "npbs/fetch.h"
#include "npbs/record.h"
#include "tests/support/fakes.h"

#include "tests/npbs/data/area_support.h"

namespace corvane::npbs::testing {

// The `data` of a section: a list, no list (null), or one record or none (a
// list of one or null).
template <class R>
std::string sectionJson(const std::optional<std::vector<R>>& records) {
  std::string out;
  JsonWriter w(out);
  if (!records) {
    w.null();
    return out;
  }
  w.beginArray();
  for (const R& r : *records) writeRecord(w, r);
  w.endArray();
  return out;
}
template <class R>
std::string sectionJson(const std::vector<R>& records) {
  return sectionJson(std::optional<std::vector<R>>(records));
}
template <class R>
std::string sectionJson(const std::optional<R>& record) {
  if (!record) return sectionJson(std::optional<std::vector<R>>());
  return sectionJson(std::vector<R>{*record});
}

// The answers of tests/testdata/<area>/, by file name, each with its .json.
inline std::vector<std::string> goldenAnswers(const std::string& area) {
  std::vector<std::string> names;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(CORVANE_TESTDATA_DIR) / area)) {
    if (e.path().extension() != ".json") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A test name from an answer's file name: letters and digits only.
inline std::string caseName(const std::string& file) {
  std::string name;
  for (char c : file) {
    name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  }
  return name;
}

// A logged-in call of 15 March 2025 whose requests the script answers.
class LoggedInCall {
 public:
  LoggedInCall() {
    session.userNo = "12345678901";
    session.sessionID = "SESSION-1";
    session.ccsession = "CC-1";
    session.wmonid = "WM-1";
    session.verbose = true;
  }
  [[nodiscard]] PortalCall call() {
    return PortalCall{deadline, transport, session, sleeper, LocalDate{2025, 3, 15}};
  }
  // The only request's body; fails the test when there was not exactly one.
  [[nodiscard]] std::string body() const {
    EXPECT_EQ(transport.requests.size(), 1u);
    return transport.requests.empty() ? std::string() : transport.requests.front().body;
  }

  Deadline deadline = Deadline::after(std::chrono::seconds(60));
  test::ScriptedTransport transport;
  test::CountingSleeper sleeper;
  PortalSession session;
};

}  // namespace corvane::npbs::testing
