#include "npbs/retry.h"

#include <algorithm>

#include "base/log.h"

namespace corvane::npbs {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Whether a wait of `wait` still leaves the repeat kRepeatMargin before the
// deadline, without overflowing the clock for a very long -retry-wait.
bool leavesTime(seconds wait, const Deadline& deadline) {
  if (deadline.passed()) return false;
  const milliseconds left = deadline.remaining();
  if (wait.count() > left.count() / 1000 + 1) return false;
  return std::chrono::duration_cast<milliseconds>(wait + kRepeatMargin) <= left;
}

}  // namespace

bool isPassingFault(const Error& failure) {
  if (failure.find<TransientFault>() != nullptr || failure.find<GatewayPage>() != nullptr) {
    return true;
  }
  // The login's answer is judged by its status: a 5xx page is the portal's
  // trouble, any other answer its refusal.
  const LoginError* login = failure.find<LoginError>();
  return login != nullptr && login->StatusCode >= 500 && login->StatusCode <= 599;
}

bool RetryState::again(Error& failure) {
  const RetryPolicy* policy = policy_;
  if (policy == nullptr || repeats_ >= policy->times) return false;
  // The deadline ended it, or the portal refused it on purpose.
  if (failure.find<DeadlineExceeded>() != nullptr || failure.find<BusinessError>() != nullptr) {
    return false;
  }

  if (failure.find<SessionEnded>() != nullptr) {
    if (loggedInAgain_ || !policy->loginAgain) return false;
    if (policy->loginsAgain >= policy->times) {
      log::print(
          "  ⚠️ [{}] 세션 종료 → 다시 로그인 {}회를 모두 써 재시도하지 "
          "않음",
          label_, policy->loginsAgain);
      return false;
    }
    if (!leavesTime(seconds(0), deadline_)) {
      log::print(
          "  ⚠️ [{}] 세션 종료 → 실행 제한 시간까지 {}s가 남지 않아 "
          "재시도하지 "
          "않음",
          label_, kRepeatMargin.count());
      return false;
    }
    loggedInAgain_ = true;
    ++policy->loginsAgain;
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
  } else if (isPassingFault(failure)) {
    wait = std::min(seconds(1LL << std::min(backoffStep_, 40)), policy->wait);
    ++backoffStep_;
    reason = failure.text();
  } else {
    return false;
  }
  if (!leavesTime(wait, deadline_)) {
    log::print(
        "  ⚠️ [{}] {} → 대기 {}s 뒤 실행 제한 시간까지 {}s가 남지 않아 "
        "재시도하지 "
        "않음",
        label_, reason, wait.count(), kRepeatMargin.count());
    return false;
  }
  ++repeats_;
  log::print("  🔁 [{}] {} → {}s 후 재시도 {}/{}", label_, reason, wait.count(), repeats_,
             policy->times);
  if (wait.count() > 0) policy->sleeper->pause(wait, deadline_);
  return true;
}

}  // namespace corvane::npbs
