/*
 * Checks that appendJsonString and JsonWriter produce exact bytes. Each escape case passes one
 * input through quoted() and compares the whole quoted result. writeSample drives one fixed
 * document through a writer. That document is then compared with kSample twice: once written
 * straight into a string, and once spilled to a stream in chunks and closed with finish().
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace corvane {
namespace {

// Starts from an empty string, so the result is only what appendJsonString adds, surrounding
// quotes included.
std::string quoted(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

struct EscapeCase {
  std::string_view name, in, out;
};

class JsonEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscape, WritesExactBytes) {
  EXPECT_EQ(quoted(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEscape,
    ::testing::Values(EscapeCase{"plain", "abc", R"("abc")"},
                      EscapeCase{"html", "<a & b>", R"("\u003ca \u0026 b\u003e")"},
                      EscapeCase{"quote_backslash", "\"\\", R"("\"\\")"},
                      EscapeCase{"controls", "\n\r\t\x01\x1f", R"("\n\r\t\u0001\u001f")"},
                      EscapeCase{"hangul", "방문요양", "\"방문요양\""},
                      EscapeCase{"line_separators",
                                 "a\xE2\x80\xA8"
                                 "b\xE2\x80\xA9",
                                 R"("a\u2028b\u2029")"},
                      EscapeCase{"lone_continuation", "a\x80z", R"("a\ufffdz")"},
                      EscapeCase{"truncated_sequence", "\xEB\xB0", R"("\ufffd\ufffd")"},
                      EscapeCase{"surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
                      EscapeCase{"overlong", "\xC0\xAF", R"("\ufffd\ufffd")"},
                      EscapeCase{"four_byte", "\xF0\x9F\x93\x8A", "\"\xF0\x9F\x93\x8A\""}),
    [](const auto& info) { return std::string(info.param.name); });

// One document, written through `w`; the tests compare its bytes.
void writeSample(JsonWriter& w) {
  w.beginObject();
  w.key("a");
  w.beginArray();
  w.integer(-1);
  w.boolean(false);
  w.endArray();
  w.key("empty");
  w.beginArray();
  w.endArray();
  w.key("none");
  w.null();
  w.key("obj");
  w.beginObject();
  w.key("s");
  w.string("<x>");
  w.endObject();
  w.endObject();
}

// Two spaces of indent per level and ": " after each key. An empty array stays "[]" on one line,
// and there is no line feed after the final brace.
constexpr std::string_view kSample =
    "{\n  \"a\": [\n    -1,\n    false\n  ],\n  \"empty\": [],\n  \"none\": null,\n"
    "  \"obj\": {\n    \"s\": \"\\u003cx\\u003e\"\n  }\n}";

TEST(JsonWriter, IndentsNestedContainersAndWritesEmptyOnes) {
  std::string out;
  JsonWriter w(out);
  writeSample(w);
  EXPECT_EQ(out, kSample);
}

// Spilling in chunks must not change a byte, whatever the chunk size.
TEST(JsonWriter, SpilledDocumentIsTheSameBytes) {
  // Chunks of 1 and 7 bytes split tokens and escapes anywhere, while 1 << 20 is larger than the
  // whole sample.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
    std::string buffer;
    std::ostringstream sink;
    JsonWriter w(buffer);
    w.spillTo(sink, chunk);
    writeSample(w);
    w.finish();
    EXPECT_EQ(sink.str(), kSample) << "chunk " << chunk;
    // An empty buffer shows every byte was handed to the sink rather than kept back.
    EXPECT_TRUE(buffer.empty());
  }
}

}  // namespace
}  // namespace corvane
