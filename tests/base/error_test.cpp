/*
 * Tests Error chains and error kinds: text() joins the wrapped messages outermost first while
 * message() is only the outer link, find<T> searches the whole chain while as<T> checks one link,
 * and each kind has fixed wording. The Deadline tests cover zero, negative and extreme timeouts.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/deadline.h"

namespace corvane {
namespace {

TEST(Error, TextJoinsTheWholeChainOutermostFirst) {
  Error e =
      Error::wrap("급여일정 조회 실패", Error::wrap("context canceled", makeDeadlineExceeded()));
  EXPECT_EQ(e.text(), "급여일정 조회 실패: context canceled: context deadline exceeded");
  EXPECT_EQ(e.message(), "급여일정 조회 실패");
  EXPECT_EQ(fmt::format("{}", e), e.text());
}

TEST(Error, FindsAKindAnywhereInTheChainOutermostFirst) {
  Error inner = makeBusinessError("-1", "inner");
  Error outer = Error::wrap("a", Error::wrap("b", makeBusinessError("-2", "<outer>")));
  Error chain = Error::wrap("c", outer);
  ASSERT_NE(chain.find<BusinessError>(), nullptr);
  EXPECT_EQ(chain.find<BusinessError>()->Msg, "<outer>");
  // as<T> looks only at the outermost link, which is a plain wrap here.
  EXPECT_EQ(chain.as<BusinessError>(), nullptr);  // only its own link
  EXPECT_EQ(chain.find<RateLimitError>(), nullptr);
  // A kind directly below a single wrap is found through it.
  EXPECT_EQ(Error::wrap("x", inner).find<BusinessError>()->Code, "-1");
}

TEST(Error, KindsCarryThePortalWording) {
  EXPECT_EQ(makeBusinessError("-1", "조회 권한 없음").text(),
            "NPBS 비즈니스 에러 (code=-1): 조회 권한 없음");
  EXPECT_EQ(makeRateLimitError().text(),
            "rate limiting detected: 30초-1분 대기 후 다시 시도해주세요");
  EXPECT_EQ(makeLoginError(200, "", "body").text(), "로그인 실패: 예상 상태코드 302, 실제 200");
  EXPECT_EQ(makeLoginError(302, "/err.jsp", "").text(),
            "로그인 실패: 예상치 못한 리다이렉트 위치 - /err.jsp");
  EXPECT_EQ(makeDeadlineExceeded().text(), "context deadline exceeded");
}

TEST(Deadline, ZeroOrNegativeHasAlreadyPassed) {
  EXPECT_TRUE(Deadline::after(std::chrono::seconds(0)).passed());
  EXPECT_TRUE(Deadline::after(std::chrono::seconds(-5)).passed());
  // seconds::min() must not overflow when added to the current time; it counts as already passed.
  EXPECT_TRUE(Deadline::after(std::chrono::seconds::min()).passed());
  EXPECT_EQ(Deadline::after(std::chrono::seconds(-5)).remaining().count(), 0);
}

TEST(Deadline, HugeTimeoutIsClampedNotWrappedIntoThePast) {
  // Both values overflow if added to the clock naively; after clamping, the deadline stays more
  // than a year away.
  for (auto s : {std::chrono::seconds(10'000'000'000LL), std::chrono::seconds::max()}) {
    Deadline d = Deadline::after(s);
    EXPECT_FALSE(d.passed());
    EXPECT_GT(d.remaining(), std::chrono::hours(24 * 365));
  }
}

}  // namespace
}  // namespace corvane
