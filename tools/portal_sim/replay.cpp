/*
 * Loads a capture folder into memory and answers data requests from it. Replay::load scans
 * manifest.json for two members with a few string searches rather than a JSON parser. It reads
 * every listed exchange file whose name begins with four digits and a dash, parses each with
 * readExchange, and keeps the POST exchanges outside /npbs/auth/ together with the condition
 * values conditionOf draws from their request bodies. Replay::answer later computes the same
 * condition values for an incoming body and, under mu_, looks for a matching exchange first
 * exactly, then with date-shaped values allowed to differ, marking each exchange it hands out as
 * served.
 */
#include "tools/portal_sim/replay.h"

#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "tools/portal_sim/dataset.h"
#include "tools/portal_sim/ssv.h"

namespace corvane::portal_sim {
namespace {

// Reads in binary mode so the bytes match the byte counts an exchange header gives; a file that
// cannot be opened becomes an error naming only the file.
Result<std::string> readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return failf("{} is missing", path.filename().string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A JSON string at `at` (its opening quote): its text, escapes of the
// manifest's few kinds undone.
std::optional<std::string> jsonStringAt(std::string_view json, std::size_t at) {
  // Also refuses npos, which afterMember returns for an absent member, so callers can pass its
  // result straight in without their own check.
  if (at >= json.size() || json[at] != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = at + 1; i < json.size(); ++i) {
    if (json[i] == '"') return out;
    if (json[i] == '\\') {
      if (++i >= json.size()) return std::nullopt;
      if (json[i] == 'u') return std::nullopt;  // no file name or code needs one
      out.push_back(json[i] == 'n' ? '\n' : json[i]);
      continue;
    }
    out.push_back(json[i]);
  }
  // Reached when no closing quote follows, that is, the string never ends.
  return std::nullopt;
}

// Finds the first occurrence of "name": anywhere in the text, not only among top-level members,
// and returns the index just past it and any blanks or newlines, where the member's value begins;
// npos when the key is absent.
std::size_t afterMember(std::string_view json, std::string_view name) {
  const std::string key = fmt::format("\"{}\":", name);
  const std::size_t at = json.find(key);
  if (at == std::string_view::npos) return std::string_view::npos;
  std::size_t i = at + key.size();
  while (i < json.size() && (json[i] == ' ' || json[i] == '\n')) ++i;
  return i;
}

// Only digits and the separators - . / are allowed, and the digits must read as a year (4), a year
// and month (6) or a year, month and day (8), with the year in 1900 to 2099 and the month in 1 to
// 12; the day is not range-checked. "12345" has five digits and is refused, an empty value has
// none and is refused, and "abc" is refused at its first letter.
bool dateShaped(std::string_view v) {
  std::string digits;
  for (char c : v) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c != '-' && c != '.' && c != '/') {
      return false;
    }
  }
  if (digits.size() != 4 && digits.size() != 6 && digits.size() != 8) return false;
  const int year = std::stoi(digits.substr(0, 4));
  if (year < 1900 || year > 2099) return false;
  if (digits.size() >= 6) {
    const int month = std::stoi(digits.substr(4, 2));
    if (month < 1 || month > 12) return false;
  }
  return true;
}

// Equal, or equal but for values from the clock.
bool sameCondition(const std::vector<std::string>& a, const std::vector<std::string>& b,
                   bool clock_free) {
  // Vectors of different length never match, not even in the clock-free pass.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    // In the clock-free pass two different values still match when both look like dates, so a
    // request built on another day finds the captured one.
    if (clock_free && dateShaped(a[i]) && dateShaped(b[i])) continue;
    return false;
  }
  return true;
}

// Escapes the endpoint and the condition values before they are put into the 404 page.
std::string pageEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// One exchange file: its header lines, then the request and the answer
// bodies whose sizes the header gives.
Result<void> readExchange(const std::string& name, std::string_view text, std::string& method,
                          std::string& path, std::string& request, Replay::Answer& answer) {
  if (!text.starts_with("corvane capture exchange\n")) {
    return failf("{} is no exchange file of a capture", name);
  }
  // The header ends at the first blank line; head keeps its last newline so that every header line
  // ends in one and the loop can split on it. Lines without ": ", such as the first, identifying
  // line, are skipped.
  const std::size_t end = text.find("\n\n");
  if (end == std::string_view::npos) return failf("{}: its header does not end", name);
  std::string_view head = text.substr(0, end + 1);
  const std::string_view bodies = text.substr(end + 2);
  long request_bytes = -1, answer_bytes = -1;
  bool failed = false;
  answer.status = 0;
  while (!head.empty()) {
    const std::size_t nl = head.find('\n');
    const std::string_view line = head.substr(0, nl);
    head.remove_prefix(nl + 1);
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon), value = line.substr(colon + 2);
    // Accepts only a whole non-negative decimal: "12x" and "-1" both fail.
    auto number = [&](long& out) {
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
      return ec == std::errc{} && p == value.data() + value.size() && out >= 0;
    };
    if (key == "method") {
      method = value;
    } else if (key == "path") {
      // The query is cut off so this path compares with the query-less path Replay::answer is
      // given.
      path = value.substr(0, value.find('?'));
    } else if (key == "status") {
      long s = 0;
      if (!number(s)) return failf("{}: status '{}' is no number", name, value);
      answer.status = static_cast<int>(s);
    } else if (key == "Content-Type") {
      answer.contentType = value;
    } else if (key == "Location") {
      answer.location = value;
    } else if (key == "error") {
      // An error line marks an exchange whose answer never arrived; its value is not read.
      failed = true;
    } else if (key == "request-bytes") {
      if (!number(request_bytes)) return failf("{}: request-bytes is no number", name);
    } else if (key == "answer-bytes") {
      if (!number(answer_bytes)) return failf("{}: answer-bytes is no number", name);
    }
  }
  if (request_bytes < 0 || answer_bytes < 0 || method.empty() || path.empty()) {
    return failf("{}: its header lacks method, path, request-bytes or answer-bytes", name);
  }
  // The two bodies must fill the rest of the file exactly: with request-bytes 10 and answer-bytes
  // 200, the text after the blank line must be 210 bytes, the first 10 being the request and the
  // other 200 the answer.
  const auto want = static_cast<std::size_t>(request_bytes + answer_bytes);
  if (bodies.size() != want) {
    return failf("{}: {} bytes of request and answer, the header promises {} (cut or edited)", name,
                 bodies.size(), want);
  }
  request = bodies.substr(0, static_cast<std::size_t>(request_bytes));
  answer.body = bodies.substr(static_cast<std::size_t>(request_bytes));
  // A status of 0 means no status line was read, so such an answer is replayed as a dropped
  // connection, like one with an error line.
  answer.drop = failed || answer.status == 0;
  return {};
}

}  // namespace

// A body that neither parser accepts becomes its own single condition value, so only a byte-equal
// body matches it. Otherwise the ds_cond values are listed row by row in the declared column
// order, an absent cell as an empty string; with no ds_cond dataset the list is empty, and all
// such requests of one endpoint match one another.
std::vector<std::string> Replay::conditionOf(std::string_view body) {
  auto doc = body.starts_with("SSV:") ? parseSsvRequest(body) : parseRequest(body);
  if (!doc) return {std::string(body)};
  std::vector<std::string> values;
  const auto declared = doc->declared.find("ds_cond");
  const auto rows = doc->datasets.find("ds_cond");
  if (declared == doc->declared.end() || rows == doc->datasets.end()) return values;
  for (const auto& row : rows->second) {
    for (const std::string& column : declared->second) {
      auto it = row.find(column);
      values.push_back(it == row.end() ? std::string() : it->second);
    }
  }
  return values;
}

Result<Replay> Replay::load(const std::string& dir) {
  const std::filesystem::path root(dir);
  auto manifest = readWhole(root / "manifest.json");
  if (!manifest) return std::unexpected(manifest.error());
  Replay replay;
  // afterMember's npos and a value that is no string both come out of jsonStringAt as nullopt, so
  // either gives this one error.
  auto code = jsonStringAt(*manifest, afterMember(*manifest, "institution_code"));
  if (!code || code->empty()) return fail("manifest.json names no institution_code");
  replay.code_ = std::move(*code);

  std::size_t at = afterMember(*manifest, "files");
  if (at == std::string_view::npos || (*manifest)[at] != '[') {
    return fail("manifest.json has no list of files");
  }
  // Within the brackets only quoted strings are taken; commas, blanks and newlines between them
  // are stepped over.
  const std::size_t list_end = manifest->find(']', at);
  if (list_end == std::string::npos) return fail("manifest.json: the list of files does not end");
  std::vector<std::string> files;
  for (std::size_t i = at + 1; i < list_end; ++i) {
    if ((*manifest)[i] != '"') continue;
    auto name = jsonStringAt(*manifest, i);
    if (!name) return fail("manifest.json: a file name does not end");
    // Skips forward by the name's unescaped length plus its opening quote before the loop moves
    // on.
    i += name->size() + 1;
    files.push_back(std::move(*name));
  }

  for (const std::string& name : files) {
    // Only names of four digits and a dash, such as "0003-x", are exchange files; other listed
    // files are passed over without an error.
    if (name.size() < 5 || name.find_first_not_of("0123456789") != 4 || name[4] != '-') continue;
    // A separator would let the name reach outside the capture folder, so such a name is refused
    // rather than skipped.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
      return failf("manifest.json names '{}', which is no file of the folder", name);
    }
    auto text = readWhole(root / name);
    if (!text) return failf("{} (listed in manifest.json)", text.error().text());
    Exchange ex;
    ex.file = name;
    std::string method, request;
    if (auto ok = readExchange(name, *text, method, ex.path, request, ex.answer); !ok) {
      return std::unexpected(ok.error());
    }
    // The login and its pages are the simulator's own, checked as usual.
    if (method != "POST" || ex.path.starts_with("/npbs/auth/")) continue;
    ex.condition = conditionOf(request);
    replay.data_.push_back(std::move(ex));
  }
  return replay;
}

Replay::Answer Replay::answer(std::string_view path, std::string_view body) {
  const std::vector<std::string> condition = conditionOf(body);
  std::lock_guard lock(mu_);
  // Two passes: a match on exact values wins over a clock-free one, even when every exact match
  // has already been served. In each pass the first matching exchange not yet served is returned
  // and marked, and once all have been served the last of them is returned again. A captured
  // dropped attempt followed by a 200 thus drops the first request and gives the 200 to the second
  // and every later one.
  for (const bool clock_free : {false, true}) {
    Exchange* last = nullptr;
    for (Exchange& ex : data_) {
      if (ex.path != path || !sameCondition(ex.condition, condition, clock_free)) continue;
      if (!ex.served) {
        ex.served = true;
        return ex.answer;
      }
      last = &ex;
    }
    if (last != nullptr) return last->answer;
  }
  // With no match at all, a 404 page naming the endpoint and the comma-separated condition values
  // is returned and the same is written to stderr; nothing is marked served.
  std::string values;
  for (const std::string& v : condition) values += (values.empty() ? "" : ", ") + v;
  Answer missing;
  missing.status = 404;
  missing.contentType = "text/html;charset=UTF-8";
  missing.body = fmt::format(
      "<!DOCTYPE html>\n<html>\n<head><title>404 Not in the capture</title></head>\n<body>\n"
      "<h1>Not in the capture</h1>\n<p>endpoint: {}</p>\n<p>values: {}</p>\n</body>\n</html>\n",
      pageEscaped(path), pageEscaped(values));
  std::fprintf(stderr, "portal-sim: replay: no captured answer for %s [%s]\n",
               std::string(path).c_str(), values.c_str());
  return missing;
}

}  // namespace corvane::portal_sim
