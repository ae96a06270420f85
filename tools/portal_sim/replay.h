#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// --replay DIR: the data answers of a corvane capture (-capture DIR) served
// again. A request gets the captured answer of the same endpoint and the
// same condition values; repeats are answered in capture order (a retried
// request meets the captured fault first, then the captured answer). Values
// the run took from its clock (days, months, years) need not match when
// nothing else tells the requests apart, so a capture replays on a later day.
namespace corvane::portal_sim {

class Replay {
 public:
  // Reads DIR/manifest.json and every exchange file it lists. A folder that
  // is not a whole capture (the manifest or a file missing, a file cut or
  // edited out of shape) is refused with the reason.
  [[nodiscard]] static Result<Replay> load(const std::string& dir);

  Replay(Replay&& other) noexcept : code_(std::move(other.code_)), data_(std::move(other.data_)) {}

  // The pseudonymous institution code the capture's run logged in with.
  [[nodiscard]] const std::string& institutionCode() const { return code_; }

  struct Answer {
    int status = 404;
    std::string contentType;
    std::string location;
    std::string body;
    bool drop = false;  // the capture met no answer: the connection ends before the body
  };
  // The answer to a data request of `path` (without its query).
  [[nodiscard]] Answer answer(std::string_view path, std::string_view body);

  // The condition values of a request document, in order: what tells two
  // requests of one endpoint apart.
  [[nodiscard]] static std::vector<std::string> conditionOf(std::string_view body);

 private:
  Replay() = default;
  struct Exchange {
    std::string file, path;
    std::vector<std::string> condition;
    Answer answer;
    bool served = false;
  };
  std::string code_;
  std::vector<Exchange> data_;
  std::mutex mu_;
};

}  // namespace corvane::portal_sim
