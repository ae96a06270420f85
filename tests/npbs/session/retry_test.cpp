#include "npbs/retry.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "npbs/dataset.h"
#include "npbs/session.h"
#include "npbs/ssv.h"

namespace corvane::npbs {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

class RecordingSleeper final : public Sleeper {
 public:
  void pause(milliseconds length, const Deadline&) override { pauses.push_back(length); }
  std::vector<milliseconds> pauses;
};

Error transient() {
  return Error::wrap("Test 요청 실패", Error("Connection refused"), TransientFault{});
}
Error ended() {
  return Error("Test 응답이 데이터가 아님: HTTP 302 → /npbs/auth/login/loginForm.web",
               SessionEnded{});
}

class RetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_.sleeper = &sleeper_;
    policy_.loginAgain = [this](const Deadline&) -> Result<void> {
      ++logins_;
      if (!login_ok_) return std::unexpected(makeLoginError(200, "", "alert"));
      session_.sessionID = "renewed";
      return {};
    };
    session_.retry = &policy_;
  }

  // Sends `failures` in turn, then succeeds; the result and how many were sent.
  std::pair<Result<int>, int> send(std::vector<Error> failures,
                                   Deadline deadline = Deadline::after(1h)) {
    int sent = 0;
    auto result = sendWithRetries(deadline, session_.retry, "Test", [&]() -> Result<int> {
      ++sent;
      if (static_cast<std::size_t>(sent) <= failures.size()) {
        return std::unexpected(failures[static_cast<std::size_t>(sent) - 1]);
      }
      return sent;
    });
    return {result, sent};
  }

  RecordingSleeper sleeper_;
  RetryPolicy policy_;
  PortalSession session_;
  int logins_ = 0;
  bool login_ok_ = true;
};

TEST_F(RetryTest, PassingFaultsWaitTheirTimeThenTheRequestIsSentAgain) {
  policy_.wait = 5s;
  policy_.times = 6;
  auto [result, sent] = send({transient(), transient(), makeRateLimitError(), transient(),
                              Error::wrap("ctx", transient()),
                              // a login answered with the portal's error page
                              Error::wrap("로그인 실패", makeLoginError(503, "", "<html>"))});
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(sent, 7);
  // the back-off doubles per passing fault and stops at -retry-wait; a
  // rate-limit notice waits -retry-wait itself
  EXPECT_EQ(sleeper_.pauses, (std::vector<milliseconds>{1s, 2s, 5s, 4s, 5s, 5s}));
}

TEST_F(RetryTest, RepeatsStopAtTheirNumber) {
  for (long long times : {0, 1, 3}) {
    SCOPED_TRACE(times);
    policy_.times = times;
    sleeper_.pauses.clear();
    auto [result, sent] = send(std::vector<Error>(10, makeRateLimitError()));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find<RateLimitError>(), nullptr);
    EXPECT_EQ(sent, times + 1);
    EXPECT_EQ(sleeper_.pauses.size(), static_cast<std::size_t>(times));
  }
  session_.retry = nullptr;
  EXPECT_EQ(send({makeRateLimitError()}).second, 1);
}

TEST_F(RetryTest, WhatThePortalMeantIsNeverRepeated) {
  policy_.times = 3;
  for (const Error& e : {makeBusinessError("-1", "권한 없음"), makeDeadlineExceeded(),
                         Error::wrap("timeout", transient(), DeadlineExceeded{}),
                         makeLoginError(200, "", ""), Error("포털 응답 형식 변경: BDAY")}) {
    SCOPED_TRACE(e.text());
    auto [result, sent] = send({e});
    EXPECT_FALSE(result);
    EXPECT_EQ(sent, 1);
  }
  EXPECT_TRUE(sleeper_.pauses.empty());
  EXPECT_EQ(logins_, 0);
}

TEST_F(RetryTest, AWaitThatWouldEndAfterTheDeadlineIsNotStarted) {
  policy_.times = 3;
  policy_.wait = 45s;
  auto [result, sent] = send({makeRateLimitError()}, Deadline::after(10s));
  EXPECT_FALSE(result);
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(sleeper_.pauses.empty());
  // a very long -retry-wait does not overflow the clock
  policy_.wait = std::chrono::seconds(std::numeric_limits<std::int64_t>::max() / 2);
  EXPECT_EQ(send({makeRateLimitError()}, Deadline::after(std::chrono::seconds(1LL << 40))).second,
            1);
  // the back-off is bounded by the deadline as well, and a repeat starts only
  // with two seconds to run after its wait: 1 s + 2 s fits in 3.5 s, 2 s + 2 s
  // does not
  policy_.wait = 45s;
  EXPECT_EQ(send({transient(), transient()}, Deadline(Deadline::Clock::now() + 3500ms)).second, 2);
  EXPECT_EQ(sleeper_.pauses, (std::vector<milliseconds>{1s}));
  sleeper_.pauses.clear();
  policy_.wait = 5s;
  EXPECT_EQ(send({makeRateLimitError()}, Deadline(Deadline::Clock::now() + 6500ms)).second, 1);
  EXPECT_EQ(send({makeRateLimitError()}, Deadline(Deadline::Clock::now() + 7500ms)).second, 2);
  EXPECT_EQ(sleeper_.pauses, (std::vector<milliseconds>{5s}));
  // a second login needs the same time to run
  EXPECT_EQ(send({ended()}, Deadline(Deadline::Clock::now() + 1500ms)).second, 1);
  EXPECT_EQ(logins_, 0);
}

// One second login per request, and no more of them in the whole run than
// -retry allows: a portal that keeps ending the session gets no login per item.
TEST_F(RetryTest, AnEndedSessionIsLoggedIntoAgainOncePerRequestAndRetryTimesPerRun) {
  policy_.times = 3;
  auto [result, sent] = send({ended()});
  ASSERT_TRUE(result);
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(logins_, 1);
  EXPECT_EQ(session_.sessionID, "renewed");
  EXPECT_TRUE(sleeper_.pauses.empty());

  // The session ending again right after a second login ends the request.
  auto again = send({ended(), ended()});
  EXPECT_FALSE(again.first);
  EXPECT_EQ(again.second, 2);
  EXPECT_EQ(logins_, 2);

  // The third of the run is the last.
  EXPECT_TRUE(send({ended()}).first);
  EXPECT_EQ(logins_, 3);
  auto spent = send({ended()});
  EXPECT_FALSE(spent.first);
  EXPECT_EQ(spent.second, 1);
  EXPECT_EQ(logins_, 3);
  EXPECT_NE(spent.first.error().find<SessionEnded>(), nullptr);
  policy_.loginsAgain = 0;

  // A refused second login is not repeated; the ended session stays findable.
  login_ok_ = false;
  auto refused = send({ended()});
  ASSERT_FALSE(refused.first);
  EXPECT_EQ(refused.second, 1);
  EXPECT_NE(refused.first.error().find<SessionEnded>(), nullptr);
  EXPECT_TRUE(refused.first.error().text().starts_with("다시 로그인 실패 (로그인 실패: "))
      << refused.first.error().text();

  // Without a way to log in, or with no repeats allowed, nothing happens.
  policy_.loginAgain = nullptr;
  EXPECT_EQ(send({ended()}).second, 1);
}

// A document built before a second login, rebound, equals the one built after.
TEST(RebindSession, GivesTheDocumentOfTheNewSession) {
  const std::array<std::string_view, 1> columns{"X"};
  const std::array<Cell, 1> row{{{"X", "1"}}};
  const LocalDate today{2025, 3, 5};
  const settings::UserInfo user{"b", "c", "s", "n", "i", "bn", "ip"};
  struct Case {
    SessionValues from, to;
  };
  const Case cases[] = {
      {{"old-id", "old-cc", "old-wm"}, {"new-id", "new-cc", "new-wm"}},
      {{"old-id", "", ""}, {"new-id", "cc&<", "wm"}},  // empty parameters, escaped values
      {{"same", "cc", "wm"}, {"same", "", "wm2"}},     // a value that goes away
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to.ccsession);
    PortalSession before{.userNo = "123",
                         .sessionID = c.from.sessionID,
                         .ccsession = c.from.ccsession,
                         .wmonid = c.from.wmonid};
    PortalSession after = before;
    after.sessionID = c.to.sessionID;
    after.ccsession = c.to.ccsession;
    after.wmonid = c.to.wmonid;
    for (Layout layout : {Layout::Tabbed, Layout::Runs}) {
      const std::string old_doc =
          buildSessionRequest(layout, before, "npia116m01", {columns, row}, today);
      EXPECT_EQ(rebindSessionParameters(old_doc, c.from, c.to),
                buildSessionRequest(layout, after, "npia116m01", {columns, row}, today));
      // nothing else is touched
      EXPECT_EQ(rebindSSVSession(old_doc, c.from, c.to), old_doc);
    }
    auto old_ssv = BuildSSVCarePlanListBody(before, "Y", user, today);
    auto new_ssv = BuildSSVCarePlanListBody(after, "Y", user, today);
    ASSERT_TRUE(old_ssv && new_ssv);
    EXPECT_EQ(rebindSSVSession(*old_ssv, c.from, c.to), *new_ssv);
    EXPECT_EQ(rebindSessionParameters(*old_ssv, c.from, c.to), *old_ssv);
  }
}

}  // namespace
}  // namespace corvane::npbs
