#include "base/stop.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/deadline.h"

namespace corvane {
namespace {

struct ForgetStop {
  ~ForgetStop() { stop::reset(); }
};

// A stop ends a deadline hours away at once, with the stop's own words and
// the deadline's kind (nothing repeats a request after it); the first
// request is the one reported.
TEST(Stop, EndsTheRunDeadlineWithTheFirstSignalsName) {
  ForgetStop forget;
  const Deadline deadline = Deadline::after(std::chrono::hours(2));
  ASSERT_FALSE(deadline.passed());
  EXPECT_EQ(deadline.error().text(), "context deadline exceeded");

  stop::request(stop::Cause::Sigterm);
  stop::request(stop::Cause::Sigint);
  EXPECT_TRUE(deadline.passed());
  EXPECT_EQ(deadline.remaining(), std::chrono::milliseconds(0));
  const Error error = deadline.error();
  EXPECT_EQ(error.text(), "중단됨: SIGTERM 신호 수신");
  EXPECT_NE(error.find<DeadlineExceeded>(), nullptr);
}

}  // namespace
}  // namespace corvane
