/*
 * Derives every attribute of synthetic person i from i alone by fixed arithmetic, so repeated
 * calls and different screens agree. It also converts between calendar days and YYYYMMDD or dashed
 * text. personOf inverts ltcMgmtNo by scanning the indices, and localToday gives the date the
 * simulator treats as today.
 */
#include "tools/portal_sim/institution.h"

#include <fmt/format.h>

#include <array>
#include <ctime>

namespace corvane::portal_sim {
namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::array<std::string_view, 10> kSurnames = {"김", "이", "박", "최", "정",
                                                        "강", "조", "윤", "장", "임"};
constexpr std::array<std::string_view, 12> kSyllables = {"민", "서", "지", "현", "수", "영",
                                                         "준", "하", "은", "도", "순", "자"};

}  // namespace

// i=0 gives L1000000000 and i=1 gives L1000104729.
std::string ltcMgmtNo(int i) {
  return fmt::format("L{:010d}", 1000000000 + i * 104729);
}

std::string beneficiaryName(int i) {
  // For every other i, names repeat with a period of 60, because the surname index cycles every 10
  // and both syllable indices every 12.
  if (i == 2) return "한&<솔>";
  return std::string(kSurnames[i % kSurnames.size()]) +
         std::string(kSyllables[(i * 7 + 1) % kSyllables.size()]) +
         std::string(kSyllables[(i * 5 + 3) % kSyllables.size()]);
}

std::string birthDay(int i) {
  // Days stay within 1..28, so every month gives a valid date; years run 1928..1957.
  return fmt::format("{:04d}{:02d}{:02d}", 1928 + i % 30, 1 + i % 12, 1 + (i * 7) % 28);
}

std::string grade(int i) {
  return std::to_string(1 + i % 5);
}

std::string serviceType(int i) {
  return fmt::format("{:03d}", 1 + i % 7);
}

std::string contractNo(int i) {
  // Always a 12-digit field after C; for example, i=2 gives C202400000074.
  return fmt::format("C{:012d}", 202400000000LL + i * 37);
}

// Linear in beneficiaries, and ltcMgmtNo is rebuilt for each candidate. A number belonging to an
// index at or past the institution's size is not found.
std::optional<int> personOf(const SyntheticInstitution& inst, std::string_view ltc_mgmt_no) {
  for (int i = 0; i < inst.beneficiaries; ++i) {
    if (ltcMgmtNo(i) == ltc_mgmt_no) return i;
  }
  return std::nullopt;
}

std::string yyyymmdd(sys_days d) {
  year_month_day ymd(d);
  return fmt::format("{:04d}{:02d}{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::string dashed(sys_days d) {
  std::string s = yyyymmdd(d);
  return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2);
}

std::optional<sys_days> parseDate(std::string_view s) {
  // The digits-only check keeps std::stoi from throwing. ymd.ok() then rejects impossible dates,
  // such as month 13 or day 31 in a 30-day month.
  if (s.size() != 8 || s.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int y = std::stoi(std::string(s.substr(0, 4)));
  unsigned m = static_cast<unsigned>(std::stoi(std::string(s.substr(4, 2))));
  unsigned d = static_cast<unsigned>(std::stoi(std::string(s.substr(6, 2))));
  year_month_day ymd{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd);
}

// localtime_r fills a caller-owned tm, not a shared static one, so concurrent request handlers do
// not clash.
sys_days localToday() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return sys_days(year_month_day{std::chrono::year(tm.tm_year + 1900),
                                 std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                 std::chrono::day(static_cast<unsigned>(tm.tm_mday))});
}

}  // namespace corvane::portal_sim
