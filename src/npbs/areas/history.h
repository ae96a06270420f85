#pragma once

#include <tuple>

// Contract history, RFID tags and the monthly billing contracts.
// The columns arrive with this area's fetches.
namespace corvane::npbs {

struct ContractHistory {
  static constexpr auto fields = std::tuple{};
};

struct RfidTag {
  static constexpr auto fields = std::tuple{};
};

struct BillingContract {
  static constexpr auto fields = std::tuple{};
};

}  // namespace corvane::npbs
