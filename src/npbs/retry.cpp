#include "npbs/retry.h"

#include <algorithm>

#include "base/log.h"
#include "npbs/session.h"

namespace corvane::npbs {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Whether a wait of `wait` ends before the deadline, without overflowing the
// clock for a very long -retry-wait.
bool endsInTime(seconds wait, const Deadline& deadline) {
  if (deadline.passed()) return false;
  const milliseconds left = deadline.remaining();
  if (wait.count() > left.count() / 1000 + 1) return false;
  return std::chrono::duration_cast<milliseconds>(wait) < left;
}

}  // namespace

bool RetryState::again(Error& failure) {
  const RetryPolicy* policy = session_.retry;
  if (policy == nullptr || repeats_ >= policy->times) return false;
  // The deadline ended it, or the portal refused it on purpose.
  if (failure.find<DeadlineExceeded>() != nullptr || failure.find<BusinessError>() != nullptr) {
    return false;
  }

  if (failure.find<SessionEnded>() != nullptr) {
    if (loggedInAgain_ || !policy->loginAgain) return false;
    loggedInAgain_ = true;
    ++repeats_;
    log::print("  🔁 [{}] 세션 종료 → 다시 로그인 후 재시도 {}/{}", label_, repeats_, policy->times);
    if (auto login = policy->loginAgain(deadline_); !login) {
      failure = Error::wrap(fmt::format("다시 로그인 실패 ({})", login.error().text()),
                            std::move(failure));
      return false;
    }
    return true;
  }

  seconds wait{};
  std::string reason;
  if (failure.find<RateLimitError>() != nullptr) {
    wait = policy->wait;
    reason = "접속대기시간 안내";
  } else if (failure.find<TransientFault>() != nullptr) {
    wait = std::min(seconds(1LL << std::min(backoffStep_, 40)), policy->wait);
    ++backoffStep_;
    reason = failure.text();
  } else {
    return false;
  }
  if (!endsInTime(wait, deadline_)) {
    log::print(
        "  ⚠️ [{}] {} → 대기 {}s가 실행 제한 시간을 넘어 재시도하지 않음",
        label_, reason, wait.count());
    return false;
  }
  ++repeats_;
  log::print("  🔁 [{}] {} → {}s 후 재시도 {}/{}", label_, reason, wait.count(), repeats_,
             policy->times);
  if (wait.count() > 0) policy->sleeper->pause(wait, deadline_);
  return true;
}

}  // namespace corvane::npbs
