/*
 * Checks the evaluation area's eight queries against golden answers and a scripted portal. The
 * query<Ep>() template turns each endpoint constant into a Query. A Query holds the endpoint's
 * label, its path without the query string, and its failure text. It also holds a parse lambda and
 * a fetch lambda, and both render rows as JSON. queries() keeps these in a static map keyed by
 * golden-file prefix. The golden test finds a query by file-name prefix and compares the JSON and
 * the last log line against kRowsFound. The query tests script a business error and then an empty
 * answer for each path, and the screen test pairs queries that must post identical bodies.
 */
#include "npbs/areas/evaluation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "area_support.h"
#include "log_capture.h"

namespace corvane::npbs {
namespace {

using ::testing::HasSubstr;
using testing::LogCapture;

// One query of the area, by its endpoint, with its records as JSON.
struct Query {
  // The label appears bracketed in the parser's row-count log line, which the golden test compares
  // exactly.
  std::string_view label;
  std::string_view path;
  // The failure text is the context a failed fetch puts in front of the wrapped business error.
  std::string_view failure;
  std::function<std::string(std::string_view)> parse;
  // Returns the fetched rows as JSON, or the fetch's error moved out unchanged.
  std::function<Result<std::string>(const PortalCall&, std::string_view)> fetch;
};

// Ep is a reference to an endpoint constant passed as a template argument. Both lambdas can
// therefore read it without capturing anything.
template <const auto& Ep>
Query query() {
  // Everything from the first '?' on is dropped, so "x.do?a=1" gives "x.do". Without a '?', find
  // returns npos and substr keeps the whole path.
  std::string_view path = Ep.path.substr(0, Ep.path.find('?'));
  return {Ep.label, path, Ep.failure,
          [](std::string_view text) { return testing::toJson(parseRows(Ep, text)); },
          [](const PortalCall& call, std::string_view year) -> Result<std::string> {
            auto rows = FetchEvaluation(call, Ep, year);
            if (!rows) return std::unexpected(std::move(rows).error());
            return testing::toJson(*rows);
          }};
}

// Golden files are named after the query: <query>_<case>.xml.
const std::map<std::string, Query>& queries() {
  // The table is built once, on first use, and shared by every test; its keys are the golden-file
  // prefixes.
  static const std::map<std::string, Query> table{
      {"self_list", query<kEvalSelfList>()},
      {"self_detail", query<kEvalSelfDetail>()},
      {"result_list", query<kEvalResultList>()},
      {"grade_detail", query<kEvalGradeDetail>()},
      {"bonus_notice", query<kEvalBonusNotice>()},
      {"bonus_pay", query<kEvalBonusPay>()},
      {"schedule_regular", query<kEvalScheduleRegular>()},
      {"schedule_anytime", query<kEvalScheduleAnytime>()},
  };
  return table;
}

// Matching uses the key plus '_', so "self_list_scores" picks self_list and never self_detail.
// Keys are visited in map order, and the first match wins.
const Query& queryOf(const std::string& golden) {
  for (const auto& [prefix, q] : queries()) {
    if (golden.starts_with(prefix + "_")) return q;
  }
  // An unknown name records a non-fatal failure and returns an empty Query. That Query's empty
  // parse then stops the caller at ASSERT_TRUE(q.parse).
  ADD_FAILURE() << "no query for " << golden;
  static const Query none{};
  return none;
}

// The row count each golden case's parser must log, looked up by case name through statedRows.
const testing::RowsFound kRowsFound = {
    {"bonus_notice_rate", 1},
    {"bonus_pay_amounts", 2},
    {"grade_detail_area", 1},
    {"result_list_years", 2},
    {"schedule_anytime_empty_cells", 1},
    {"schedule_regular_date", 1},
    {"self_detail_text", 1},
    {"self_list_scores", 3},
};

class EvaluationGolden : public ::testing::TestWithParam<std::string> {};
TEST_P(EvaluationGolden, ParsesToExpectedJson) {
  // The assertion below treats an empty expected JSON as a missing .json file.
  const auto [answer, want] = testing::readGolden("evaluation", GetParam());
  ASSERT_FALSE(want.empty()) << "missing " << GetParam() << ".json";
  const Query& q = queryOf(GetParam());
  ASSERT_TRUE(q.parse);
  // The capture starts right before parsing, so lastLine is the line written by this parse.
  LogCapture log;
  EXPECT_EQ(q.parse(answer), want);
  EXPECT_EQ(log.lastLine(), "  [" + std::string(q.label) + "] 발견된 Row 수: " +
                                std::to_string(testing::statedRows(kRowsFound, GetParam())));
}
// Cases are the golden files listed for "evaluation", and each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Answers, EvaluationGolden,
                         ::testing::ValuesIn(testing::goldenCases("evaluation")),
                         [](const auto& info) { return info.param; });

class EvaluationQueries : public ::testing::TestWithParam<std::string> {};

// The condition is the institution and the year as given; no completion line.
TEST_P(EvaluationQueries, SendTheYearAndWrapFailures) {
  // at() throws for a name missing from the table, so the instantiation list must match the
  // table's keys.
  const Query& q = queries().at(GetParam());
  testing::ScriptedCall sc;
  // The first answer is a business error. The wrapped text must start with the query's failure
  // context, and the BusinessError must stay findable.
  sc.transport.answer(std::string(q.path),
                      testing::businessErrorAnswer("평가 대상 기관이 아닙니다"));
  LogCapture log;
  auto rows = q.fetch(sc.call(), "2023년");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text(),
            std::string(q.failure) + ": NPBS 비즈니스 에러 (code=-1): 평가 대상 기관이 아닙니다");
  EXPECT_NE(rows.error().find<BusinessError>(), nullptr);
  // The business error produces exactly one request.
  ASSERT_EQ(sc.transport.requests.size(), 1u);
  // The year goes into the condition row exactly as passed, "2023년" with its suffix, after the
  // LTC_ADMIN_SYM cell.
  EXPECT_THAT(sc.transport.requests[0].body,
              HasSubstr("\t\t<Col id=\"LTC_ADMIN_SYM\">12345678901</Col>"
                        "<Col id=\"VLT_YY\">2023년</Col>\n"));

  // A one-row empty answer must succeed without any completion line carrying the check mark; the
  // history fetches, by contrast, do log one.
  sc.transport.answer(std::string(q.path),
                      "<Root><Dataset id=\"ds_result\"><Rows><Row>"
                      "</Row></Rows></Dataset></Root>");
  LogCapture quiet;
  ASSERT_TRUE(q.fetch(sc.call(), "2023"));
  EXPECT_THAT(quiet.text(), ::testing::Not(HasSubstr("✅")));
}
INSTANTIATE_TEST_SUITE_P(All, EvaluationQueries,
                         ::testing::Values("self_list", "self_detail", "result_list",
                                           "grade_detail", "bonus_notice", "bonus_pay",
                                           "schedule_regular", "schedule_anytime"),
                         [](const auto& info) { return info.param; });

// Two queries of one screen send the same document.
TEST(EvaluationQueries, ShareTheDocumentOfTheirScreen) {
  const std::pair<const char*, const char*> screens[] = {
      {"self_list", "self_detail"}, {"result_list", "grade_detail"}, {"bonus_notice", "bonus_pay"}};
  testing::ScriptedCall sc;
  LogCapture log;
  for (auto [a, b] : screens) {
    SCOPED_TRACE(a);
    // Requests are cleared for each pair, so indices 0 and 1 always belong to the current pair.
    sc.transport.requests.clear();
    for (const char* name : {a, b}) {
      const Query& q = queries().at(name);
      sc.transport.answer(std::string(q.path), "<Root></Root>");
      ASSERT_TRUE(q.fetch(sc.call(), "2024"));
    }
    ASSERT_EQ(sc.transport.requests.size(), 2u);
    // The two queries differ only in endpoint: the bodies are identical and the URLs are not.
    EXPECT_EQ(sc.transport.requests[0].body, sc.transport.requests[1].body);
    EXPECT_NE(sc.transport.requests[0].url, sc.transport.requests[1].url);
  }
}

}  // namespace
}  // namespace corvane::npbs
