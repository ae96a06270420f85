/*
 * Writes JSON text into a caller's string. Each value first calls beforeValue, which reads the
 * has_items_ stack of open containers and the after_key_ flag to choose a comma, a line feed and
 * indentation. Strings go through appendJsonString. Once spillTo has set a sink, the text is
 * handed over whenever a closed container or a written string brings it to the chunk size.
 */
#include "base/json_writer.h"

#include <array>
#include <cassert>
#include <charconv>
#include <ostream>

#include "base/utf8.h"

namespace corvane {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The bytes copied as they stand: printable ASCII but " \ < > &. One lookup
// per byte on the common path, where a chain of comparisons cost seven.
constexpr std::array<bool, 256> kVerbatim = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = false;
  return t;
}();

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;  // beginning of the run copied verbatim
  std::size_t i = 0;
  // Appends the pending verbatim run s[start, i) in one call; every escape flushes first, so the
  // output keeps the input's order.
  auto flush = [&] { out.append(s.substr(start, i - start)); };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (kVerbatim[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush();
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    std::size_t n = validUtf8Length(s, i);
    if (n == 0) {
      flush();
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush();
      out += (static_cast<unsigned char>(s[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  flush();
  out.push_back('"');
}

void JsonWriter::newline(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void JsonWriter::beforeValue() {
  // A value right after a key stays on the key's line, behind the ": " that key wrote.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;  // top-level value
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  // Two spaces per open container: a value in an object inside an array gets depth 2, four spaces.
  newline(has_items_.size());
}

void JsonWriter::key(std::string_view name) {
  assert(!has_items_.empty() && !after_key_);
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  newline(has_items_.size());
  appendJsonString(out_, name);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::open(char c) {
  beforeValue();
  out_.push_back(c);
  has_items_.push_back(false);
}

void JsonWriter::close(char c) {
  assert(!has_items_.empty() && !after_key_);
  bool had_items = has_items_.back();
  has_items_.pop_back();
  // A container with no items gets no line feed and closes as "[]" or "{}"; otherwise the bracket
  // goes on its own line at the parent's depth.
  if (had_items) newline(has_items_.size());
  out_.push_back(c);
  maybeSpill();
}

void JsonWriter::spillTo(std::ostream& sink, std::size_t chunk) {
  sink_ = &sink;
  chunk_ = chunk;
}

void JsonWriter::maybeSpill() {
  if (sink_ != nullptr && out_.size() >= chunk_) finish();
}

void JsonWriter::finish() {
  // Without a sink the text simply stays in the caller's string.
  if (sink_ == nullptr) return;
  sink_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
  out_.clear();
}

void JsonWriter::beginObject() {
  open('{');
}
void JsonWriter::endObject() {
  close('}');
}
void JsonWriter::beginArray() {
  open('[');
}
void JsonWriter::endArray() {
  close(']');
}

void JsonWriter::string(std::string_view value) {
  beforeValue();
  appendJsonString(out_, value);
  maybeSpill();
}

void JsonWriter::integer(std::int64_t value) {
  beforeValue();
  // 24 bytes hold any int64: the longest, the minimum, is 19 digits and a sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

}  // namespace corvane
