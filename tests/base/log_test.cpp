/*
 * Checks log line formatting and sink filtering through log::setSink. Each test points the log at
 * an ostringstream and matches the output against kPrefix, a regex of a local date and time. It
 * then resets the sink to nullptr so no later test writes into a destroyed stream.
 */
#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace corvane {
namespace {

using ::testing::MatchesRegex;

class LogLine : public ::testing::Test {
 protected:
  LogLine() { log::setSink(&out_); }
  // The stream is a member and dies with the fixture, so the sink must be cleared first.
  ~LogLine() override { log::setSink(nullptr); }
  std::ostringstream out_;
};

// Matches "YYYY/MM/DD HH:MM:SS " digit by digit, trailing space included.
constexpr char kPrefix[] = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// A message already ending in "\n" still gets exactly one line feed, and print formats its {}
// arguments before the prefix is added.
TEST_F(LogLine, PrefixesLocalDateAndTimeAndEndsWithOneLineFeed) {
  log::line("✅ 수급자 조회 완료");
  log::line("ends\n");
  log::print("{}건", 3);
  EXPECT_THAT(out_.str(), MatchesRegex(std::string(kPrefix) + "✅ 수급자 조회 완료\n" + kPrefix +
                                       "ends\n" + kPrefix + "3건\n"));
}

TEST_F(LogLine, LeadingLineFeedFollowsThePrefix) {
  log::line("\n📊 sample");
  EXPECT_THAT(out_.str(), MatchesRegex(std::string(kPrefix) + "\n📊 sample\n"));
}

TEST_F(LogLine, EmptyMessageIsABarePrefixLine) {
  log::line("");
  EXPECT_THAT(out_.str(), MatchesRegex(std::string(kPrefix) + "\n"));
}

// WarningsOnly drops line and print output and keeps warn and warningLine, each with its own
// prefix.
TEST(LogSink, WarningsOnlyDropsProgressLinesAndKeepsWarnings) {
  std::ostringstream out;
  log::setSink(&out, log::Lines::WarningsOnly);
  log::line("=== 수급자 조회 ===");
  log::print("  [{}] 응답: {} bytes", "VisDyprList", 120);
  log::warn("⚠️ 포털 응답 형식 변경 의심: {}", "VisDyprList");
  log::warningLine("⚠️ 인증서 만료 임박");
  log::setSink(nullptr);
  EXPECT_THAT(out.str(),
              MatchesRegex(std::string(kPrefix) + "⚠️ 포털 응답 형식 변경 의심: " +
                           "VisDyprList\n" + kPrefix + "⚠️ 인증서 만료 임박\n"));
}

// Calling setSink without a mode after WarningsOnly writes every line again, and the earlier quiet
// stream receives nothing.
TEST(LogSink, ResettingTheSinkWritesEveryLineAgain) {
  std::ostringstream quiet, loud;
  log::setSink(&quiet, log::Lines::WarningsOnly);
  log::setSink(nullptr);
  log::setSink(&loud);
  log::line("progress");
  log::setSink(nullptr);
  EXPECT_THAT(loud.str(), MatchesRegex(std::string(kPrefix) + "progress\n"));
  EXPECT_EQ(quiet.str(), "");
}

}  // namespace
}  // namespace corvane
