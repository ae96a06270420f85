/*
 * Tests the clock helpers: month and day arithmetic on LocalDate and its string forms,
 * rfc3339Local under several TZ settings, and the unit choice of formatDuration. The zone tests
 * depend on the process-wide TZ variable, which ScopedTZ sets and applies with tzset for one scope
 * and then restores. Those tests therefore change global state while they run.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// One plusMonths case; `name` becomes the gtest parameter name.
struct MonthCase {
  std::string_view name;
  LocalDate from;
  int months;
  LocalDate want;
};

class PlusMonths : public ::testing::TestWithParam<MonthCase> {};

// The cases show that the day is kept and, when the target month is too short, the excess days
// roll forward. For example, day 31 moved back three months meets a 28-day February, 3 days over,
// giving the 3rd of March; in a leap year it is 2 days over, giving the 2nd.
TEST_P(PlusMonths, RollsMissingDaysIntoTheNextMonth) {
  EXPECT_EQ(GetParam().from.plusMonths(GetParam().months), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlusMonths,
    ::testing::Values(MonthCase{"may31_minus3", {2025, 5, 31}, -3, {2025, 3, 3}},
                      MonthCase{"leap_year", {2024, 5, 31}, -3, {2024, 3, 2}},
                      MonthCase{"across_year_back", {2025, 1, 15}, -1, {2024, 12, 15}},
                      MonthCase{"across_year_forward", {2025, 12, 31}, 1, {2026, 1, 31}},
                      MonthCase{"jan31_plus1", {2025, 1, 31}, 1, {2025, 3, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

// Going back one day from the 1st of March gives the 29th of February in the leap-year case; the
// formatters zero-pad the month and the day.
TEST(LocalDate, DayZeroIsTheLastDayOfThePreviousMonth) {
  EXPECT_EQ((LocalDate{2024, 3, 1}.plusDays(-1)), (LocalDate{2024, 2, 29}));
  EXPECT_EQ((LocalDate{2025, 3, 5}.yyyymmdd()), "20250305");
  EXPECT_EQ((LocalDate{2025, 3, 5}.yyyymm()), "202503");
  EXPECT_EQ((LocalDate{2025, 3, 5}.yyyy()), "2025");
}

// Sets TZ for one test and restores it afterwards.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // An unset TZ stays nullopt, so the destructor unsets it instead of setting it to an empty
    // value.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // tzset makes the C library reread TZ; without it, local-time conversion keeps the old zone.
    tzset();
  }
  ~ScopedTZ() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

struct ZoneCase {
  std::string_view name;
  const char* tz;
  std::string_view want;
};

class Rfc3339 : public ::testing::TestWithParam<ZoneCase> {};

// POSIX TZ signs are inverted: "KST-9" is nine hours east and gives +09:00, "IST-5:30" gives
// +05:30, and a zero offset is written as Z.
TEST_P(Rfc3339, WritesLocalTimeWithNumericOffset) {
  ScopedTZ tz(GetParam().tz);
  constexpr std::time_t kInstant = 1741151229;  // 2025-03-05 05:07:09 UTC
  EXPECT_EQ(rfc3339Local(kInstant), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, Rfc3339,
    ::testing::Values(ZoneCase{"seoul", "KST-9", "2025-03-05T14:07:09+09:00"},
                      ZoneCase{"utc", "UTC0", "2025-03-05T05:07:09Z"},
                      ZoneCase{"west", "EST5", "2025-03-05T00:07:09-05:00"},
                      ZoneCase{"half_hour", "IST-5:30", "2025-03-05T10:37:09+05:30"},
                      ZoneCase{"previous_day", "HST10", "2025-03-04T19:07:09-10:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// The last second a certificate can name: east of UTC its local date has a
// five-digit year, which RFC 3339 cannot write, so the instant is written in
// UTC; west of UTC it is still local.
TEST(Rfc3339Edges, YearsBeyondFourDigitsAreWrittenInUtc) {
  constexpr std::time_t kLast = 253402300799;  // 9999-12-31T23:59:59Z
  struct Case {
    const char* tz;
    std::string_view want;
  };
  for (const Case& c : {Case{"KST-9", "9999-12-31T23:59:59Z"}, Case{"UTC0", "9999-12-31T23:59:59Z"},
                        Case{"EST5", "9999-12-31T18:59:59-05:00"}}) {
    ScopedTZ tz(c.tz);
    EXPECT_EQ(rfc3339Local(kLast), c.want) << c.tz;
  }
  ScopedTZ seoul("KST-9");
  // Nine hours earlier, the Seoul local time is the last second that fits in four digits, so it is
  // written locally with its offset.
  EXPECT_EQ(rfc3339Local(kLast - 9 * 3600), "9999-12-31T23:59:59+09:00");
}

struct DurationCase {
  std::string_view name;
  std::chrono::nanoseconds d;
  std::string_view want;
};

class FormatDuration : public ::testing::TestWithParam<DurationCase> {};

// Per the cases, values under 1µs use ns, then µs, ms and s, and from a minute up h, m and s with
// the zero parts after the leading one kept. Trailing zero decimals are dropped, so 1500ns is
// "1.5µs" and 1s is "1s".
TEST_P(FormatDuration, PicksAUnitBySize) {
  EXPECT_EQ(formatDuration(GetParam().d), GetParam().want);
}

// most_negative uses the minimum nanoseconds value, whose magnitude has no positive int64
// counterpart, so the sign must be handled without negating the count.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatDuration,
    ::testing::Values(
        DurationCase{"zero", 0ns, "0s"}, DurationCase{"nanos", 999ns, "999ns"},
        DurationCase{"micros", 15us, "15µs"}, DurationCase{"micros_fraction", 1500ns, "1.5µs"},
        DurationCase{"millis", 820400us, "820.4ms"}, DurationCase{"seconds", 1503ms, "1.503s"},
        DurationCase{"whole_second", 1s, "1s"}, DurationCase{"minutes", 123500ms, "2m3.5s"},
        DurationCase{"whole_minute", 2min, "2m0s"}, DurationCase{"hour", 1h, "1h0m0s"},
        DurationCase{"negative", -1500ms, "-1.5s"},
        DurationCase{"most_negative", std::chrono::nanoseconds::min(),
                     "-2562047h47m16.854775808s"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
