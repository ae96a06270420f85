#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "npbs/record.h"
#include "npbs/session.h"

// The portal's Nexacro dataset XML: request documents are written from data
// (datasets as lists of columns and cells, a layout), and answers are read by
// plain scans, never by an XML parser: the portal's answers are large and only
// a few fixed shapes matter.
namespace corvane::npbs {

// ---- request documents ----------------------------------------------------

// The portal accepts either white-space layout; each endpoint keeps the one its
// browser screen sends.
enum class Layout {
  Tabbed,   // every element on its own line, one tab per nesting level
  Compact,  // the column list and the row each on one line (the gds_userInfo shape)
  Lined,    // one line per column and per cell, the tags around them run together
  // The column list on one line and the cells on one line, the tags around
  // them run together; in the session family the parameters and the full
  // gds_userInfo stay compact.
  Runs,
};

struct Column {
  std::string_view id;
  std::string_view type = "STRING";
  std::string_view size = "256";
};

struct Cell {
  std::string_view column;
  std::string_view value;
  bool emptyElement = false;  // written <Col id="X" /> (only one endpoint wants this)
};

// One dataset with one row; the row may leave declared columns out.
struct DatasetSpec {
  std::string_view id;
  std::span<const Column> columns;
  std::span<const Cell> row;
};

struct Parameter {
  std::string_view id;
  std::string_view value;  // empty: <Parameter id="X" />
};

// A whole document. Values are XML-escaped (& < >, and " inside attributes):
// values read from one answer come back decoded and may be sent in the next.
[[nodiscard]] std::string buildDocument(Layout layout, std::span<const Parameter> parameters,
                                        std::span<const DatasetSpec> datasets);

// ds_cond with every column declared STRING(256).
struct Condition {
  std::span<const std::string_view> columns;
  std::span<const Cell> row;
};

// Family 1: ds_cond alone.
[[nodiscard]] std::string buildConditionRequest(Layout layout, const Condition& cond);
// Family 2: the short gds_userInfo (institution, screen id) and ds_cond.
[[nodiscard]] std::string buildShortUserInfoRequest(Layout layout, const PortalSession& session,
                                                    std::string_view screen_id,
                                                    const Condition& cond);
// Family 3: the session parameters, the full gds_userInfo and ds_cond.
[[nodiscard]] std::string buildSessionRequest(Layout layout, const PortalSession& session,
                                              std::string_view screen_id, const Condition& cond,
                                              const LocalDate& today = LocalDate::today());

// The full gds_userInfo block in the compact layout, without a final line feed.
[[nodiscard]] std::string s2GdsUserInfo(const PortalSession& session, std::string_view screen_id,
                                        const LocalDate& today = LocalDate::today());

// Appends `value` with & < > escaped (and " when `attribute`).
void appendEscaped(std::string& out, std::string_view value, bool attribute = false);

// ---- answers --------------------------------------------------------------

// Every <Row>...</Row> of `text` (tags included), each ending at the first
// </Row> after its start; views into `text`.
[[nodiscard]] std::vector<std::string_view> extractAllRows(std::string_view text);

// The rows of the first <Dataset id="ID">...</Dataset>; when there is none,
// logs a warning and returns every row of the answer.
[[nodiscard]] std::vector<std::string_view> extractDatasetRows(std::string_view answer,
                                                               std::string_view id);

// The columns the answer declares for the rows extractDatasetRows(answer, id)
// returns: the ids of the dataset's <Column id="..."> elements, or, when the
// answer has no such dataset, those of every dataset (as for extractAllRows,
// which allDeclaredColumns serves). In document order, views into `answer`.
[[nodiscard]] std::vector<std::string_view> declaredColumns(std::string_view answer,
                                                            std::string_view id);
[[nodiscard]] std::vector<std::string_view> allDeclaredColumns(std::string_view answer);

// The value of the first <Col id="ID">value</Col> on one line of the row,
// entity-decoded in one pass (decodeHtmlEntities) and trimmed; empty when
// there is none.
[[nodiscard]] std::string extractXMLCol(std::string_view row, std::string_view id);

// Finds the raw values of several columns in one pass over a row; each the
// value extractXMLCol would find for that id (before decoding and trimming),
// or empty. values[i] belongs to ids[i]; both have the same size.
void scanColumns(std::string_view row, std::span<const std::string_view> ids,
                 std::span<std::string_view> values);

// A raw column value decoded in one pass (decodeHtmlEntities), then trimmed.
[[nodiscard]] std::string decodeColumnValue(std::string_view raw);

// Fills a record of type R from one row, by its declared columns: one pass
// over the row for all of them, large answers have hundreds of thousands.
template <class R>
[[nodiscard]] R readRow(std::string_view row) {
  static constexpr auto ids = columnIds<R>();
  std::array<std::string_view, ids.size()> raw{};
  scanColumns(row, ids, raw);
  return readRecord<R>([&](std::string_view id) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == id) return decodeColumnValue(raw[i]);
    }
    return extractXMLCol(row, id);
  });
}

struct MonthRange {
  std::string month;     // YYYYMM
  std::string firstDay;  // YYYYMMDD
  std::string lastDay;   // YYYYMMDD
};
// The current local month, or the month of `day`.
[[nodiscard]] MonthRange getCurrentMonthRange();
[[nodiscard]] MonthRange monthRangeOf(const LocalDate& day);

// A session request document built before a second login, with its
// JSESSIONID, ccsession and WMONID parameters written for `to` instead of
// `from`. Any other document is returned as it is.
[[nodiscard]] std::string rebindSessionParameters(std::string body, const SessionValues& from,
                                                  const SessionValues& to);

}  // namespace corvane::npbs
