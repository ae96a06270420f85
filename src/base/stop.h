#pragma once

#include <string_view>

#include "base/error.h"

// A request from outside to end the run now: a termination signal on Linux
// (systemctl stop, Ctrl+C), a console control event on Windows. The platform
// seam's handler records it; the run's deadline reads it, so every request
// and pause that observes the deadline ends with it, and the run writes its
// failure document instead of being cut off mid-line.
namespace corvane::stop {

// What asked for the stop, by the name the system gives it.
enum class Cause {
  None,
  Sigterm,
  Sigint,
  Sighup,
  CtrlBreak,
  ConsoleClosed,
  Logoff,
  Shutdown,
};

// Records the first request; later ones are ignored. Safe in a signal
// handler: one lock-free atomic store, nothing else.
void request(Cause cause) noexcept;
// Whether a stop was requested (also safe in a signal handler).
[[nodiscard]] bool requested() noexcept;
[[nodiscard]] Cause cause() noexcept;
// "SIGTERM", "SIGINT", "CTRL_CLOSE_EVENT"...; empty for None.
[[nodiscard]] std::string_view name(Cause cause) noexcept;
// "중단됨: SIGTERM 신호 수신": the words a stopped run's document and last
// log line carry.
[[nodiscard]] std::string text();
// The error of every request and wait cut short by the stop. Of the deadline's
// kind: for the run, a stop is its time running out early, so no request is
// repeated after it and every loop ends.
[[nodiscard]] Error error();

// Forgets a request; for tests that stop a run in-process.
void reset() noexcept;

}  // namespace corvane::stop
