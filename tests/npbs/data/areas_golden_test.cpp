// Answers of the details, schedule and history screens and the records they
// must give: tests/testdata/<area>/<parser>_<case>.xml next to the JSON its
// records are written as. Adding a case is adding a pair of files and, for a
// parser with a row-count line, the rows it holds to kRowsFound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "area_support.h"
#include "base/json_writer.h"
#include "log_capture.h"
#include "npbs/areas/details.h"
#include "npbs/areas/history.h"
#include "npbs/areas/schedule.h"

namespace corvane::npbs {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

std::string trimmedEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The detail answers are asked for this number.
constexpr std::string_view kAskedFor = "L1234567890";

std::string detailJson(std::string_view answer) {
  std::string out;
  JsonWriter w(out);
  if (auto d = ParseBeneficiaryDetailXML(answer, kAskedFor)) {
    writeRecord(w, *d);
  } else {
    w.null();
  }
  return out;
}

// As the attendance section holds them: the visits, then the summary when there is one.
std::string attendanceJson(std::string_view answer) {
  AttendanceRecords a = ParseAttendanceXML(answer);
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("data");
  testing::writeList(w, a.Records);
  if (a.Summary) {
    w.key("summary");
    writeRecord(w, *a.Summary);
  }
  w.endObject();
  return out;
}

const std::vector<testing::GoldenParser>& parsers() {
  static const std::vector<testing::GoldenParser> all = {
      {"target_list_", [](auto t) { return testing::toJson(ParseEntOutTgtListXML(t)); },
       "EntOutTgtList"},
      {"detail_", detailJson},
      {"schedules_", [](auto t) { return testing::toJson(ParseServiceScheduleXML(t)); },
       "VisDyprList"},
      {"attendance_", attendanceJson, "RfidServiceList"},
      {"contract_history_", [](auto t) { return testing::toJson(ParseContractHistoryXML(t)); },
       "CtrContnList"},
      {"rfid_tags_", [](auto t) { return testing::toJson(ParseRfidTagXML(t)); }, "TagBcnList"},
      {"billing_contracts_", [](auto t) { return testing::toJson(ParseBillingContractXML(t)); },
       "BillingContnDtl"},
  };
  return all;
}

// The answers without the parser's dataset count every row they hold.
const testing::RowsFound kRowsFound = {
    {"details/target_list_basic", 3},
    {"details/target_list_empty", 0},
    {"schedule/schedules_basic", 5},
    {"schedule/schedules_no_rows", 0},
    {"schedule/attendance_basic", 2},  // the summary row is not counted
    {"schedule/attendance_no_rows", 0},
    {"schedule/attendance_no_summary_dataset", 1},
    {"schedule/attendance_no_visit_dataset", 2},
    {"history/contract_history_basic", 3},
    {"history/contract_history_error_page", 0},
    {"history/rfid_tags_basic", 2},
    {"history/rfid_tags_fallback", 2},
    {"history/billing_contracts_basic", 2},
};

// "details/detail_several_rows" and so on, over the three areas.
std::vector<std::string> goldenCases() {
  std::vector<std::string> names;
  for (const char* area : {"details", "schedule", "history"}) {
    for (const std::string& stem : testing::goldenCases(area)) {
      names.push_back(std::string(area) + "/" + stem);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

class AreaGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(AreaGolden, ParsesToExpectedJson) {
  const fs::path base = testing::testdataDir(GetParam());
  const std::string answer = testing::readFile(base.string() + ".xml");
  const std::string want = testing::readFile(base.string() + ".json");
  ASSERT_FALSE(want.empty()) << "missing " << GetParam() << ".json";
  const std::string name = base.filename().string();
  const testing::GoldenParser* parser = testing::parserFor(parsers(), name);
  ASSERT_NE(parser, nullptr) << "no parser for " << name;

  LogCapture log;
  EXPECT_EQ(parser->json(answer), trimmedEnd(want));
  // Every row found is counted, the dropped ones included.
  if (!parser->rowTag.empty()) {
    const std::string count_line = fmt::format("  [{}] 발견된 Row 수: {}", parser->rowTag,
                                               testing::statedRows(kRowsFound, GetParam()));
    EXPECT_THAT(log.lines(), ::testing::Contains(count_line));
  } else {
    EXPECT_THAT(log.lines(), ::testing::Each(::testing::Not(::testing::HasSubstr("Row 수"))));
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, AreaGolden, ::testing::ValuesIn(goldenCases()),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '/', '_');
                           return n;
                         });

}  // namespace
}  // namespace corvane::npbs
