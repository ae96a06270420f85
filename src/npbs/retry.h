#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "base/deadline.h"
#include "base/error.h"
#include "npbs/sleeper.h"

// A request that failed for a reason that may pass is sent again, below every
// fetch, so that a repeated request counts once: a rate-limit notice waits the
// set time, a connection failure, a cut-off answer or a 5xx page waits 1 s,
// 2 s, 4 s ... up to that time, and an ended session is logged into again
// once. What the portal refused on purpose (a business error, a login, an
// answer without its columns) is never repeated, and no wait starts that
// would end after the run deadline.
namespace corvane::npbs {

struct PortalSession;

struct RetryPolicy {
  long long times = 0;            // repeats of one request; 0: none
  std::chrono::seconds wait{45};  // after a rate-limit notice; the back-off's cap
  Sleeper* sleeper = nullptr;     // required when `times` > 0
  // Logs in again and renews the session the requests carry; empty: an ended
  // session ends the request.
  std::function<Result<void>(const Deadline&)> loginAgain;
};

// The repeats of one request.
class RetryState {
 public:
  RetryState(const Deadline& deadline, const PortalSession& session, std::string_view label)
      : deadline_(deadline), session_(session), label_(label) {}

  // After a failed attempt: waits or logs in again and returns true when the
  // request is to be sent again; false when `failure` stands (a failed second
  // login is added to it as context).
  [[nodiscard]] bool again(Error& failure);

 private:
  const Deadline& deadline_;
  const PortalSession& session_;
  std::string_view label_;
  long long repeats_ = 0;
  int backoffStep_ = 0;
  bool loggedInAgain_ = false;
};

// Calls `attempt` (a Result<T>()) until it succeeds or its failure stands.
template <class Attempt>
[[nodiscard]] auto sendWithRetries(const Deadline& deadline, const PortalSession& session,
                                   std::string_view label, Attempt&& attempt) {
  RetryState state(deadline, session, label);
  for (;;) {
    auto result = attempt();
    if (result || !state.again(result.error())) return result;
  }
}

}  // namespace corvane::npbs
