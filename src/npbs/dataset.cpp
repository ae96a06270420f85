/*
 * Writes the portal's request documents as strings and reads its answers by substring scans. On
 * the request side, buildDocument and the three family builders turn spans of Column, Cell and
 * Parameter into an XML declaration, a Root element carrying the namespace from settings, an
 * optional Parameters block and datasets whose white space follows the Layout; every text passes
 * through appendEscaped. On the answer side, findDataset narrows an answer to one dataset,
 * extractAllRows splits rows, allDeclaredColumns reads column ids, scanColumns finds the raw
 * values of many ids in one pass, and decodeColumnValue decodes entities and trims.
 * rebindSessionParameters matches appendParameter's exact output, so it relies on the writer's
 * form. Returned views point into the caller's text, which must outlive them.
 */
#include "npbs/dataset.h"

#include <array>
#include <cstring>
#include <optional>

#include "base/log.h"
#include "base/settings.h"
#include "npbs/convert.h"
#include "npbs/html_entities.h"

namespace corvane::npbs {
namespace {

// The gds_userInfo columns the portal's browser client declares, in its order.
constexpr std::string_view kS32 = "32";
constexpr std::string_view kS256 = "256";
// 43 declarations: the first 35 are size 32 and the last 8 are size 256, all typed lowercase
// "string". The row built in fullUserInfoRow fills only 7 of them.
constexpr std::array<Column, 43> kFullUserInfoColumns{{
    {"YKIHO", "string", kS32},
    {"ADMIN_PTTN_CD_NM", "string", kS32},
    {"TODAY", "string", kS32},
    {"LTC_MGMT_NO", "string", kS32},
    {"BRCH_CD", "string", kS32},
    {"CRTF_SERIAL", "string", kS32},
    {"SERVER_NAME", "string", kS32},
    {"ADMIN_PTTN_CD", "string", kS32},
    {"USER_NM", "string", kS32},
    {"ADMIN_SYM", "string", kS32},
    {"RESULT", "string", kS32},
    {"NM_ID", "string", kS32},
    {"YOYANG_KIND_CD", "string", kS32},
    {"HIPIN", "string", kS32},
    {"PSTN_TYPE", "string", kS32},
    {"AGE", "string", kS32},
    {"USER_ID", "string", kS32},
    {"USER_TYPE_NM", "string", kS32},
    {"CMMB_TYPE_CD", "string", kS32},
    {"BDAY", "string", kS32},
    {"CEN_TYPE", "string", kS32},
    {"ADMIN_KIND_CD", "string", kS32},
    {"LTC_ADMIN_SYM", "string", kS32},
    {"USER_TYPE", "string", kS32},
    {"QLF_TYPE", "string", kS32},
    {"SERVER_IP", "string", kS32},
    {"BRCH_NM", "string", kS32},
    {"USER_IP", "string", kS32},
    {"CON_TYPE", "string", kS32},
    {"ADMIN_KIND_CD_NM", "string", kS32},
    {"USER_AUTH", "string", kS32},
    {"YOYANG_STAT_CD", "string", kS32},
    {"EGGR_NM", "string", kS32},
    {"PAYMT_VLT_CLSFC_TYPE_CD", "string", kS32},
    {"_ROW_STATUS", "string", kS32},
    {"PGM_ID", "string", kS256},
    {"BTN_PROC_TYPE", "string", kS256},
    {"BUSI_LOG_CONTN", "string", kS256},
    {"INDI_INFO_INQ_RSN_CD", "string", kS256},
    {"INQ_COND_CONTN", "string", kS256},
    {"RNE", "string", kS256},
    {"OBJTR_HIPIN", "string", kS256},
    {"INQ_DATA_CNT", "string", kS256},
}};

// These take Column's defaults, STRING and 256.
constexpr std::array<Column, 4> kShortUserInfoColumns{{
    {"LTC_ADMIN_SYM"},
    {"ADMIN_PTTN_CD"},
    {"PGM_ID"},
    {"BTN_PROC_TYPE"},
}};

void appendTabs(std::string& out, int n) {
  out.append(static_cast<std::size_t>(n), '\t');
}

// Only the Lined layout passes false, which writes "/> instead of " />.
void appendColumn(std::string& out, const Column& c, bool blank_before_slash = true) {
  out += "<Column id=\"";
  appendEscaped(out, c.id, true);
  out += "\" type=\"";
  appendEscaped(out, c.type, true);
  out += "\" size=\"";
  appendEscaped(out, c.size, true);
  out += blank_before_slash ? "\" />" : "\"/>";
}

// An empty-element cell is written self-closing and its value is dropped. A plain cell with an
// empty value still gets a start and an end tag.
void appendCell(std::string& out, const Cell& c) {
  out += "<Col id=\"";
  appendEscaped(out, c.column, true);
  if (c.emptyElement) {
    out += "\" />";
    return;
  }
  out += "\">";
  appendEscaped(out, c.value);
  out += "</Col>";
}

void appendParameter(std::string& out, const Parameter& p) {
  out += "<Parameter id=\"";
  appendEscaped(out, p.id, true);
  // Unlike cells, a parameter becomes self-closing just because its value is empty, as
  // NetFunnel_ID does in buildSessionRequest.
  if (p.value.empty()) {
    out += "\" />";
    return;
  }
  out += "\">";
  appendEscaped(out, p.value);
  out += "</Parameter>";
}

// Writes one dataset, from its first tab to its closing tag (no line feed).
void appendDataset(std::string& out, Layout layout, const DatasetSpec& ds) {
  // Runs and Lined return early. Tabbed and Compact share the opening written below, and any
  // layout other than these four takes the Compact path.
  out += "\t<Dataset id=\"";
  appendEscaped(out, ds.id, true);
  if (layout == Layout::Runs) {
    out += "\"><ColumnInfo>\n\t\t";
    for (const Column& c : ds.columns) appendColumn(out, c);
    out += "\n\t</ColumnInfo><Rows><Row>\n\t\t";
    for (const Cell& c : ds.row) appendCell(out, c);
    out += "\n\t</Row></Rows></Dataset>";
    return;
  }
  if (layout == Layout::Lined) {
    out += "\"><ColumnInfo>\n";
    for (const Column& c : ds.columns) {
      appendTabs(out, 2);
      appendColumn(out, c, false);
      out += '\n';
    }
    out += "\t</ColumnInfo><Rows><Row>\n";
    for (const Cell& c : ds.row) {
      appendTabs(out, 2);
      appendCell(out, c);
      out += '\n';
    }
    out += "\t</Row></Rows></Dataset>";
    return;
  }
  // Only Tabbed and Compact reach this point.
  out += "\">\n\t\t<ColumnInfo>\n";
  if (layout == Layout::Tabbed) {
    for (const Column& c : ds.columns) {
      appendTabs(out, 3);
      appendColumn(out, c);
      out += '\n';
    }
    out += "\t\t</ColumnInfo>\n\t\t<Rows>\n\t\t\t<Row>\n";
    for (const Cell& c : ds.row) {
      appendTabs(out, 4);
      appendCell(out, c);
      out += '\n';
    }
    out += "\t\t\t</Row>\n\t\t</Rows>\n\t</Dataset>";
    return;
  }
  // Compact puts all columns on one line and all cells on one line, at three tabs.
  out += "\t\t\t";
  for (const Column& c : ds.columns) appendColumn(out, c);
  out += "\n\t\t</ColumnInfo>\n\t\t<Rows><Row>\n\t\t\t";
  for (const Cell& c : ds.row) appendCell(out, c);
  out += "\n\t\t</Row></Rows>\n\t</Dataset>";
}

void appendParameters(std::string& out, Layout layout, std::span<const Parameter> params) {
  // With no parameters there is no Parameters element at all, not even an empty one.
  if (params.empty()) return;
  // Tabbed and Lined put one parameter on each line. Compact and Runs put the whole block on one
  // line. Both forms end with a line feed, so the first dataset starts on a fresh line.
  if (layout != Layout::Compact && layout != Layout::Runs) {
    out += "\t<Parameters>\n";
    for (const Parameter& p : params) {
      appendTabs(out, 2);
      appendParameter(out, p);
      out += '\n';
    }
    out += "\t</Parameters>\n";
    return;
  }
  out += "\t<Parameters>";
  for (const Parameter& p : params) appendParameter(out, p);
  out += "</Parameters>\n";
}

// The declaration, the root start tag and the parameter block.
std::string documentHead(Layout layout, std::span<const Parameter> parameters) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root xmlns=\"";
  // The namespace is escaped as an attribute value, so a quote in the setting cannot end the
  // attribute.
  appendEscaped(out, settings::datasetNamespace(), true);
  out += "\">\n";
  appendParameters(out, layout, parameters);
  return out;
}

// ds_cond's declarations, all STRING(256).
std::vector<Column> conditionColumns(const Condition& cond) {
  // The returned columns are views into cond.columns, so they must not outlive the condition.
  std::vector<Column> columns;
  columns.reserve(cond.columns.size());
  for (std::string_view id : cond.columns) columns.push_back(Column{id});
  return columns;
}

// Cells only view their text, so the date string is kept next to the row that cites it.
struct FullUserInfo {
  std::string today;
  std::array<Cell, 7> row;
};

FullUserInfo fullUserInfoRow(const PortalSession& session, std::string_view screen_id,
                             const LocalDate& today) {
  // The date text exists before the row is filled, so the TODAY cell can view info.today.
  FullUserInfo info{today.yyyymmdd(), {}};
  // ADMIN_SYM and LTC_ADMIN_SYM both carry session.userNo. The other 36 declared columns are left
  // out of the row.
  info.row = {{
      {"TODAY", info.today},
      {"ADMIN_PTTN_CD", "B01"},
      {"ADMIN_SYM", session.userNo},
      {"LTC_ADMIN_SYM", session.userNo},
      {"_ROW_STATUS", "1"},
      {"PGM_ID", screen_id},
      {"BTN_PROC_TYPE", "R"},
  }};
  return info;
}

// The first match at or after some position, kept while later queries fall
// inside the range it vouches for: a row full of unclosed or multi-line
// candidates is still read in linear time.
struct NextOf {
  // While from is npos nothing has been searched yet.
  std::size_t from = std::string_view::npos;
  // For any query between from and at, the first match is still at, because nothing matched in
  // between. When at is npos, every query at or after from also has no match.
  std::size_t at = std::string_view::npos;

  template <class Find>
  std::size_t get(std::size_t q, Find&& find) {
    constexpr std::size_t npos = std::string_view::npos;
    // For example, with from 10 and at 50, a query at 30 returns 50 without a search, while a
    // query at 60 or at 5 searches again.
    if (from == npos || q < from || (at != npos && q > at)) {
      from = q;
      at = find(q);
    }
    return at;
  }
};

// The text of the first <Dataset id="ID"> (or id='ID') up to the first
// </Dataset> after it; none when either is missing.
std::optional<std::string_view> findDataset(std::string_view answer, std::string_view id) {
  std::size_t start = std::string_view::npos;
  std::size_t open_size = 0;
  // The id goes in unescaped. Of the two quote forms, the earlier match wins; start begins at
  // npos, so any found position replaces it.
  for (const char quote : {'"', '\''}) {
    std::string open = "<Dataset id=";
    open += quote;
    open += id;
    open += quote;
    open += '>';
    const std::size_t at = answer.find(open, 0);
    if (at < start) {
      start = at;
      open_size = open.size();
    }
  }
  if (start == std::string_view::npos) return std::nullopt;
  // The search for the end starts after the open tag. The result keeps the open tag and stops
  // before </Dataset>.
  std::size_t end = answer.find("</Dataset>", start + open_size);
  if (end == std::string_view::npos) return std::nullopt;
  return answer.substr(start, end - start);
}

bool isQuote(char c) {
  return c == '"' || c == '\'';
}

}  // namespace

void appendEscaped(std::string& out, std::string_view value, bool attribute) {
  // Each run of plain bytes between special characters is copied in one append. Single quotes are
  // never escaped. For example, a<"b becomes a&lt;"b outside an attribute and a&lt;&quot;b inside
  // one.
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    std::string_view entity;
    switch (value[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        if (attribute) entity = "&quot;";
        break;
      default:
        break;
    }
    if (entity.empty()) continue;
    out.append(value, start, i - start);
    out += entity;
    start = i + 1;
  }
  // This copies the tail after the last special character, or the whole value when there was none.
  out.append(value, start);
}

std::string buildDocument(Layout layout, std::span<const Parameter> parameters,
                          std::span<const DatasetSpec> datasets) {
  // Each dataset ends with a line feed. </Root> gets no final line feed.
  std::string out = documentHead(layout, parameters);
  for (const DatasetSpec& ds : datasets) {
    appendDataset(out, layout, ds);
    out += '\n';
  }
  out += "</Root>";
  return out;
}

std::string buildConditionRequest(Layout layout, const Condition& cond) {
  std::vector<Column> columns = conditionColumns(cond);
  const DatasetSpec ds{"ds_cond", columns, cond.row};
  // Family 1 has no Parameters element. The local columns vector outlives the build because the
  // build finishes within this call.
  return buildDocument(layout, {}, {&ds, 1});
}

std::string buildShortUserInfoRequest(Layout layout, const PortalSession& session,
                                      std::string_view screen_id, const Condition& cond) {
  const std::array<Cell, 4> user_row{{
      {"LTC_ADMIN_SYM", session.userNo},
      {"ADMIN_PTTN_CD", "B01"},
      {"PGM_ID", screen_id},
      {"BTN_PROC_TYPE", "R"},
  }};
  std::vector<Column> columns = conditionColumns(cond);
  // Each span views a local array or vector, and all of them stay alive until buildDocument
  // returns.
  const std::array<DatasetSpec, 2> datasets{{
      {"gds_userInfo", kShortUserInfoColumns, user_row},
      {"ds_cond", columns, cond.row},
  }};
  return buildDocument(layout, {}, datasets);
}

std::string buildSessionRequest(Layout layout, const PortalSession& session,
                                std::string_view screen_id, const Condition& cond,
                                const LocalDate& today) {
  const std::array<Parameter, 5> params{{
      {"JSESSIONID", session.sessionID},
      {"ccsession", session.ccsession},
      {"WMONID", session.wmonid},
      {"ahnlabFlag", "Y"},
      {"NetFunnel_ID", ""},
  }};
  FullUserInfo info = fullUserInfoRow(session, screen_id, today);
  std::vector<Column> columns = conditionColumns(cond);
  // The run-together screens send the user info as s2GdsUserInfo writes it.
  const Layout user_info_layout = layout == Layout::Runs ? Layout::Compact : layout;
  // The parameter block follows the requested layout, and Runs writes it on one line just as
  // Compact does.
  std::string out = documentHead(layout, params);
  // With Layout::Compact or Runs, this block matches s2GdsUserInfo's output for the same session,
  // screen and date.
  appendDataset(out, user_info_layout, {"gds_userInfo", kFullUserInfoColumns, info.row});
  out += '\n';
  appendDataset(out, layout, {"ds_cond", columns, cond.row});
  // The document is put together by hand rather than through buildDocument, because its two
  // datasets may use different layouts.
  out += "\n</Root>";
  return out;
}

std::string s2GdsUserInfo(const PortalSession& session, std::string_view screen_id,
                          const LocalDate& today) {
  FullUserInfo info = fullUserInfoRow(session, screen_id, today);
  std::string out;
  // The result starts with a tab and ends at </Dataset>.
  appendDataset(out, Layout::Compact, {"gds_userInfo", kFullUserInfoColumns, info.row});
  return out;
}

std::vector<std::string_view> extractAllRows(std::string_view text) {
  constexpr std::string_view kOpen = "<Row>";
  constexpr std::string_view kClose = "</Row>";
  std::vector<std::string_view> rows;
  std::size_t from = 0;
  while (true) {
    std::size_t start = text.find(kOpen, from);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find(kClose, start + kOpen.size());
    // no </Row> after this <Row> means none after any later one either
    if (end == std::string_view::npos) break;
    // The next search begins after this close tag, so rows never overlap. For example,
    // "<Row>a</Row><Row>b" gives only "<Row>a</Row>".
    from = end + kClose.size();
    rows.push_back(text.substr(start, from - start));
  }
  return rows;
}

std::vector<std::string_view> extractDatasetRows(std::string_view answer, std::string_view id) {
  if (auto dataset = findDataset(answer, id)) return extractAllRows(*dataset);
  // Falling back to the whole answer returns the rows of every dataset in it.
  log::print("  ⚠️ Dataset '{}' 미발견, 전체 Row 탐색", id);
  return extractAllRows(answer);
}

std::vector<std::string_view> allDeclaredColumns(std::string_view answer) {
  constexpr std::string_view kOpen = "<Column id=";
  std::vector<std::string_view> ids;
  // Each pass moves at past the prefix, so the next find goes on from there. A prefix with no
  // quote after it is passed over.
  for (std::size_t at = answer.find(kOpen); at != std::string_view::npos;
       at = answer.find(kOpen, at)) {
    at += kOpen.size();
    if (at >= answer.size() || !isQuote(answer[at])) continue;
    const char quote = answer[at++];
    const std::size_t end = answer.find(quote, at);
    // An id whose quote never closes ends the whole scan.
    if (end == std::string_view::npos) break;
    ids.push_back(answer.substr(at, end - at));
    at = end;
  }
  return ids;
}

std::vector<std::string_view> declaredColumns(std::string_view answer, std::string_view id) {
  std::optional<std::string_view> dataset = findDataset(answer, id);
  if (!dataset) return allDeclaredColumns(answer);
  // The column list comes before the rows: no need to read through them.
  const std::size_t rows = dataset->find("</ColumnInfo>");
  return allDeclaredColumns(dataset->substr(0, rows));
}

// values must hold at least ids.size() entries. Each id is filled at most once, from its first
// candidate that closes on the same line.
void scanColumns(std::string_view row, std::span<const std::string_view> ids,
                 std::span<std::string_view> values) {
  // The id's quote is either; the closing one must be the same.
  constexpr std::string_view kPrefix = "<Col id=";
  constexpr std::string_view kClose = "</Col>";
  constexpr std::size_t npos = std::string_view::npos;
  // There is one cache for the </Col> search and one for the line-feed search, each shared by
  // every id.
  NextOf close, line_feed;
  auto find_close = [&](std::size_t q) { return row.find(kClose, q); };
  auto find_lf = [&](std::size_t q) {
    const void* p = std::memchr(row.data() + q, '\n', row.size() - q);
    return p == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(p) - row.data());
  };

  std::vector<bool> done_storage;  // only for records wider than 64 columns
  std::uint64_t done_bits = 0;
  // Up to 64 ids fit in one bit mask. Only wider records allocate a vector.
  const bool wide = ids.size() > 64;
  if (wide) done_storage.assign(ids.size(), false);
  auto is_done = [&](std::size_t i) {
    return wide ? done_storage[i] : ((done_bits >> i) & 1U) != 0;
  };
  auto set_done = [&](std::size_t i) {
    if (wide) {
      done_storage[i] = true;
    } else {
      done_bits |= std::uint64_t{1} << i;
    }
  };

  std::size_t left = 0;
  // Every value is cleared first. Empty ids count as done from the start, so they stay empty and
  // never match.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    values[i] = {};
    if (ids[i].empty()) {
      set_done(i);
    } else {
      ++left;
    }
  }
  // Every candidate <Col id="ID"> starts with the prefix, so visiting each
  // prefix occurrence in order meets every id's candidates in order.
  for (std::size_t p = row.find(kPrefix); left > 0 && p != npos; p = row.find(kPrefix, p + 1)) {
    // The quote after the prefix may be either kind, and the id must close with the same one.
    if (p + kPrefix.size() >= row.size() || !isQuote(row[p + kPrefix.size()])) continue;
    const char quote = row[p + kPrefix.size()];
    std::string_view rest = row.substr(p + kPrefix.size() + 1);
    // Each pending id is tested against this candidate without stopping at the first match, so
    // repeated ids all take the same value.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (is_done(i)) continue;
      std::string_view id = ids[i];
      // The two bytes after the id first: they rule out nearly every id of
      // another length without comparing the id itself.
      if (rest.size() < id.size() + 2 || rest[id.size()] != quote || rest[id.size() + 1] != '>' ||
          !rest.starts_with(id)) {
        continue;
      }
      // For example, with <Col id="A">x</Col> at 0, begin is 0 + 8 + 1 + 1 + 2 = 12, the x. The
      // </Col> search then gives end 13, and the value is "x".
      std::size_t begin = p + kPrefix.size() + 1 + id.size() + 2;
      std::size_t end = close.get(begin, find_close);
      if (end != npos) {
        std::size_t lf = line_feed.get(begin, find_lf);
        // An id skipped here stays pending, so a later candidate for it can still be read.
        if (lf != npos && lf < end) continue;  // spans a line; a later candidate may not
        values[i] = row.substr(begin, end - begin);
      }
      // without a </Col> ahead no later candidate can close either
      set_done(i);
      --left;
    }
  }
}

std::string decodeColumnValue(std::string_view raw) {
  // Text without an ampersand has no entities, so it is only trimmed and not decoded.
  if (raw.find('&') == std::string_view::npos) return std::string(trimSpace(raw));
  // Trimmed after decoding, so an encoded blank at either end goes too.
  const std::string value = decodeHtmlEntities(raw);
  // The trimmed view points into value, a local string, so it is copied before value goes away.
  return std::string(trimSpace(value));
}

std::string extractXMLCol(std::string_view row, std::string_view id) {
  std::string_view raw;
  // This is the same scan readRow uses, with a single id.
  scanColumns(row, {&id, 1}, {&raw, 1});
  return decodeColumnValue(raw);
}

MonthRange monthRangeOf(const LocalDate& day) {
  LocalDate first{day.year, day.month, 1};
  // Day 1 plus one month lands on the first of the next month, and one day back from there is this
  // month's last day.
  LocalDate last = first.plusMonths(1).plusDays(-1);
  return MonthRange{first.yyyymm(), first.yyyymmdd(), last.yyyymmdd()};
}

// The range is taken from the local date at the moment of the call.
MonthRange getCurrentMonthRange() {
  return monthRangeOf(LocalDate::today());
}

std::string rebindSessionParameters(std::string body, const SessionValues& from,
                                    const SessionValues& to) {
  const std::array<std::array<std::string_view, 3>, 3> values{{
      {"JSESSIONID", from.sessionID, to.sessionID},
      {"ccsession", from.ccsession, to.ccsession},
      {"WMONID", from.wmonid, to.wmonid},
  }};
  // The parameter block comes first: its written form is found before any
  // dataset could hold the same text.
  for (const auto& [id, was, now] : values) {
    std::string old_text, new_text;
    // The old text is written the same way documentHead wrote the parameter. An empty old value
    // therefore matches the self-closing <Parameter id="X" /> form.
    appendParameter(old_text, {id, was});
    appendParameter(new_text, {id, now});
    // Only the first occurrence is replaced. A body without the old form, such as a document from
    // another family, comes back unchanged.
    if (auto at = body.find(old_text); at != std::string::npos) {
      body.replace(at, old_text.size(), new_text);
    }
  }
  return body;
}

}  // namespace corvane::npbs
