#pragma once

#include <chrono>

#include "base/error.h"
#include "base/stop.h"

namespace corvane {

// The one deadline of a run; every network operation observes it. A stop
// requested from outside (stop.h) ends it at once.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(Clock::time_point at) : at_(at) {}
  // `seconds` from now; zero or negative gives a deadline that has already passed.
  // A timeout too large for the clock is clamped to the clock's end instead of
  // overflowing into the past.
  [[nodiscard]] static Deadline after(std::chrono::seconds seconds) {
    auto now = Clock::now();
    if (seconds <= std::chrono::seconds::zero()) return Deadline(now);
    auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
    if (seconds >= room) return Deadline(Clock::time_point::max());
    return Deadline(now + seconds);
  }

  [[nodiscard]] bool passed() const { return stop::requested() || Clock::now() >= at_; }
  // Time left, never negative.
  [[nodiscard]] std::chrono::milliseconds remaining() const {
    if (stop::requested()) return std::chrono::milliseconds(0);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
  }
  [[nodiscard]] Clock::time_point at() const { return at_; }
  // The error of an expired deadline: "context deadline exceeded", or the
  // stop's own words when the run was stopped.
  [[nodiscard]] Error error() const {
    return stop::requested() ? stop::error() : makeDeadlineExceeded();
  }

 private:
  Clock::time_point at_;
};

}  // namespace corvane
