#pragma once

#include <tuple>

// RFID registers and the caregivers' monthly work register.
// The columns arrive with this area's fetches.
namespace corvane::npbs {

struct RfidUnapproved {
  static constexpr auto fields = std::tuple{};
};

struct StaffWork {
  static constexpr auto fields = std::tuple{};
};

struct TagApplyStatus {
  static constexpr auto fields = std::tuple{};
};

struct RfidRecipient {
  static constexpr auto fields = std::tuple{};
};

}  // namespace corvane::npbs
