#pragma once

#include <tuple>

// Service schedules and RFID attendance.
// The columns arrive with this area's fetches.
namespace corvane::npbs {

struct ServiceSchedule {
  static constexpr auto fields = std::tuple{};
};

struct Attendance {
  static constexpr auto fields = std::tuple{};
};

struct AttendanceSummary {
  static constexpr auto fields = std::tuple{};
};

}  // namespace corvane::npbs
