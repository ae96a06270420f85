/*
 * Builds the care-plan list request in the portal's SSV text form, reads the ds_pofPlnppList block
 * of its answer into CarePlan rows, lists that block's declared column names, pulls the ErrorCode
 * and ErrorMsg variables out of an answer, and rewrites a built request's session variables after
 * a new login. The builder writes a fixed run of variable records and then two datasets, each
 * field joined with US and each record ended by RS. ParseCarePlanListSSV and ssvDeclaredColumns
 * both find the block through listBlock and name columns through declaredName, so they read the
 * same names.
 */
#include "npbs/ssv.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane::npbs {
namespace {

// RS ends every record and US separates the fields inside one. A field that is exactly the ETX
// byte stands for null, which is distinct from an empty field.
constexpr char kRS = '\x1e';
constexpr char kUS = '\x1f';
constexpr std::string_view kNull = "\x03";

// A field value: text, the null byte, or empty.
struct Field {
  std::string_view name;  // names the value in an error; never the value itself
  std::string_view value;
};

// The gds_userInfo column declarations. Fields pair with columns by position, so user_row in
// BuildSSVCarePlanListBody must keep this order and this count of 43.
constexpr std::array<std::string_view, 43> kUserInfoDecls{
    "YKIHO:string(32)",
    "ADMIN_PTTN_CD_NM:string(32)",
    "TODAY:string(32)",
    "LTC_MGMT_NO:string(32)",
    "BRCH_CD:string(32)",
    "CRTF_SERIAL:string(32)",
    "SERVER_NAME:string(32)",
    "ADMIN_PTTN_CD:string(32)",
    "USER_NM:string(32)",
    "ADMIN_SYM:string(32)",
    "RESULT:string(32)",
    "NM_ID:string(32)",
    "YOYANG_KIND_CD:string(32)",
    "HIPIN:string(32)",
    "PSTN_TYPE:string(32)",
    "AGE:string(32)",
    "USER_ID:string(32)",
    "USER_TYPE_NM:string(32)",
    "CMMB_TYPE_CD:string(32)",
    "BDAY:string(32)",
    "CEN_TYPE:string(32)",
    "ADMIN_KIND_CD:string(32)",
    "LTC_ADMIN_SYM:string(32)",
    "USER_TYPE:string(32)",
    "QLF_TYPE:string(32)",
    "SERVER_IP:string(32)",
    "BRCH_NM:string(32)",
    "USER_IP:string(32)",
    "CON_TYPE:string(32)",
    "ADMIN_KIND_CD_NM:string(32)",
    "USER_AUTH:string(32)",
    "YOYANG_STAT_CD:string(32)",
    "EGGR_NM:string(32)",
    "PAYMT_VLT_CLSFC_TYPE_CD:string(32)",
    "_ROW_STATUS:string(32)",
    "PGM_ID:string(256)",
    "BTN_PROC_TYPE:string(256)",
    "BUSI_LOG_CONTN:string(256)",
    "INDI_INFO_INQ_RSN_CD:string(256)",
    "INQ_COND_CONTN:string(256)",
    "RNE:string(256)",
    "OBJTR_HIPIN:string(256)",
    "INQ_DATA_CNT:string(256)",
};

// The ds_cond column declarations. They pair by position with the 21 values of cond_row, so
// EFFCT_GB, the eighth entry, receives active_filter.
constexpr std::array<std::string_view, 21> kCondDecls{
    "LTC_ADMIN_SYM:STRING(256)",
    "ADPT_TERM_CHK:STRING(256)",
    "LTC_MGMT_NO:STRING(256)",
    "CTR_FR_DT:STRING(256)",
    "CTR_TO_DT:STRING(256)",
    "LTCP_CLSFC_CD:STRING(256)",
    "NTGY_YN:STRING(256)",
    "EFFCT_GB:STRING(256)",
    "POF_PLNPP_MGMT_NO:STRING(256)",
    "LTC_BASE_CD_PTTN:STRING(256)",
    "LTC_BASE_CD:STRING(256)",
    "FNM:STRING(256)",
    "EXPRT_YN:STRING(256)",
    "UTIL_PLNPP_SEQ_NO_CHK:STRING(256)",
    "LTC_MGMT_NO_SEQ:STRING(256)",
    "UTIL_PLNPP_SEQ_NO:STRING(256)",
    "DLY_YN:STRING(256)",
    "Column2:STRING(256)",
    "Column3:STRING(256)",
    "AGRE_YN:STRING(256)",
    "ADPT_TO_DT_YN:STRING(256)",
};

// An empty value is carriable. Any value holding RS, US or ETX is refused, because it would split
// or null a field when the document is read back.
bool carriable(std::string_view value) {
  return value.find_first_of(std::string_view("\x1e\x1f\x03", 3)) == std::string_view::npos;
}

// An empty record comes out as a lone RS, which the builder uses to close each dataset.
void appendRecord(std::string& out, std::string_view record) {
  out += record;
  out += kRS;
}

// Writes head, then US before each item, then RS. For example, head "N" with items {"a", "", ETX}
// gives N US a US US ETX RS. That is one field more than the array holds, and the extra first
// field is the row-type slot.
template <std::size_t N>
void appendJoined(std::string& out, std::string_view head,
                  const std::array<std::string_view, N>& items) {
  out += head;
  for (std::string_view item : items) {
    out += kUS;
    out += item;
  }
  out += kRS;
}

// Splits `text` at `sep` and calls f(piece) for each piece, like a split
// that keeps empty pieces.
template <class F>
void forEachPiece(std::string_view text, char sep, F&& f) {
  // Always calls f at least once. Empty text gives one empty piece, and "a" followed by RS gives
  // "a" and then "".
  while (true) {
    std::size_t pos = text.find(sep);
    if (pos == std::string_view::npos) {
      f(text);
      return;
    }
    f(text.substr(0, pos));
    text.remove_prefix(pos + 1);
  }
}

// The care-plan list block: its column record without the row-type column,
// and everything after the column record.
struct ListBlock {
  std::string_view columns;
  std::string_view rows;
};

// None when the answer has no ds_pofPlnppList block or fewer than three
// records from it on.
std::optional<ListBlock> listBlock(std::string_view text) {
  // Only the first occurrence is used, and everything after it is scanned, not just this block.
  std::size_t at = text.find("Dataset:ds_pofPlnppList");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at);

  // Records: the Dataset record, the column record, then candidate rows.
  std::size_t first_end = rest.find(kRS);
  // The first RS ends the "Dataset:ds_pofPlnppList" record itself.
  if (first_end == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(first_end + 1);
  std::size_t col_end = rest.find(kRS);
  if (col_end == std::string_view::npos) return std::nullopt;  // fewer than three records
  // rows may be empty when the text ends right after the column record.
  ListBlock block{rest.substr(0, col_end), rest.substr(col_end + 1)};

  // Dropping the row-type column makes column index 0 the first data field, which matches the rows
  // once ParseCarePlanListSSV strips their row-type prefix. A column record of "_RowType_" alone
  // has no US after it and is left as is.
  constexpr std::string_view kRowType = "_RowType_\x1f";
  if (block.columns.starts_with(kRowType)) block.columns.remove_prefix(kRowType.size());
  return block;
}

// "NAME:type(size)" declares NAME; a declaration without ":" is the name.
std::string_view declaredName(std::string_view decl) {
  // With no ':', find returns npos and the whole declaration is the name. For example,
  // "PGM_ID:string(256)" gives "PGM_ID".
  return decl.substr(0, decl.find(':'));
}

}  // namespace

// Reads the installation values from settings and uses the local calendar day.
Result<std::string> BuildSSVCarePlanListBody(const PortalSession& session,
                                             std::string_view active_filter) {
  return BuildSSVCarePlanListBody(session, active_filter, settings::userInfo(), LocalDate::today());
}

Result<std::string> BuildSSVCarePlanListBody(const PortalSession& session,
                                             std::string_view active_filter,
                                             const settings::UserInfo& user,
                                             const LocalDate& today) {
  // The portal's load balancer names its instance after a full stop in the
  // session id; without one the portal expects no server name.
  std::string_view server_name =
      session.sessionID.find('.') != std::string::npos ? std::string_view(user.SERVER_NAME) : "";
  // Fills the TODAY column of the user row.
  const std::string date = today.yyyymmdd();

  // Every value from the session, the caller or settings is checked before anything is written.
  // The error names the first bad field and never shows its value.
  const std::array<Field, 12> variable{{
      {"JSESSIONID", session.sessionID},
      {"ccsession", session.ccsession},
      {"WMONID", session.wmonid},
      {"userNo", session.userNo},
      {"EFFCT_GB", active_filter},
      {"BRCH_CD", user.BRCH_CD},
      {"CRTF_SERIAL", user.CRTF_SERIAL},
      {"SERVER_NAME", server_name},
      {"USER_NM", user.USER_NM},
      {"USER_ID", user.USER_ID},
      {"BRCH_NM", user.BRCH_NM},
      {"USER_IP", user.USER_IP},
  }};
  for (const Field& f : variable) {
    if (!carriable(f.value)) {
      return failf("SSV 요청 생성 실패: {} 값에 구분 문자(0x1E/0x1F/0x03)가 들어 있음", f.name);
    }
  }

  const std::string_view no = session.userNo;
  // The 43 values in kUserInfoDecls order. kNull writes the null byte, while "" writes an empty
  // field, and the two differ on the wire.
  const std::array<std::string_view, 43> user_row{kNull,
                                                  "재가노인복지시설 방문요양",
                                                  date,
                                                  "",
                                                  user.BRCH_CD,
                                                  user.CRTF_SERIAL,
                                                  server_name,
                                                  "B01",
                                                  user.USER_NM,
                                                  no,
                                                  "success",
                                                  no,
                                                  kNull,
                                                  kNull,
                                                  "0",
                                                  kNull,
                                                  user.USER_ID,
                                                  "장기요양기관",
                                                  kNull,
                                                  kNull,
                                                  "01",
                                                  "B",
                                                  no,
                                                  "20A",
                                                  kNull,
                                                  "*",
                                                  user.BRCH_NM,
                                                  user.USER_IP,
                                                  "U",
                                                  "재가노인복지시설",
                                                  "22A",
                                                  kNull,
                                                  kNull,
                                                  "04",
                                                  "1",
                                                  "npba410m01",
                                                  "R",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  ""};
  const std::array<std::string_view, 21> cond_row{
      no,    "N", kNull, "",    "",    kNull, "N",   active_filter, kNull, "5Z57", "000",
      kNull, "N", "N",   kNull, kNull, "N",   kNull, kNull,         "",    "N"};

  std::string out;
  out.reserve(2048);
  // Each session variable is written as a whole record with RS on both sides, since the header
  // record comes before it. rebindSSVSession depends on exactly that shape.
  appendRecord(out, "SSV:utf-8");
  appendRecord(out, "JSESSIONID=" + session.sessionID);
  appendRecord(out, "ccsession=" + session.ccsession);
  appendRecord(out, "WMONID=" + session.wmonid);
  appendRecord(out, "ahnlabFlag=Y");
  appendRecord(out, "NetFunnel_ID=");
  appendRecord(out, "Dataset:gds_userInfo");
  appendJoined(out, "_RowType_", kUserInfoDecls);
  appendJoined(out, "N", user_row);
  // The empty record ends the dataset.
  appendRecord(out, "");
  appendRecord(out, "Dataset:ds_cond");
  appendJoined(out, "_RowType_", kCondDecls);
  appendJoined(out, "N", cond_row);
  appendRecord(out, "");
  return out;
}

std::optional<std::vector<CarePlan>> ParseCarePlanListSSV(std::string_view text) {
  std::optional<ListBlock> block = listBlock(text);
  if (!block) return std::nullopt;
  std::string_view rest = block->rows;

  // Column name -> position; a name declared twice keeps its later position.
  std::vector<std::pair<std::string_view, std::size_t>> positions;
  std::size_t index = 0;
  // index counts every declaration, empty ones too, so a position always equals the field's place
  // in a row.
  forEachPiece(block->columns, kUS, [&](std::string_view decl) {
    std::string_view name = declaredName(decl);
    bool seen = false;
    for (auto& [n, i] : positions) {
      if (n == name) {
        i = index;
        seen = true;
      }
    }
    if (!seen) positions.emplace_back(name, index);
    ++index;
  });

  // Stays unset until a row yields a plan number, so an answer with a block but no such row gives
  // nullopt, not an empty vector.
  std::optional<std::vector<CarePlan>> plans;
  std::vector<std::string_view> values;
  forEachPiece(rest, kRS, [&](std::string_view record) {
    // A record without US, such as the empty terminator or a "Dataset:" record, is skipped and the
    // walk goes on. Any later record is still read against the same positions and kept only if it
    // yields a plan number.
    if (record.find(kUS) == std::string_view::npos) return;  // block end, next Dataset:
    // A row-state letter N, U or D followed by US is removed, so values line up with the stripped
    // columns. A row without that prefix is read from its first field.
    if (record.size() >= 2 && record[1] == kUS &&
        (record[0] == 'N' || record[0] == 'U' || record[0] == 'D')) {
      record.remove_prefix(2);
    }
    values.clear();
    forEachPiece(record, kUS, [&](std::string_view v) { values.push_back(v); });
    // Yields an empty string for an undeclared name, for a field past the row's end, and for null.
    // For example, with columns A US B and row "N US x", B has position 1 and values holds one
    // field, so the result is "".
    auto column = [&](std::string_view id) -> std::string {
      for (const auto& [n, i] : positions) {
        if (n != id) continue;
        if (i >= values.size() || values[i] == kNull) return {};
        return std::string(values[i]);
      }
      return {};
    };
    // Builds the plan through column, so each field of CarePlan looks up its portal column by
    // name.
    CarePlan plan = readRecord<CarePlan>(column);
    // Rows without a plan number are dropped.
    if (plan.PlanID.empty()) return;
    if (!plans) plans.emplace();
    plans->push_back(std::move(plan));
  });
  return plans;
}

std::vector<std::string_view> ssvDeclaredColumns(std::string_view text) {
  std::vector<std::string_view> names;
  std::optional<ListBlock> block = listBlock(text);
  // A block whose column record is empty declares nothing.
  if (!block || block->columns.empty()) return names;
  forEachPiece(block->columns, kUS, [&](std::string_view decl) {
    // a column record of the row type alone declares nothing
    std::string_view name = declaredName(decl);
    // Skips empty names and the unstripped lone "_RowType_".
    if (!name.empty() && name != "_RowType_") names.push_back(name);
  });
  return names;
}

std::optional<Error> extractSSVError(std::string_view text) {
  // An answer that is not SSV carries no SSV error.
  if (!text.starts_with("SSV:")) return std::nullopt;
  const std::size_t header_end = text.find(kRS);
  if (header_end == std::string_view::npos) return std::nullopt;  // a header alone
  text.remove_prefix(header_end + 1);
  std::optional<std::string_view> code;
  std::optional<std::string_view> msg;
  // Every record after the header is scanned, including those after dataset blocks.
  forEachPiece(text, kRS, [&](std::string_view record) {
    // Variables are "NAME=value" or "NAME:type=value"; the column and row
    // records of a dataset hold US.
    if (record.find(kUS) != std::string_view::npos || record.starts_with("Dataset:")) return;
    std::size_t eq = record.find('=');
    if (eq == std::string_view::npos) return;
    // The name ends at the first ':' or '=', whichever comes earlier; min also covers find
    // returning npos. For example, "ErrorCode:int=-1" gives the name "ErrorCode" and the value
    // "-1", and "ErrorMsg=a:b" gives "ErrorMsg".
    std::string_view name = record.substr(0, std::min(eq, record.find(':')));
    std::string_view value = record.substr(eq + 1);
    if (value == kNull) value = {};
    // A name given twice keeps its first value.
    if (name == "ErrorCode" && !code) code = value;
    if (name == "ErrorMsg" && !msg) msg = value;
  });
  if (!code || code->empty() || *code == "0") return std::nullopt;
  if (*code == "-3") return makeRateLimitError();
  return makeBusinessError(std::string(*code), std::string(msg.value_or("")));
}

// Takes the body by value and returns the changed copy.
std::string rebindSSVSession(std::string body, const SessionValues& from, const SessionValues& to) {
  const std::array<std::array<std::string_view, 3>, 3> values{{
      {"JSESSIONID", from.sessionID, to.sessionID},
      {"ccsession", from.ccsession, to.ccsession},
      {"WMONID", from.wmonid, to.wmonid},
  }};
  // Whole records, separator to separator, so that a value is never matched
  // inside another.
  for (const auto& [name, was, now] : values) {
    // For example, when sessionID goes from "abc" to "xyz", RS JSESSIONID=abc RS becomes RS
    // JSESSIONID=xyz RS. Only the first match is replaced, and a variable with no matching record
    // is left untouched, as is the whole body when none match.
    const std::string old_record = fmt::format("{}{}={}{}", kRS, name, was, kRS);
    if (auto at = body.find(old_record); at != std::string::npos) {
      body.replace(at, old_record.size(), fmt::format("{}{}={}{}", kRS, name, now, kRS));
    }
  }
  return body;
}

}  // namespace corvane::npbs
