#pragma once

#include <chrono>

#include "base/deadline.h"

namespace corvane::npbs {

// The pauses between the requests of a multi-request fetch and before a
// request is sent again. A pause ends early when the run deadline passes: a
// run never sleeps past its deadline.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void pause(std::chrono::milliseconds length, const Deadline& deadline) = 0;
};

class RealSleeper final : public Sleeper {
 public:
  void pause(std::chrono::milliseconds length, const Deadline& deadline) override;
};

}  // namespace corvane::npbs
