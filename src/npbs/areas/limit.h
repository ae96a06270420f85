#pragma once

#include <tuple>

// Beneficiaries over their monthly limit.
// The columns arrive with this area's fetches.
namespace corvane::npbs {

struct LimitExceededBeneficiary {
  static constexpr auto fields = std::tuple{};
};

}  // namespace corvane::npbs
