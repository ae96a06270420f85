#pragma once

#include <tuple>

// Institution evaluations.
// The columns arrive with this area's fetches.
namespace corvane::npbs {

struct EvalSelfListItem {
  static constexpr auto fields = std::tuple{};
};

struct EvalSelfDetailItem {
  static constexpr auto fields = std::tuple{};
};

struct EvalResultItem {
  static constexpr auto fields = std::tuple{};
};

struct EvalGradeDetailItem {
  static constexpr auto fields = std::tuple{};
};

struct EvalBonusNoticeItem {
  static constexpr auto fields = std::tuple{};
};

struct EvalBonusPayItem {
  static constexpr auto fields = std::tuple{};
};

struct EvalScheduleRegularItem {
  static constexpr auto fields = std::tuple{};
};

struct EvalScheduleAnytimeItem {
  static constexpr auto fields = std::tuple{};
};

}  // namespace corvane::npbs
