#pragma once

#include <tuple>

#include "npbs/ssv.h"  // CarePlan, the care-plan list entry read from SSV

// Care plans: consents, usage plans, the plan list, basic data and detail.
// The columns arrive with this area's fetches.
namespace corvane::npbs {

struct CarePlanConsent {
  static constexpr auto fields = std::tuple{};
};

struct UsagePlan {
  static constexpr auto fields = std::tuple{};
};

struct CarePlanBasic {
  static constexpr auto fields = std::tuple{};
};

struct CarePlanDetail {
  static constexpr auto fields = std::tuple{};
};

}  // namespace corvane::npbs
