/*
 * Parses SSV request bodies into the RequestDocument shape and writes SSV answer documents.
 * parseSsvRequest removes the closing RS and splits the body into records. It reads parameter
 * records up to the first Dataset: record, then each dataset block of id, column declarations,
 * rows and closing empty record, checking names with isName and declarations with declaredName.
 * ssvAnswerDocument builds the text the other way, record by record, with appendValue keeping
 * values free of separator bytes.
 */
#include "tools/portal_sim/ssv.h"

#include <fmt/format.h>

#include <vector>

namespace corvane::portal_sim {
namespace {

// Always yields at least one piece and keeps empty ones: with | as separator, "a" gives {"a"},
// "a|" gives {"a", ""} and an empty text gives {""}.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  while (true) {
    std::size_t at = text.find(sep);
    if (at == std::string_view::npos) {
      pieces.push_back(text);
      return pieces;
    }
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
}

bool isName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

// NAME:type(size), the type letters only and the size digits only.
Result<std::string_view> declaredName(std::string_view decl) {
  // The parenthesis must come after the colon and the text must end with one: "cust_no:string(20)"
  // yields "cust_no", while "x:string" and "x:str1ng(20)" are refused.
  std::size_t colon = decl.find(':');
  std::size_t open = decl.find('(');
  if (colon == std::string_view::npos || open == std::string_view::npos || open < colon ||
      !decl.ends_with(')') || !isName(decl.substr(0, colon))) {
    return failf("column declaration '{}' is not NAME:type(size)", decl);
  }
  std::string_view type = decl.substr(colon + 1, open - colon - 1);
  std::string_view size = decl.substr(open + 1, decl.size() - open - 2);
  if (type.empty() || size.empty() ||
      type.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") !=
          std::string_view::npos ||
      size.find_first_not_of("0123456789") != std::string_view::npos) {
    return failf("column declaration '{}' is not NAME:type(size)", decl);
  }
  return decl.substr(0, colon);
}

void appendValue(std::string& out, std::string_view value) {
  // An RS or US inside a value would end its record or field early, so both are written as blanks.
  for (char c : value) out.push_back(c == kSsvRS || c == kSsvUS ? ' ' : c);
}

}  // namespace

Result<RequestDocument> parseSsvRequest(std::string_view body) {
  // Only the final RS is removed, so a body ending in RS RS leaves an empty last record, the one
  // that closes the final dataset.
  if (!body.ends_with(kSsvRS)) return fail("SSV: the last record is not closed by RS");
  std::vector<std::string_view> records = split(body.substr(0, body.size() - 1), kSsvRS);
  if (records.front() != "SSV:utf-8") return fail("SSV: the header record is not SSV:utf-8");

  RequestDocument doc;
  std::size_t i = 1;
  for (; i < records.size() && !records[i].starts_with("Dataset:"); ++i) {
    std::string_view r = records[i];
    std::size_t eq = r.find('=');
    if (eq == std::string_view::npos || r.find(kSsvUS) != std::string_view::npos) {
      return failf("SSV: record {} is neither a parameter nor a dataset", i);
    }
    // A typed parameter such as "ErrorCode:int=0" is named by the text before its colon, an
    // untyped one by the text before '='; the value is everything after the first '='.
    std::string_view name = r.substr(0, std::min(eq, r.find(':')));
    if (!isName(name)) return failf("SSV: parameter name '{}'", name);
    doc.parameters[std::string(name)] = std::string(r.substr(eq + 1));
  }
  while (i < records.size()) {
    std::string id(records[i].substr(std::string_view("Dataset:").size()));
    if (!isName(id)) return failf("SSV: dataset id '{}'", id);
    if (doc.declared.contains(id)) return failf("SSV: dataset {} twice", id);
    if (++i >= records.size()) return failf("SSV: dataset {} has no column record", id);
    std::vector<std::string_view> decls = split(records[i], kSsvUS);
    if (decls.front() != "_RowType_" || decls.size() < 2) {
      return failf("SSV: dataset {} column record does not start with _RowType_", id);
    }
    std::vector<std::string>& names = doc.declared[id];
    for (std::size_t d = 1; d < decls.size(); ++d) {
      auto name = declaredName(decls[d]);
      if (!name) return std::unexpected(name.error());
      names.emplace_back(*name);
    }
    doc.order.push_back(id);
    auto& rows = doc.datasets[id];
    // Rows run up to the first empty record. The row-type letter must be one of N, I, U or D but
    // is not stored, and each row maps column names to values: with columns a and b, the record
    // N|1|2 becomes {a: 1, b: 2}.
    for (++i; i < records.size() && !records[i].empty(); ++i) {
      std::vector<std::string_view> values = split(records[i], kSsvUS);
      if (values.front().size() != 1 ||
          std::string_view("NIUD").find(values.front()) == std::string_view::npos) {
        return failf("SSV: dataset {} row {} has no row type", id, rows.size() + 1);
      }
      if (values.size() != names.size() + 1) {
        return failf("SSV: dataset {} row {} holds {} values for {} columns", id, rows.size() + 1,
                     values.size() - 1, names.size());
      }
      auto& row = rows.emplace_back();
      for (std::size_t c = 0; c < names.size(); ++c) row[names[c]] = std::string(values[c + 1]);
    }
    if (i >= records.size()) return failf("SSV: dataset {} is not closed by an empty record", id);
    // After a block's empty record, the body either ends or goes on with another Dataset: record;
    // anything else is refused.
    if (++i < records.size() && !records[i].starts_with("Dataset:")) {
      return failf("SSV: record {} after dataset {} is not a dataset", i, id);
    }
  }
  return doc;
}

std::string ssvAnswerDocument(std::string_view error_code, std::string_view error_msg,
                              std::span<const DatasetAnswer> datasets) {
  // Every answer carries ErrorCode and ErrorMsg as its first two variables, ahead of any dataset.
  std::string out = "SSV:utf-8";
  out += kSsvRS;
  out += "ErrorCode:int=";
  appendValue(out, error_code);
  out += kSsvRS;
  out += "ErrorMsg:string=";
  appendValue(out, error_msg);
  out += kSsvRS;
  for (const DatasetAnswer& ds : datasets) {
    out += "Dataset:";
    out += ds.id;
    out += kSsvRS;
    out += "_RowType_";
    for (std::string_view col : *ds.columns) out += fmt::format("{}{}:string(256)", kSsvUS, col);
    out += kSsvRS;
    // Each row is written under row type N with one field per declared column: a row shorter than
    // the columns gets empty trailing fields, and values beyond the last column are left out.
    for (const Row& row : ds.rows) {
      out += 'N';
      for (std::size_t c = 0; c < ds.columns->size(); ++c) {
        out += kSsvUS;
        if (c < row.size()) appendValue(out, row[c]);
      }
      out += kSsvRS;
    }
    // The empty record that closes the dataset block, which parseSsvRequest also requires.
    out += kSsvRS;
  }
  return out;
}

}  // namespace corvane::portal_sim
