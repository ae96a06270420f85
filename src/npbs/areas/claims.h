#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "npbs/areas/billing.h"
#include "npbs/fetch.h"

// Claim lookups for one beneficiary or one receipt number, instead of the
// whole billing sweep. Each reads the beneficiary's grade from the target
// list first: the claim screens refuse to answer without it.
namespace corvane::npbs {

// The grade of `ltc_mgmt_no` on this month's target list, as the list gives
// it; empty when the number is not on the list.
[[nodiscard]] Result<std::string> lookupGradeByLtcMgmtNo(const PortalCall& call,
                                                         std::string_view ltc_mgmt_no);

// The claim statements of one beneficiary in one month (YYYYMM).
[[nodiscard]] Result<std::vector<ClaimSummary>> FetchClaimSummaryForRecipient(
    const PortalCall& call, std::string_view ltc_mgmt_no, std::string_view month);

// The detail of one claim statement. With both the beneficiary and the month
// one request answers it; otherwise the statements of every beneficiary over
// the two months before this one are searched for the receipt number.
[[nodiscard]] Result<std::optional<ClaimDetail>> FetchClaimDetailByReceipt(
    const PortalCall& call, std::string_view receipt_no, std::string_view ltc_mgmt_no,
    std::string_view month);

}  // namespace corvane::npbs
