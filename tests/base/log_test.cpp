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
  ~LogLine() override { log::setSink(nullptr); }
  std::ostringstream out_;
};

constexpr char kPrefix[] = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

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

}  // namespace
}  // namespace corvane
