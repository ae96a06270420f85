/*
 * Tests for parseFlags, usage, flagNamesGiven and flagPositions. Two parameterized suites drive
 * parseFlags: one with argument lists it must accept, each judged by a predicate on the parsed
 * Options, and one with lists it must refuse, each judged by the exact error message with the help
 * marker unset. Separate tests check that help spellings come back as an error with help set, that
 * password values are zeroed in the caller's vector once read, that usage lists every flag sorted
 * with its help line and default, and that the two position helpers stop where the parser stops.
 */
#include "cli/flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <vector>

namespace corvane::cli {
namespace {

using ::testing::HasSubstr;

// One Options for the whole run: it holds the password, so nothing may copy
// it (a mode's fetches get a copy of the QueryArgs part).
static_assert(!std::is_copy_constructible_v<Options>);
static_assert(std::is_copy_constructible_v<QueryArgs>);

// The name becomes the gtest parameter name through the suite's name generator, so it must use
// only letters, digits and underscores; check looks only at the fields it names.
struct AcceptCase {
  std::string_view name;
  std::vector<std::string> args;
  std::function<bool(const Options&)> check;
};

class AcceptedFlags : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptedFlags, SetOptions) {
  // A mutable copy is needed because parseFlags takes the vector by reference and may overwrite
  // password arguments, while GetParam() is const.
  std::vector<std::string> args = GetParam().args;
  auto parsed = parseFlags(args);
  // The message is streamed only when the assertion fails, that is when there is no value, so
  // error() is valid there.
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_TRUE(GetParam().check(*parsed));
}

// The last lambda names each instance after its case, so a failure reads as
// Cases/AcceptedFlags.SetOptions/bool_false; the cases also show the last occurrence winning, "1"
// and "F" both accepted as boolean spellings, and a leading sign on integers.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedFlags,
    ::testing::Values(AcceptCase{"defaults",
                                 {},
                                 [](const Options& o) {
                                   // With no arguments, mode and scheduleType are "all", timeout
                                   // is 120, both booleans are off and certDir is empty.
                                   return o.mode == "all" && o.timeout == 120 &&
                                          o.scheduleType == "all" && !o.version && !o.detail &&
                                          o.certDir.empty();
                                 }},
                      AcceptCase{"one_dash_next_argument",
                                 {"-month", "2025-03"},
                                 [](const Options& o) { return o.month == "2025-03"; }},
                      AcceptCase{"two_dashes_equals",
                                 {"--month=202503"},
                                 [](const Options& o) { return o.month == "202503"; }},
                      AcceptCase{"value_may_start_with_dash",
                                 {"-password", "-secret-"},
                                 [](const Options& o) { return o.password.view() == "-secret-"; }},
                      AcceptCase{"value_keeps_later_equals",
                                 {"--password=a=b"},
                                 [](const Options& o) { return o.password.view() == "a=b"; }},
                      AcceptCase{
                          "empty_value_after_equals",
                          {"--mode=", "-year=2024"},
                          [](const Options& o) { return o.mode.empty() && o.year == "2024"; }},
                      AcceptCase{"last_occurrence_wins",
                                 {"-mode", "full", "-mode", "billing"},
                                 [](const Options& o) { return o.mode == "billing"; }},
                      AcceptCase{"unattended_run",
                                 {"-retry", "2", "-retry-wait=0", "-o", "결과.json", "-log",
                                  "로그.txt", "-forget-password"},
                                 [](const Options& o) {
                                   // Non-ASCII file names pass through unchanged, and
                                   // -forget-password leaves savePassword off.
                                   return o.retry == 2 && o.retryWait == 0 &&
                                          o.output == "결과.json" && o.logFile == "로그.txt" &&
                                          o.forgetPassword && !o.savePassword;
                                 }},
                      AcceptCase{"unattended_defaults",
                                 {},
                                 [](const Options& o) {
                                   // With none of these flags given: no retries, a 45-second wait,
                                   // and empty output and log paths.
                                   return o.retry == 0 && o.retryWait == 45 && o.output.empty() &&
                                          o.logFile.empty() && !o.savePassword;
                                 }},
                      AcceptCase{"bool_alone",
                                 {"-detail", "--version"},
                                 [](const Options& o) { return o.detail && o.version; }},
                      AcceptCase{"bool_false",
                                 {"-detail=true", "-detail=false"},
                                 [](const Options& o) { return !o.detail; }},
                      AcceptCase{"bool_spellings_true",
                                 {"-detail=T", "-version=TRUE"},
                                 [](const Options& o) { return o.detail && o.version; }},
                      AcceptCase{"bool_spellings_false",
                                 {"-detail=1", "-detail=F"},
                                 [](const Options& o) { return !o.detail; }},
                      AcceptCase{"timeout_integer",
                                 {"-timeout", "-5"},
                                 [](const Options& o) { return o.timeout == -5; }},
                      AcceptCase{"timeout_plus_sign",
                                 {"--timeout=+30"},
                                 [](const Options& o) { return o.timeout == 30; }},
                      AcceptCase{"double_dash_may_close_the_list",
                                 {"-detail", "--"},
                                 [](const Options& o) { return o.detail; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The message is compared in full, so several cases also prove that what was typed after a flag
// never appears in it; only the flag name or the argument's position does.
struct RefuseCase {
  std::string_view name;
  std::vector<std::string> args;
  std::string_view message;
};

class RefusedFlags : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(RefusedFlags, GiveTheParserMessage) {
  std::vector<std::string> args = GetParam().args;
  auto parsed = parseFlags(args);
  ASSERT_FALSE(parsed.has_value());
  // A refusal must not be reported as a help request; HelpFlagsAskForTheUsage checks the opposite
  // case.
  EXPECT_FALSE(parsed.error().help);
  EXPECT_EQ(parsed.error().message, GetParam().message);
}

// Positions in messages count from 1 over the given arguments: in {"-mode","full","extra"} the
// stray "extra" is argument 3, and "after" names the last flag read, or "--" as itself. The
// out-of-range timeout is one above the largest signed 64-bit value.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFlags,
    ::testing::Values(
        RefuseCase{"undeclared", {"-nosuchflag"}, "flag provided but not defined: -nosuchflag"},
        RefuseCase{"undeclared_value_not_echoed",
                   {"--pasword=hunter2"},
                   "flag provided but not defined: -pasword"},
        RefuseCase{"timeout_not_integer",
                   {"-timeout", "1.5"},
                   "invalid value \"1.5\" for flag -timeout: parse error"},
        RefuseCase{
            "timeout_empty", {"-timeout="}, "invalid value \"\" for flag -timeout: parse error"},
        RefuseCase{"timeout_sign_twice",
                   {"-timeout=+-1"},
                   "invalid value \"+-1\" for flag -timeout: parse error"},
        RefuseCase{"timeout_out_of_range",
                   {"-timeout=9223372036854775808"},
                   "invalid value \"9223372036854775808\" for flag -timeout: value out of range"},
        RefuseCase{
            "bad_boolean", {"-detail=yes"}, "invalid boolean value for -detail: parse error"},
        // A flag that takes no value never shows the one it was given: here
        // a password typed after the flag's "=".
        RefuseCase{"boolean_value_not_echoed",
                   {"-save-password=hunter2"},
                   "invalid boolean value for -save-password: parse error"},
        RefuseCase{"missing_value", {"-mode"}, "flag needs an argument: -mode"},
        // Up to its "=" only: what follows may be a password.
        RefuseCase{"three_dashes", {"---mode=x"}, "bad flag syntax: ---mode"},
        RefuseCase{"three_dashes_value_not_echoed",
                   {"---password=hunter2"},
                   "bad flag syntax: ---password"},
        RefuseCase{"empty_name", {"-=x"}, "bad flag syntax: -"},
        // An argument that is neither a flag nor a flag's value ends nothing:
        // the flags after it would be lost. It is named by its place, never
        // by its text (a password whose flag was lost).
        RefuseCase{"stray_after_a_value",
                   {"-mode", "full", "extra", "-nosuchflag"},
                   "argument 3 is not a flag (after -mode)"},
        RefuseCase{"stray_before_unattended_flags",
                   {"-quiet", "stray", "-timeout", "0", "-o", "out.json"},
                   "argument 2 is not a flag (after -quiet)"},
        RefuseCase{"boolean_does_not_take_the_next_argument",
                   {"-detail", "false", "-mode", "x"},
                   "argument 2 is not a flag (after -detail)"},
        RefuseCase{"stray_first", {"hunter2", "-mode", "x"}, "argument 1 is not a flag"},
        RefuseCase{"stray_not_echoed",
                   {"--password=pw", "hunter2"},
                   "argument 2 is not a flag (after -password)"},
        RefuseCase{"lone_dash", {"-", "-nosuchflag"}, "argument 1 is not a flag"},
        RefuseCase{"after_double_dash",
                   {"-detail", "--", "-nosuchflag"},
                   "argument 3 is not a flag (after --)"},
        RefuseCase{"empty_argument", {"-quiet", ""}, "argument 2 is not a flag (after -quiet)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Flags, HelpFlagsAskForTheUsage) {
  for (std::string arg : {"-h", "-help", "--help", "--h"}) {
    // Each spelling sits after a valid flag and before an undeclared one, and the result must be
    // the help request rather than the undeclared-flag refusal.
    std::vector<std::string> args{"-mode", "x", arg, "-nosuchflag"};
    auto parsed = parseFlags(args);
    ASSERT_FALSE(parsed.has_value()) << arg;
    EXPECT_TRUE(parsed.error().help) << arg;
  }
}

// The password stays only in the Secret: the arguments it came in no longer
// hold it, in either form; the other arguments are untouched.
TEST(Flags, PasswordArgumentsAreOverwrittenOnceRead) {
  // "-password" is given twice, so the second value "a=b" is kept while both values must be wiped.
  std::vector<std::string> args{"-password", "hunter2", "-user-no", "1", "--password=a=b"};
  auto parsed = parseFlags(args);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(parsed->password.view(), "a=b");
  // "hunter2" has 7 bytes, so the argument keeps its length with every byte zeroed.
  EXPECT_EQ(args[1], std::string(7, '\0'));
  EXPECT_EQ(args[2], "-user-no");
  EXPECT_EQ(args[3], "1");
  // In the "=" form only the 3 value bytes are zeroed; the "--password=" prefix stays readable.
  EXPECT_EQ(args[4], std::string("--password=") + std::string(3, '\0'));
}

// A flag line is two spaces, a dash, the name and a type word for valued flags; the next line is
// four spaces, a tab, the help text and " (default X)", with string defaults quoted.
TEST(Flags, UsageListsEveryFlagSortedWithHelpAndDefaults) {
  std::string text = usage();
  EXPECT_THAT(text, HasSubstr("  -mode string\n    \t실행 모드: auth-only, "));
  EXPECT_THAT(text, HasSubstr("evaluation-schedule. 쉼표로 여러 모드를 나열하면 한 번의 로그인으로 "
                              "차례로 실행 (예: beneficiaries,limit-check,staff-work) "
                              "(default \"all\")\n"));
  EXPECT_THAT(text, HasSubstr("  -timeout int\n    \t타임아웃 (초, 1 이상) (default 120)\n"));
  EXPECT_THAT(text, HasSubstr("  -detail\n    \t자체평가 상세 응답 모드 (evaluation-self 전용)\n"));
  EXPECT_THAT(text, HasSubstr("  -cert-dir string\n    \t공동인증서 디렉토리 경로 "
                              "(signCert.der, signPri.key 포함)\n"));
  std::vector<std::string> names;
  // Flag lines begin with "\n  -", and pos + 4 skips those four characters, so the first flag is
  // found only if a line comes before it. A name ends at a space, or at the newline for booleans,
  // which have no type word. Help lines start "\n    \t" and never match.
  for (std::size_t pos = 0; (pos = text.find("\n  -", pos)) != std::string::npos; ++pos) {
    names.push_back(text.substr(pos + 4, text.find_first_of(" \n", pos + 4) - pos - 4));
  }
  // 32 names in byte order, so "o" sorts before "password" and a name comes before its longer
  // forms ("retry" then "retry-wait"); the help spellings are not listed.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "active",     "capture",         "cert-dir",      "cert-root",
                       "detail",     "forget-password", "from",          "list-certs",
                       "log",        "ltc-mgmt-no",     "mode",          "month",
                       "o",          "password",        "password-file", "plan-id",
                       "quiet",      "receipt-no",      "recipient-id",  "retry",
                       "retry-wait", "save-password",   "schedule-type", "schema",
                       "status",     "strict",          "timeout",       "to",
                       "user-no",    "version",         "year",          "year-month"}));
  // The retry-wait help is checked only up to its first sentence, and its default on the next
  // line.
  EXPECT_THAT(text,
              HasSubstr("  -retry-wait int\n    \t접속대기 안내 후 재시도까지 대기 (초, 1 이상)"));
  EXPECT_THAT(text, HasSubstr(" (default 45)\n"));
}

// The names a capture's manifest lists: every flag given, in order, in any of
// its forms, up to where the parser stops.
TEST(FlagNamesGiven, AreTheFlagsTheParserTakes) {
  // "-password" takes "-quiet" as its value and "-o" takes "doc.json", so neither value is listed;
  // "--" stops parsing, so "-retry" is not reached.
  const std::vector<std::string> args{"--mode=all", "-password", "-quiet", "-strict", "-o",
                                      "doc.json",   "--",        "-retry", "1"};
  // Names come back without dashes or values, in the order given.
  EXPECT_EQ(flagNamesGiven(args), (std::vector<std::string>{"mode", "password", "strict", "o"}));
}

// Where the password flag is, for telling which response file holds it: only
// where the parser takes it as that flag.
TEST(FlagPositions, ArePlacesTheParserTakesTheFlag) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // Indices into args, counted from 0, covering both the flag and a separate value.
    std::vector<std::size_t> at;
  };
  // Traced cases: in "twice", "-password=a" is at 0, "-password" at 1 and its value "b" at 2;
  // "-status" takes "-password" as its value, so nothing is found; "stray" stops parsing before
  // the flag; "-password-file" is another flag, not a prefix match.
  const Case cases[] = {
      {"flag and value", {"-mode", "all", "-password", "pw"}, {2, 3}},
      {"after an equals sign", {"--password=pw", "-quiet"}, {0}},
      {"twice", {"-password=a", "-password", "b"}, {0, 1, 2}},
      {"the value of another flag", {"-status", "-password", "-mode", "all"}, {}},
      {"after a boolean flag", {"-quiet", "-password", "pw"}, {1, 2}},
      {"after parsing stops", {"-mode", "all", "stray", "-password", "pw"}, {}},
      {"after --", {"--", "-password", "pw"}, {}},
      {"another flag's name that starts alike", {"-password-file", "f"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag is named without its dash.
    EXPECT_EQ(flagPositions(c.args, "password"), c.at);
  }
}

}  // namespace
}  // namespace corvane::cli
