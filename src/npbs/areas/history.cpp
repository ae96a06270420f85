/*
 * Builds the condition cells for three portal screens and hands them, with the matching Endpoint
 * from history.h, to fetchRows. The Parse functions run parseRows on an answer already in hand.
 * Each Fetch sends the session's userNo as LTC_ADMIN_SYM, together with fixed filter values.
 */
#include "npbs/areas/history.h"

#include <array>

namespace corvane::npbs {

std::vector<ContractHistory> ParseContractHistoryXML(std::string_view text) {
  return parseRows(kContractHistory, text);
}

std::vector<RfidTag> ParseRfidTagXML(std::string_view text) {
  return parseRows(kRfidTags, text);
}

std::vector<BillingContract> ParseBillingContractXML(std::string_view text) {
  return parseRows(kBillingContracts, text);
}

Result<std::vector<ContractHistory>> FetchContractHistory(const PortalCall& call) {
  // The contract window runs from six months before call.today to three months after it, nine
  // months in all. Both ends are written by yyyymmdd.
  const std::string from = call.today.plusMonths(-6).yyyymmdd();
  const std::string to = call.today.plusMonths(3).yyyymmdd();
  const std::array<Cell, 7> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"CTR_FR_DT", from},
      {"CTR_TO_DT", to},
      {"CNCL_YN", "Y"},
      {"LTCP_CLSFC_CD", "001"},
      {"LTC_ADMIN_TYPE", "2"},
      {"ADPT_TERM_CHK", "N"},
  }};
  return fetchRows(call, kContractHistory, row);
}

Result<std::vector<RfidTag>> FetchRfidTags(const PortalCall& call) {
  const std::array<Cell, 3> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"PROC_STAT", "0"},
      {"TAG_STICK_TGT_TYPE_CD", "0"},
  }};
  return fetchRows(call, kRfidTags, row);
}

Result<std::vector<BillingContract>> FetchBillingContracts(const PortalCall& call) {
  // Here the window is the last three months, and it ends on call.today itself.
  const std::string from = call.today.plusMonths(-3).yyyymmdd();
  const std::string to = call.today.yyyymmdd();
  const std::array<Cell, 6> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"CTR_FR_DT", from},
      {"CTR_TO_DT", to},
      {"VALID_CTR", "Y"},
      {"LTCP_CLSFC_CD", "001"},
      {"ADMIN_KIND_CD", "B"},
  }};
  return fetchRows(call, kBillingContracts, row);
}

}  // namespace corvane::npbs
