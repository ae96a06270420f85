#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "base/deadline.h"
#include "base/error.h"
#include "npbs/sleeper.h"

// A request that failed for a reason that may pass is sent again, below every
// fetch, so that a repeated request counts once: a rate-limit notice waits the
// set time, a connection failure, a cut-off answer, a 5xx page or a page that
// is no document waits 1 s, 2 s, 4 s ... up to that time, and an ended session
// is logged into again. The login itself is repeated the same way after a
// passing fault. What the portal refused on purpose (a business error, a
// refused login, an answer without its columns, a 4xx) is never repeated, and
// no repeat starts unless it leaves time to run before the deadline.
namespace corvane::npbs {

// Time a repeat must still have before the run deadline once its wait is over.
inline constexpr std::chrono::seconds kRepeatMargin{2};

struct RetryPolicy {
  long long times = 0;            // repeats of one request; 0: none
  std::chrono::seconds wait{45};  // after a rate-limit notice; the back-off's cap
  Sleeper* sleeper = nullptr;     // required when `times` > 0
  // Logs in again and renews the session the requests carry; empty: an ended
  // session ends the request.
  std::function<Result<void>(const Deadline&)> loginAgain;
  // Second logins so far in the run: at most `times` of them, so that a
  // portal that keeps ending the session does not get one login per item.
  mutable long long loginsAgain = 0;
};

// Whether a failure may pass if the request (or the login) is sent again:
// a TransientFault or GatewayPage anywhere in its chain, or a login answered
// with a 5xx page.
[[nodiscard]] bool isPassingFault(const Error& failure);

// The repeats of one request.
class RetryState {
 public:
  RetryState(const Deadline& deadline, const RetryPolicy* policy, std::string_view label)
      : deadline_(deadline), policy_(policy), label_(label) {}

  // After a failed attempt: waits or logs in again and returns true when the
  // request is to be sent again; false when `failure` stands (a failed second
  // login is added to it as context).
  [[nodiscard]] bool again(Error& failure);

 private:
  const Deadline& deadline_;
  const RetryPolicy* policy_;
  std::string_view label_;
  long long repeats_ = 0;
  int backoffStep_ = 0;
  bool loggedInAgain_ = false;
};

// Calls `attempt` (a Result<T>()) until it succeeds or its failure stands.
template <class Attempt>
[[nodiscard]] auto sendWithRetries(const Deadline& deadline, const RetryPolicy* policy,
                                   std::string_view label, Attempt&& attempt) {
  RetryState state(deadline, policy, label);
  for (;;) {
    auto result = attempt();
    if (result || !state.again(result.error())) return result;
  }
}

}  // namespace corvane::npbs
