#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The synthetic institution every endpoint answers from: person i (0-based)
// has the same number, name, birthday, grade and contract on every screen,
// so that the N+1, the billing sweep and the lookups meet the same people.
namespace corvane::portal_sim {

// A deterministic institution of `beneficiaries` people.
struct SyntheticInstitution {
  int beneficiaries = 0;
};

[[nodiscard]] std::string ltcMgmtNo(int i);
// The third person's name carries the characters a dataset answer must escape.
[[nodiscard]] std::string beneficiaryName(int i);
[[nodiscard]] std::string birthDay(int i);     // YYYYMMDD
[[nodiscard]] std::string grade(int i);        // "1".."5"
[[nodiscard]] std::string serviceType(int i);  // "001".."007"
[[nodiscard]] std::string contractNo(int i);
// The person's index for a long-term-care number, if it names one.
[[nodiscard]] std::optional<int> personOf(const SyntheticInstitution& inst,
                                          std::string_view ltc_mgmt_no);

[[nodiscard]] std::string yyyymmdd(std::chrono::sys_days d);
[[nodiscard]] std::string dashed(std::chrono::sys_days d);
// A valid calendar date written YYYYMMDD.
[[nodiscard]] std::optional<std::chrono::sys_days> parseDate(std::string_view s);
// The simulator's own local date (the machine's local time zone).
[[nodiscard]] std::chrono::sys_days localToday();

}  // namespace corvane::portal_sim
