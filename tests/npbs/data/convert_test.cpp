/*
 * Table tests for the text converters: dashing dates, normalising grades and service-type codes,
 * reading integers two ways, the error a failed leading-integer read carries, and trimming Unicode
 * white space. Each table is a value-parameterised suite. Each row's test name is built by
 * test::paramName from that row's input text.
 */
#include "npbs/convert.h"
#include "tests/support/param_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace corvane::npbs {
namespace {

// One row of a text-to-text table. When the wanted output equals the input, the converter must
// pass the input through unchanged.
struct TextCase {
  std::string in;
  std::string want;
};

class DashedDate : public ::testing::TestWithParam<TextCase> {};
TEST_P(DashedDate, Converts) {
  // Only an input of exactly eight bytes is dashed, as 4-2-2. Six, seven and nine bytes, and a
  // date that already has dashes, all come back as given. The eight-letter row shows that the
  // bytes are not checked to be digits.
  EXPECT_EQ(dashedDate(GetParam().in), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Table, DashedDate,
                         ::testing::Values(TextCase{"20250131", "2025-01-31"}, TextCase{"", ""},
                                           TextCase{"250131", "250131"},        // YYMMDD
                                           TextCase{"2025013", "2025013"},      // seven
                                           TextCase{"202501311", "202501311"},  // nine
                                           TextCase{"2025-01-31", "2025-01-31"},
                                           // eight bytes, digits not checked
                                           TextCase{"abcdefgh", "abcd-ef-gh"}),
                         [](const auto& info) { return test::paramName(info.param.in); });

class NormalizeGradeTable : public ::testing::TestWithParam<TextCase> {};
TEST_P(NormalizeGradeTable, Converts) {
  // The rows match keeping the first run of digits: "12등급" keeps both digits, and "등급 1 및 2" gives
  // "1". Text without any digit, and the empty string, come back unchanged.
  EXPECT_EQ(NormalizeGrade(GetParam().in), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Table, NormalizeGradeTable,
                         ::testing::Values(TextCase{"3등급", "3"}, TextCase{"4", "4"},
                                           TextCase{"12등급", "12"},
                                           TextCase{"인지지원등급", "인지지원등급"},
                                           TextCase{"", ""}, TextCase{"등급 1 및 2", "1"}),
                         [](const auto& info) { return test::paramName(info.param.in); });

class ServiceTypeName : public ::testing::TestWithParam<TextCase> {};
TEST_P(ServiceTypeName, Converts) {
  // Codes 001 through 007 map to names. Any other code, the short "1" and the empty string come
  // back unchanged. The next test relies on that pass-through.
  EXPECT_EQ(serviceTypeName(GetParam().in), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Table, ServiceTypeName,
                         ::testing::Values(TextCase{"001", "방문요양"}, TextCase{"002", "방문목욕"},
                                           TextCase{"003", "방문간호"},
                                           TextCase{"004", "주야간보호"},
                                           TextCase{"005", "단기보호"}, TextCase{"006", "복지용구"},
                                           TextCase{"007", "시설급여"}, TextCase{"008", "008"},
                                           TextCase{"1", "1"}, TextCase{"", ""}),
                         [](const auto& info) { return test::paramName(info.param.in); });

// The schema's words for service-type codes follow the table: every code the
// table names appears with its name, in the note of unconverted keys and in
// the converter's rule alike.
TEST(ServiceTypeNotes, NameEveryCodeOfTheTable) {
  // Walks every zero-padded code from 000 to 999 and counts the codes the converter names. For
  // each one it requires "code name" in both kServiceTypeCodeNote and in the rule text
  // conversionRule gives for serviceTypeName. A code added to the converter without matching
  // schema words fails here.
  int named = 0;
  for (int n = 0; n < 1000; ++n) {
    // "{:03}" pads with zeros, so n = 7 gives "007", the form the table's codes take.
    const std::string code = fmt::format("{:03}", n);
    const std::string name = serviceTypeName(code);
    // An unchanged result means the code has no name, following the pass-through pinned down in
    // ServiceTypeName.
    if (name == code) continue;
    ++named;
    const std::string entry = code + " " + name;
    EXPECT_NE(kServiceTypeCodeNote.find(entry), std::string_view::npos) << entry;
    EXPECT_NE(conversionRule(&serviceTypeName).find(entry), std::string_view::npos) << entry;
  }
  // Without this check, a converter that named no code would pass the loop with no assertions
  // made.
  EXPECT_GT(named, 0);
}

// leadingInt and parseInt64 side by side: they differ exactly on trailing text.
struct IntCase {
  std::string in;
  // Expected leadingInt result: an optional sign and the digits at the start of the text. It is 0
  // when there are no digits or they overflow.
  std::int64_t leading;
  // Expected parseInt64 result: the whole text, after trimming, as a number. It is 0 as soon as
  // anything other than one sign and digits is left.
  std::int64_t whole;
};
class IntReaders : public ::testing::TestWithParam<IntCase> {};
TEST_P(IntReaders, Read) {
  EXPECT_EQ(leadingInt(GetParam().in), GetParam().leading) << "leadingInt";
  EXPECT_EQ(parseInt64(GetParam().in), GetParam().whole) << "parseInt64";
}
// "3.9" gives 3 and 0: leadingInt stops at the dot, while parseInt64 rejects the whole text. "+-1"
// gives 0 for both because only one sign is read. One past the int64 maximum, and a twenty-digit
// run before text, both give 0 rather than a wrapped value.
INSTANTIATE_TEST_SUITE_P(
    Table, IntReaders,
    ::testing::Values(IntCase{"42", 42, 42}, IntCase{"-7", -7, -7}, IntCase{"-35", -35, -35},
                      IntCase{"+5", 5, 5}, IntCase{"3.9", 3, 0}, IntCase{"12.5", 12, 0},
                      IntCase{"1,234", 1, 0}, IntCase{"1,200", 1, 0}, IntCase{"abc", 0, 0},
                      IntCase{"", 0, 0}, IntCase{"-", 0, 0}, IntCase{"+-1", 0, 0},
                      IntCase{"--1", 0, 0}, IntCase{"12원", 12, 0},
                      // leadingInt sees texts already trimmed; parseInt64 trims itself
                      IntCase{" 1200 ", 0, 1200},
                      IntCase{"\u3000"
                              "1200\u00a0",
                              0, 1200},
                      IntCase{"9223372036854775807", std::numeric_limits<std::int64_t>::max(),
                              std::numeric_limits<std::int64_t>::max()},
                      IntCase{"-9223372036854775808", std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::min()},
                      IntCase{"9223372036854775808", 0, 0},
                      IntCase{"99999999999999999999원", 0, 0}),
    [](const auto& info) { return test::paramName(info.param.in); });

struct ReasonCase {
  std::string in;
  std::string reason;
};
class LeadingIntReason : public ::testing::TestWithParam<ReasonCase> {};
TEST_P(LeadingIntReason, NamesTheText) {
  // Every row is a failing read. The test checks the message, not only that the read failed.
  auto v = readLeadingInt(GetParam().in);
  ASSERT_FALSE(v.has_value());
  // On invalid syntax the whole input is quoted, with a quote and a newline written as backslash
  // escapes. On overflow only the digit run is quoted, so the trailing text of the twenty-digit
  // row is not part of the message.
  EXPECT_EQ(v.error().text(), GetParam().reason);
}
INSTANTIATE_TEST_SUITE_P(
    Table, LeadingIntReason,
    ::testing::Values(
        ReasonCase{"abc", "strconv.ParseInt: parsing \"abc\": invalid syntax"},
        ReasonCase{"없음", "strconv.ParseInt: parsing \"없음\": invalid syntax"},
        ReasonCase{"a\"\n", "strconv.ParseInt: parsing \"a\\\"\\n\": invalid syntax"},
        ReasonCase{"99999999999999999999원",
                   "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"}),
    [](const auto& info) { return test::paramName(info.param.in); });

// Every Unicode White_Space code point, alone on either side.
class TrimSpace : public ::testing::TestWithParam<std::string> {};
TEST_P(TrimSpace, StripsBothEnds) {
  const std::string& ws = GetParam();
  // Each listed code point, placed on both sides of a name, is removed from both ends.
  EXPECT_EQ(trimSpace(ws + "홍길동" + ws), "홍길동");
  // Text made only of white space trims to the empty string.
  EXPECT_EQ(trimSpace(ws + ws), "");
  EXPECT_EQ(trimSpace("홍" + ws + "동"), "홍" + ws + "동");  // inner space kept
}
// The table mixes one-byte ASCII controls, two-byte sequences (U+0085, U+00A0) and three-byte
// UTF-8 sequences, so trimming has to decode code points rather than compare single bytes.
INSTANTIATE_TEST_SUITE_P(Table, TrimSpace,
                         ::testing::Values("\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0",
                                           "\u1680", "\u2000", "\u2005", "\u200a", "\u2028",
                                           "\u2029", "\u202f", "\u205f", "\u3000"),
                         [](const auto& info) { return test::paramName(info.param); });

TEST(TrimSpace, KeepsLookalikesAndBrokenBytes) {
  // zero-width space and BOM are not White_Space; a lone lead byte is not either
  EXPECT_EQ(trimSpace("\u200b가\ufeff"), "\u200b가\ufeff");
  // A three-byte sequence cut short at the end stays as it is; its two bytes are not taken for
  // part of a space.
  EXPECT_EQ(trimSpace("\xe3\x80"), "\xe3\x80");
  // A lone lead byte of the kind that starts U+0085 or U+00A0 also stays.
  EXPECT_EQ(trimSpace("\xc2"), "\xc2");
  EXPECT_EQ(trimSpace("가\xa0"), "가\xa0");  // continuation byte without its lead
}

}  // namespace
}  // namespace corvane::npbs
