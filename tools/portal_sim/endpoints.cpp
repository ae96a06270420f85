#include "tools/portal_sim/endpoints.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <optional>

namespace corvane::portal_sim {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::array<std::string_view, 10> kSurnames = {"김", "이", "박", "최", "정",
                                                        "강", "조", "윤", "장", "임"};
constexpr std::array<std::string_view, 12> kSyllables = {"민", "서", "지", "현", "수", "영",
                                                         "준", "하", "은", "도", "순", "자"};

std::string ltcMgmtNo(int i) {
  return fmt::format("L{:010d}", 1000000000 + i * 104729);
}

std::string birthDay(int i) {
  return fmt::format("{:04d}{:02d}{:02d}", 1928 + i % 30, 1 + i % 12, 1 + (i * 7) % 28);
}

std::string grade(int i) {
  return std::to_string(1 + i % 5);
}

std::string serviceType(int i) {
  return fmt::format("{:03d}", 1 + i % 7);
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

Result<void> checkInstitution(const EndpointCall& call) {
  std::string sym = call.request.value("ds_cond", "LTC_ADMIN_SYM");
  if (sym != call.userNo) {
    return failf("LTC_ADMIN_SYM '{}' is not the logged-in institution", sym);
  }
  return {};
}

Result<std::vector<Row>> rosterRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  if (call.request.value("ds_cond", "ADMIN_PTTN_CD") != "B01") {
    return fail("ADMIN_PTTN_CD must be B01");
  }
  std::vector<Row> rows;
  for (int i = 0; i < call.institution.beneficiaries; ++i) {
    // Recognition runs two years from a date derived from the person.
    int from_year = 2024 + i % 2;
    unsigned from_month = 1 + static_cast<unsigned>(i % 12);
    std::string term = fmt::format("{:04d}.{:02d}.01 ~ {:04d}.{:02d}.01", from_year, from_month,
                                   from_year + 2, from_month);
    std::string ctr = fmt::format("{:04d}.{:02d}.01 ~ {:04d}.{:02d}.01", from_year, from_month,
                                  from_year + 1, from_month);
    rows.push_back({ltcMgmtNo(i), beneficiaryName(i), birthDay(i), grade(i), serviceType(i),
                    std::move(term), std::move(ctr)});
  }
  return rows;
}

Result<std::vector<Row>> contractRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  auto from = parseDate(call.request.value("ds_cond", "CTR_FR_DT"));
  auto to = parseDate(call.request.value("ds_cond", "CTR_TO_DT"));
  if (!from || !to || *from > *to) return fail("CTR_FR_DT and CTR_TO_DT must be dates, in order");
  std::vector<Row> rows;
  auto span = (*to - *from).count() + 1;
  for (int i = 0; i < call.institution.beneficiaries; ++i) {
    // Every contract falls inside the period asked for.
    sys_days signed_on = *to - days((i * 11) % span);
    sys_days ends = sys_days(year_month_day(signed_on) + std::chrono::years(1)) - days(1);
    std::string ym = yyyymmdd(signed_on).substr(0, 6);
    rows.push_back({fmt::format("C{:012d}", 202400000000LL + i * 37), beneficiaryName(i),
                    birthDay(i), grade(i), serviceType(i), yyyymmdd(signed_on), yyyymmdd(signed_on),
                    yyyymmdd(ends), ym, std::to_string(4 + i % 20),
                    std::to_string(480000 + i * 12340), dashed(signed_on + days(i % 20))});
  }
  return rows;
}

}  // namespace

std::string beneficiaryName(int index) {
  // The third person's name carries the characters a dataset answer must escape.
  if (index == 2) return "한&<솔>";
  return std::string(kSurnames[index % kSurnames.size()]) +
         std::string(kSyllables[(index * 7 + 1) % kSyllables.size()]) +
         std::string(kSyllables[(index * 5 + 3) % kSyllables.size()]);
}

const std::vector<Endpoint>& endpoints() {
  static const std::vector<Endpoint> table = {
      {"/npbs/i/a/101/selectCncrAllList.do",
       "npia101p01",
       {"ds_cond"},
       "ds_cncrList",
       {"LTC_MGMT_NO", "FNM", "BDAY", "LTC_RCGT_GRADE_CD", "LTCP_CLSFC_CD", "RCGT_VALID_TERM",
        "CTR_TERM"},
       rosterRows},
      {"/npbs/i/a/104/selectContnDtlList.do",
       "npia104p01",
       {"ds_cond"},
       "ds_contnDtlList",
       {"LTCP_CTR_NO", "FNM", "BDAY", "LTC_RCGT_GRADE_CD", "LTCP_CLSFC_CD", "CTR_DT", "CTR_FR_DT",
        "CTR_TO_DT", "LTCP_OFFR_YYYYMM", "MM_FREQ", "TOT_AMT", "LAST_LTCP_OFFR_DT"},
       contractRows},
  };
  return table;
}

}  // namespace corvane::portal_sim
