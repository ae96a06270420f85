/*
 * Checks how response files become command-line arguments: responseFileArguments turns a file's
 * text into arguments, one per line, and expandResponseFiles replaces each @path argument with the
 * arguments its file holds. expandResponseFiles also records where each file's arguments landed
 * and who may read the file. The table tests cover encodings, blank and comment lines, quoting and
 * the @ escapes. The refusal tests check that an error names the file and, for @ lines, the line
 * number, but never the line's text. File tests write into a TestFolder whose files are owner-only
 * until a test widens them.
 */
#include "cli/response_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_files.h"

namespace corvane::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Each case gives a file's raw bytes and the arguments expected from them; all share one path, and
// every case must succeed.
TEST(ResponseFileArguments, Table) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string text;
    Args args;
  };
  // A line is trimmed of outer blanks and tabs and is then one argument, inner blanks included; a
  // trimmed line that is empty or starts with # is skipped; a line that starts and ends with a
  // double quote loses just those two and keeps the rest verbatim, so a pair of quotes alone gives
  // an empty argument; a leading @@ becomes @, so @@@x gives @@x.
  const Case cases[] = {
      {"one argument a line",
       "-cert-dir\n/certs\n-mode\nall\n",
       {"-cert-dir", "/certs", "-mode", "all"}},
      {"no line end after the last line", "-mode\nall", {"-mode", "all"}},
      {"Windows line ends", "-mode\r\nall\r\n", {"-mode", "all"}},
      {"UTF-8 byte order mark (Notepad)", "\xEF\xBB\xBF-mode\r\nall\r\n", {"-mode", "all"}},
      {"UTF-16LE with its mark (PowerShell 5.1's >)",
       utf16(u"\uFEFF-cert-dir\r\nC:\\NPKI\\cn=요양원()0012345678901234,ou=테스트\r\n", true),
       {"-cert-dir", "C:\\NPKI\\cn=요양원()0012345678901234,ou=테스트"}},
      {"UTF-16BE with its mark", utf16(u"\uFEFF-mode\nall\n", false), {"-mode", "all"}},
      {"UTF-16 outside the basic plane",
       utf16(u"\uFEFF-status\n\U0001F600\n", true),
       {"-status", "\U0001F600"}},
      {"blank and comment lines skipped",
       "# nightly run\n\n-mode\n   \n\t\r\n#-retry\n#\nall\n",
       {"-mode", "all"}},
      {"a line is one argument, inner blanks and all",
       "-cert-dir\nC:\\Program Files\\NPKI\\cn=a b\n",
       {"-cert-dir", "C:\\Program Files\\NPKI\\cn=a b"}},
      {"blanks at a line's ends are dropped",
       "  -mode\n\tbeneficiaries \t\r\n -quiet \n",
       {"-mode", "beneficiaries", "-quiet"}},
      {"an indented comment is a comment", "  # -retry\n\t#\n-quiet\n", {"-quiet"}},
      {"an indented @@", "  @@pw\n", {"@pw"}},
      {"quotes keep the blanks at the ends",
       "-password\n  \"  two blanks  \"  \n",
       {"-password", "  two blanks  "}},
      {"quotes take # and @ as they are", "\"#x\"\n\"@y\"\n\"@@z\"\n", {"#x", "@y", "@@z"}},
      {"quotes around quotes", "\"\"a b\"\"\n", {"\"a b\""}},
      {"quotes around nothing", "-status\n\"\"\n", {"-status", ""}},
      {"a quote at one end only is a character",
       "\"a\na\"\n\"\nx\"y\"\n",
       {"\"a", "a\"", "\"", "x\"y\""}},
      {"a # inside a line is kept", "--password=#pw#\n", {"--password=#pw#"}},
      {"@@ is a literal @", "-password\n@@pw\n", {"-password", "@pw"}},
      {"@@@ keeps the rest", "@@@x\n", {"@@x"}},
      {"a lone @ is an argument", "@\n", {"@"}},
      {"an empty file", "", {}},
      {"a mark alone", "\xEF\xBB\xBF", {}},
      {"a carriage return inside a line is kept", "a\rb\r\n", {"a\rb"}},
  };
  // SCOPED_TRACE attaches the case's description to every failure in this iteration, since all
  // cases share one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = responseFileArguments(c.text, "/x/nightly.args");
    // The error text is evaluated only when the assertion fails, because a gtest assertion streams
    // its message only on failure.
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_THAT(*got, ElementsAreArray(c.args));
  }
}

// Each refusal names the path and gives either a line number for an @ line or a file-level reason
// for an encoding problem; it never includes the line's text, which the secret-pw check confirms
// for a password written after a single @.
TEST(ResponseFileArguments, RefusedTextsNameTheFileAndNeverALine) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const std::string path = "C:\\corvane\\nightly.args";
  const Case cases[] = {
      {"another response file", "-mode\nall\n\n@other.args\n",
       path +
           " 4번째 줄: 응답 파일 안에서 다른 응답 파일(@)을 쓸 수 없음 (@로 시작하는 값은 @@로)"},
      {"a password written with one @", "# x\r\n-password\r\n@secret-pw\r\n",
       path +
           " 3번째 줄: 응답 파일 안에서 다른 응답 파일(@)을 쓸 수 없음 (@로 시작하는 값은 @@로)"},
      {"UTF-16 without its mark", std::string("-\0m\0", 4),
       path + ": 텍스트 파일이 아님 (NUL 바이트 포함)"},
      {"not UTF-8 (CP949 from an old editor)", "-status\n\xBF\xE4\xBE\xE7\n",
       path + ": UTF-8 텍스트가 아님 (UTF-8 또는 BOM 있는 UTF-16으로 저장)"},
      {"UTF-16LE cut in the middle of a unit", std::string("\xFF\xFE-\0m", 5),
       path + ": UTF-16LE 텍스트가 아님"},
      {"UTF-16BE with a lone surrogate", std::string("\xFE\xFF\xD8\x00\x00x", 6),
       path + ": UTF-16BE 텍스트가 아님"},
  };
  // Encoding refusals have no line number: NUL bytes without a mark, bytes that are not valid
  // UTF-8, a UTF-16LE text of odd length, and a UTF-16BE high surrogate followed by a
  // non-surrogate unit each get their own file-level message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = responseFileArguments(c.text, path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    EXPECT_THAT(got.error().text(), Not(HasSubstr("secret-pw")));
  }
}

// Writes owner-only files into the fixture's own temporary folder; dir_ refers into folder_, so
// folder_ must stay declared before it.
class ResponseFiles : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& content) {
    return folder_.file(name, content);
  }
  TestFolder folder_{"corvane-args"};
  const std::filesystem::path& dir_ = folder_.path();
};

// Arguments keep their command-line order: each @path is replaced where it stood, @@literal loses
// one @, and a lone @ stays. Each file records the index of its first argument and how many it
// gave, e.g. second.args, a comment only, starts at 4 with count 0 after -mode, two file arguments
// and @literal.
TEST_F(ResponseFiles, EachIsReplacedInPlaceAndRemembered) {
  const std::string first = file("first.args", "-cert-dir\n/certs\n");
  const std::string second = file("second.args", "# nothing but a comment\n");
  const std::vector<std::string> args{"-mode",      "@" + first, "@@literal",
                                      "@" + second, "@",         "-quiet"};
  auto got = expandResponseFiles(args);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_THAT(got->args, ElementsAre("-mode", "-cert-dir", "/certs", "@literal", "@", "-quiet"));
  ASSERT_EQ(got->files.size(), 2u);
  EXPECT_EQ(got->files[0].path, first);
  EXPECT_EQ(got->files[0].first, 1u);
  EXPECT_EQ(got->files[0].count, 2u);
  EXPECT_EQ(got->files[0].readers.verdict, platform::ReaderCheck::Verdict::OwnerOnly);
  EXPECT_EQ(got->files[1].path, second);
  EXPECT_EQ(got->files[1].first, 4u);
  EXPECT_EQ(got->files[1].count, 0u);
}

// Adding others' read bit to the owner-only file gives mode 0604, which the reader check reports
// as Others, with a detail naming the mode and suggesting 600.
TEST_F(ResponseFiles, OneOthersMayReadIsJudgedSo) {
  const std::string path = file("shared.args", "-password\npw\n");
  std::filesystem::permissions(path, std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  auto got = expandResponseFiles(std::vector<std::string>{"@" + path});
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->files.size(), 1u);
  EXPECT_EQ(got->files[0].readers.verdict, platform::ReaderCheck::Verdict::Others);
  EXPECT_EQ(got->files[0].readers.detail, "권한 0604, chmod 600 권장");
}

TEST_F(ResponseFiles, OneThatCannotBeReadIsNamed) {
  const std::string missing = (dir_ / "missing.args").string();
  const std::string nested = file("nested.args", "@" + missing + "\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"missing",
       {"-mode", "all", "@" + missing},
       "응답 파일 읽기 실패: open " + missing + ": No such file or directory"},
      {"a directory",
       {"@" + dir_.string()},
       "응답 파일 읽기 실패: read " + dir_.string() + ": Is a directory"},
      {"naming another",
       {"@" + nested},
       nested +
           " 1번째 줄: 응답 파일 안에서 다른 응답 파일(@)을 쓸 수 없음 (@로 시작하는 값은 @@로)"},
      // A password that starts with @ is not shown in the document.
      {"where the password's value stands",
       {"-password", "@pw-Secret-123"},
       "응답 파일 읽기 실패: -password 값이 @로 시작함 (@로 시작하는 비밀번호는 @@로 씀)"},
      {"the same with two dashes",
       {"--password", "@pw-Secret-123"},
       "응답 파일 읽기 실패: -password 값이 @로 시작함 (@로 시작하는 비밀번호는 @@로 씀)"},
  };
  // Each case must fail, with exactly the expected text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = expandResponseFiles(c.args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
  }
}

}  // namespace
}  // namespace corvane::cli
