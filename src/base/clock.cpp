/*
 * Turns instants and local dates into the program's date and time texts: dates moved by months or
 * days, RFC 3339 timestamps, and durations. Local fields come from platform::localTime. Month and
 * day arithmetic goes through normalised, which uses only std::chrono's calendar, so moving a date
 * needs no time zone. A timestamp whose local year leaves four digits is written in UTC instead.
 */
#include "base/clock.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "base/platform.h"

namespace corvane {
namespace {

// Pure calendar arithmetic: months beyond 1..12 move the year, days beyond
// the month's length move the month, as mktime would.
LocalDate normalised(int year, int month, int day) {
  using namespace std::chrono;
  // Counts months from year 0 and floors the division by 12, so a negative total still yields a
  // month of 1..12. For example, 2025 with month 0 is 24299 months, which gives year 2024, month
  // 12. A total of -1 gives year -1, month 12.
  const int months = year * 12 + (month - 1);
  const int y = months >= 0 ? months / 12 : (months - 11) / 12;
  const int m = months - y * 12 + 1;
  const sys_days first =
      sys_days(std::chrono::year(y) / std::chrono::month(static_cast<unsigned>(m)) / 1);
  // The day is an offset from the first of the month, so day 0 is the previous month's last day
  // and extra days roll forward. For example, 2025, month 2, day 31 is 1 February plus 30 days,
  // which is 3 March.
  const year_month_day ymd(first + days(day - 1));
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// Decimal digits of `v` with `digits` fractional digits, trailing zeros dropped.
std::string fixedTrimmed(std::uint64_t v, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = fmt::format("{}", v / scale);
  std::uint64_t frac = v % scale;
  if (frac != 0) {
    // The fraction is zero-padded to `digits` before trimming, so its leading zeros survive. For
    // example, 1503000000 with 9 digits splits into 1 and 503000000, which is written 1.503.
    std::string f = fmt::format("{:0{}}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  return out;
}

}  // namespace

LocalDate LocalDate::of(std::time_t t) {
  const platform::LocalTime lt = platform::localTime(t);
  return {lt.year, lt.month, lt.day};
}

LocalDate LocalDate::today() {
  return of(std::time(nullptr));
}

LocalDate LocalDate::plusMonths(int months) const {
  return normalised(year, month + months, day);
}

LocalDate LocalDate::plusDays(int days) const {
  return normalised(year, month, day + days);
}

std::string LocalDate::yyyymmdd() const {
  return fmt::format("{:04}{:02}{:02}", year, month, day);
}
std::string LocalDate::yyyymm() const {
  return fmt::format("{:04}{:02}", year, month);
}
std::string LocalDate::yyyy() const {
  return fmt::format("{}", year);
}

namespace {

// The instant in UTC, its year held to RFC 3339's four digits.
std::string rfc3339Utc(std::time_t t) {
  using namespace std::chrono;
  constexpr std::time_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::time_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
  // Clamping keeps the year within four digits; an instant outside that range is written as the
  // range's first or last second.
  const sys_seconds at{seconds(std::clamp(t, kFirst, kLast))};
  const sys_days day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss hms{at - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

}  // namespace

std::string rfc3339Local(std::time_t t) {
  const platform::LocalTime lt = platform::localTime(t);
  // A local date beyond four-digit years (9999-12-31T23:59:59Z east of UTC
  // is 10000-01-01 there) has no RFC 3339 form: the same instant in UTC has.
  if (lt.year < 0 || lt.year > 9999) return rfc3339Utc(t);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", lt.year, lt.month, lt.day,
                                lt.hour, lt.minute, lt.second);
  long off = lt.utcOffsetSeconds;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  off = std::labs(off);
  // Seconds of the offset are dropped: -34200 is written -09:30.
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

std::string rfc3339Now() {
  return rfc3339Local(std::time(nullptr));
}

std::string formatDuration(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // Negates in two steps so that the smallest int64 does not overflow.
  std::uint64_t u =
      ns < 0 ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  if (u < 1000) return sign + fmt::format("{}ns", u);
  if (u < 1000000) return sign + fixedTrimmed(u, 3) + "µs";
  if (u < 1000000000) return sign + fixedTrimmed(u, 6) + "ms";
  std::uint64_t total_s = u / 1000000000;
  std::uint64_t h = total_s / 3600, m = (total_s % 3600) / 60;
  // Only the seconds are left for the fraction. For example, 123.5s gives 0h, 2m and 3500000000ns,
  // written 2m3.5s. Minutes are written whenever hours are, as in 1h0m5s.
  std::uint64_t s_ns = u - (h * 3600 + m * 60) * 1000000000;
  std::string out = sign;
  if (h > 0) out += fmt::format("{}h", h);
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  return out + fixedTrimmed(s_ns, 9) + "s";
}

}  // namespace corvane
