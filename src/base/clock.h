#pragma once

#include <chrono>
#include <ctime>
#include <string>

// Local calendar and time texts. Everything is local time, as the operating system has it;
// the portal expects the institution's own dates.
namespace corvane {

struct LocalDate {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31

  [[nodiscard]] static LocalDate today();
  [[nodiscard]] static LocalDate of(std::time_t t);

  // Moves by whole calendar months keeping the day; a day the target month lacks
  // rolls over into the following month (31 May minus 3 months is 3 March).
  [[nodiscard]] LocalDate plusMonths(int months) const;
  // Normalised like mktime: day 0 is the last day of the previous month.
  [[nodiscard]] LocalDate plusDays(int days) const;

  [[nodiscard]] std::string yyyymmdd() const;
  [[nodiscard]] std::string yyyymm() const;
  [[nodiscard]] std::string yyyy() const;

  friend bool operator==(const LocalDate&, const LocalDate&) = default;
};

// RFC 3339 to the second with the numeric zone offset, "Z" for UTC:
// 2025-03-05T14:07:09+09:00. An instant whose local year has more than four
// digits is written in UTC instead (9999-12-31T23:59:59Z).
[[nodiscard]] std::string rfc3339Local(std::time_t t);
[[nodiscard]] std::string rfc3339Now();

// A duration as text in a unit that suits its size: 1.503s, 820.4ms, 15µs, 2m3.5s.
[[nodiscard]] std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace corvane
