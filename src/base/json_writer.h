#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Streaming JSON writer for the result document: two-space indentation, one
// blank after each colon, "[]" / "{}" for empty containers. Strings escape
// '<' '>' '&' U+2028 U+2029 as \u escapes (the document may be embedded in
// HTML by callers) and turn every byte that is not valid UTF-8 into \ufffd.
// Hand-written: no packaged JSON library in Debian writes exactly these bytes.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The key of the next value inside an object.
  void key(std::string_view name);

  void string(std::string_view value);
  void integer(std::int64_t value);
  void boolean(bool value);
  void null();

  // Hands the text written so far to `sink` whenever it grows past `chunk`
  // bytes, so that a large document never sits whole in memory; finish()
  // hands over the rest.
  void spillTo(std::ostream& sink, std::size_t chunk = std::size_t{1} << 20);
  void finish();

 private:
  void beforeValue();
  void newline(std::size_t depth);
  void open(char c);
  void close(char c);
  void maybeSpill();

  std::string& out_;
  std::vector<bool> has_items_;  // one entry per open container
  bool after_key_ = false;
  std::ostream* sink_ = nullptr;
  std::size_t chunk_ = 0;
};

// Appends `value` as a quoted, escaped JSON string.
void appendJsonString(std::string& out, std::string_view value);

}  // namespace corvane
