#pragma once

#include <tuple>

// Beneficiary details and guardians.
// The columns arrive with this area's fetches.
namespace corvane::npbs {

struct BeneficiaryDetail {
  static constexpr auto fields = std::tuple{};
};

}  // namespace corvane::npbs
