#pragma once

#include <tuple>

// Payment and finance statements.
// The columns arrive with this area's fetches.
namespace corvane::npbs {

struct PaymentCostPayDesc {
  static constexpr auto fields = std::tuple{};
};

struct TreatimpPayItem {
  static constexpr auto fields = std::tuple{};
};

struct TreatimpExmItem {
  static constexpr auto fields = std::tuple{};
};

struct RevenueItem {
  static constexpr auto fields = std::tuple{};
};

struct AccountItem {
  static constexpr auto fields = std::tuple{};
};

struct DebtItem {
  static constexpr auto fields = std::tuple{};
};

struct RefundItem {
  static constexpr auto fields = std::tuple{};
};

}  // namespace corvane::npbs
