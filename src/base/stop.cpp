/*
 * Keeps one process-wide stop cause in a lock-free atomic int. request() sets it only while it is
 * None, so the first cause stays until reset(). requested() and cause() read it, and name(),
 * text() and error() turn it into the words and the deadline-kind Error that a stopped run
 * reports.
 */
#include "base/stop.h"

#include <fmt/format.h>

#include <atomic>

namespace corvane::stop {
namespace {

std::atomic<int> g_cause{static_cast<int>(Cause::None)};
static_assert(std::atomic<int>::is_always_lock_free, "written from a signal handler");

}  // namespace

void request(Cause cause) noexcept {
  int none = static_cast<int>(Cause::None);
  // When the exchange fails, `none` receives the cause already stored and nothing changes; that is
  // how every later request is ignored.
  g_cause.compare_exchange_strong(none, static_cast<int>(cause));
}

bool requested() noexcept {
  return g_cause.load() != static_cast<int>(Cause::None);
}

Cause cause() noexcept {
  return static_cast<Cause>(g_cause.load());
}

std::string_view name(Cause cause) noexcept {
  switch (cause) {
    case Cause::None:
      return "";
    case Cause::Sigterm:
      return "SIGTERM";
    case Cause::Sigint:
      return "SIGINT";
    case Cause::Sighup:
      return "SIGHUP";
    case Cause::CtrlBreak:
      return "CTRL_BREAK_EVENT";
    case Cause::ConsoleClosed:
      return "CTRL_CLOSE_EVENT";
    case Cause::Logoff:
      return "CTRL_LOGOFF_EVENT";
    case Cause::Shutdown:
      return "CTRL_SHUTDOWN_EVENT";
  }
  return "";
}

std::string text() {
  return fmt::format("중단됨: {} 신호 수신", name(cause()));
}

Error error() {
  return Error(text(), DeadlineExceeded{});
}

void reset() noexcept {
  g_cause.store(static_cast<int>(Cause::None));
}

}  // namespace corvane::stop
