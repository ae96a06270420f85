#pragma once

#include <tuple>

// Billing: utilisation, fee items, claim statements and daily lines.
// The columns arrive with this area's fetches.
namespace corvane::npbs {

struct PaymentUtilization {
  static constexpr auto fields = std::tuple{};
};

struct FeeItem {
  static constexpr auto fields = std::tuple{};
};

struct ClaimSummary {
  static constexpr auto fields = std::tuple{};
};

struct ClaimDetail {
  static constexpr auto fields = std::tuple{};
};

struct DailyServiceDetail {
  static constexpr auto fields = std::tuple{};
};

}  // namespace corvane::npbs
