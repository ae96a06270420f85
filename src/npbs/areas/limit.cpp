/*
 * Sends the limit-check conditions for the months and filters the caller gives, then parses the
 * answer with kLimitCheck.
 */
#include "npbs/areas/limit.h"

#include <array>

namespace corvane::npbs {

std::vector<LimitExceededBeneficiary> ParseLimitCheckXML(std::string_view text) {
  return parseRows(kLimitCheck, text);
}

Result<std::vector<LimitExceededBeneficiary>> FetchLimitCheck(const PortalCall& call,
                                                              std::string_view first_month,
                                                              std::string_view last_month,
                                                              std::string_view name,
                                                              std::string_view limit_type) {
  // The months, the name and the limit type go out exactly as given. Unlike registerMonth, no
  // YYYY-MM rewriting and no default month are applied.
  const std::array<Cell, 5> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"LTCP_OFFR_FR_YM", first_month},
      {"LTCP_OFFR_TO_YM", last_month},
      {"FNM", name},
      {"LMT_TYPE", limit_type},
  }};
  return fetchRows(call, kLimitCheck, row);
}

}  // namespace corvane::npbs
