#pragma once

// Shared by the area tests: golden answer/expected pairs under
// tests/testdata/<area>/, records as the result document writes them, the
// condition documents the requests carry, and portal calls whose requests
// are answered from a script.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/settings.h"
#include "log_capture.h"
#include "npbs/dataset.h"
#include "npbs/fetch.h"
#include "npbs/record.h"
#include "tests/support/fakes.h"
#include "tools/testing/test_paths.h"

namespace corvane::npbs::testing {

// ---- golden files ---------------------------------------------------------

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::filesystem::path testdataDir(std::string_view area) {
  return std::filesystem::path(::corvane::testing::testdataDir()) / area;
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

// tests/testdata/<area>/<stem>.xml and the .json its records must give.
struct GoldenPair {
  std::string answer;
  std::string want;
};
inline GoldenPair readGolden(std::string_view area, const std::string& stem) {
  const std::filesystem::path dir = testdataDir(area);
  return {readFile(dir / (stem + ".xml")), readFile(dir / (stem + ".json"))};
}

// The answers of tests/testdata/<area>/, by file name, each with its .json:
// every file that is not a .json, whatever the answer's format.
inline std::vector<std::string> goldenAnswers(std::string_view area) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(testdataDir(area))) {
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

// ---- records as JSON --------------------------------------------------------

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

// The `data` of a section: a list, no list (null), or one record or none (a
// list of one or null).
template <class R>
std::string sectionJson(const std::optional<std::vector<R>>& records) {
  if (!records) {
    std::string out;
    JsonWriter w(out);
    w.null();
    return out;
  }
  return toJson(*records);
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

// The parser of the golden answers whose file names start with `prefix`: the
// records it gives as JSON and the row-count line it logs.
struct GoldenParser {
  std::string_view prefix;
  std::function<std::string(std::string_view)> json;
  std::string_view rowTag{};  // empty: the parser writes no row-count line
};

// The rows each golden answer holds where its parser looks (its dataset, or
// every row of the answer when that dataset is missing), counted by hand in
// the file: what the row-count line must show. Keyed by the answer's stem.
using RowsFound = std::map<std::string, std::size_t, std::less<>>;

// The stated count of `stem`; a failure when there is none.
inline std::size_t statedRows(const RowsFound& rows, std::string_view stem) {
  auto it = rows.find(stem);
  if (it == rows.end()) {
    ADD_FAILURE() << "state the rows found in " << stem;
    return 0;
  }
  return it->second;
}

// The first of `parsers` for this answer file; null when there is none.
inline const GoldenParser* parserFor(const std::vector<GoldenParser>& parsers,
                                     std::string_view file) {
  auto it = std::find_if(parsers.begin(), parsers.end(),
                         [&](const GoldenParser& p) { return file.starts_with(p.prefix); });
  return it == parsers.end() ? nullptr : &*it;
}

// What is checked of the log of a parser that writes no row-count line.
enum class UntaggedLog { Unchecked, Empty };

// tests/testdata/<area>/<file> parses to its .json (one trailing newline
// aside), and a parser with a row-count line logs that line alone, counting
// every row `rows` states for the file, the dropped ones too.
inline void expectGoldenAnswer(std::string_view area, const std::string& file,
                               const std::vector<GoldenParser>& parsers, UntaggedLog untagged,
                               const RowsFound& rows) {
  const std::filesystem::path dir = testdataDir(area);
  const std::string answer = readFile(dir / file);
  std::string want = readFile(dir / std::filesystem::path(file).replace_extension(".json"));
  ASSERT_FALSE(want.empty()) << "missing the .json of " << file;
  if (want.ends_with('\n')) want.pop_back();
  const GoldenParser* parser = parserFor(parsers, file);
  ASSERT_NE(parser, nullptr) << "no parser for " << file;

  LogCapture log;
  EXPECT_EQ(parser->json(answer), want);
  if (!parser->rowTag.empty()) {
    const std::string stem = std::filesystem::path(file).stem().string();
    EXPECT_THAT(log.lines(),
                ::testing::ElementsAre(fmt::format("  [{}] 발견된 Row 수: {}", parser->rowTag,
                                                   statedRows(rows, stem))));
  } else if (untagged == UntaggedLog::Empty) {
    EXPECT_THAT(log.lines(), ::testing::IsEmpty());
  }
}

// ---- requests ---------------------------------------------------------------

using Cells = std::vector<std::pair<std::string, std::string>>;

// The compact condition document, spelt out: declarations and cells each on
// a line of their own between tags that run together.
inline std::string linedDocument(const Cells& cells) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root xmlns=\"" +
                    settings::datasetNamespace() + "\">\n\t<Dataset id=\"ds_cond\"><ColumnInfo>\n";
  for (const auto& [column, value] : cells) {
    doc += "\t\t<Column id=\"" + column + "\" type=\"STRING\" size=\"256\"/>\n";
  }
  doc += "\t</ColumnInfo><Rows><Row>\n";
  for (const auto& [column, value] : cells) {
    doc += "\t\t<Col id=\"" + column + "\">" + value + "</Col>\n";
  }
  return doc + "\t</Row></Rows></Dataset>\n</Root>";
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

// A logged-in call of 15 March 2025 whose requests the script answers. Its
// session ids are its own: the SSV bodies its tests expect carry them.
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

// A fetch that sends one lined condition document: where to and which cells.
struct LinedRequestCase {
  const char* name;
  std::function<bool(const PortalCall&)> fetch;
  const char* url;  // path and query
  Cells cells;
};
inline void PrintTo(const LinedRequestCase& c, std::ostream* os) {
  *os << c.name;
}

inline void expectLinedRequest(const LinedRequestCase& c) {
  LoggedInCall s;
  s.transport.answer(test::ScriptedTransport::pathOf(c.url), "<Root/>");
  LogCapture log;
  EXPECT_TRUE(c.fetch(s.call()));
  ASSERT_EQ(s.transport.requests.size(), 1u);
  EXPECT_EQ(s.transport.requests[0].url, settings::portalBaseURL() + c.url);
  EXPECT_EQ(s.body(), linedDocument(c.cells));
}

inline std::string businessErrorAnswer(std::string_view msg) {
  return "<Root><Parameters><Parameter id=\"ErrorCode\" type=\"string\">-1</Parameter>"
         "<Parameter id=\"ErrorMsg\" type=\"string\">" +
         std::string(msg) + "</Parameter></Parameters></Root>";
}

}  // namespace corvane::npbs::testing
