/*
 * Builds the condition cells of each finance query from the session's user number and the caller's
 * months or year, sends them, and turns the answer into records. The payment-cost, revenue, debt
 * and refund queries go through checkedAnswer and then their own parsers. Of these, the
 * payment-cost and revenue parsers also total the remitted amounts through withTotal and
 * addAmount. The treatment-improvement and account queries hand their cells straight to fetchRows.
 */
#include "npbs/areas/finance.h"

#include <array>
#include <limits>

namespace corvane::npbs {
namespace {

// Amounts are summed as they come; a total beyond the 64-bit range stops at
// its end instead of wrapping into a plausible-looking wrong figure.
std::int64_t addAmount(std::int64_t total, std::int64_t amount) {
  std::int64_t sum = 0;
  // __builtin_add_overflow stores the sum and returns true when it overflowed. The sum is used
  // only on a false return.
  if (!__builtin_add_overflow(total, amount, &sum)) return sum;
  // Two signed numbers can overflow only when both have the same sign, so amount's sign gives the
  // direction. A total of max minus 5 plus 10 ends at max, and a total of min plus 3 plus minus 10
  // ends at min.
  return amount > 0 ? std::numeric_limits<std::int64_t>::max()
                    : std::numeric_limits<std::int64_t>::min();
}

template <class R>
RemitStatement<R> withTotal(std::vector<R> records) {
  // The records are moved into the statement, and the total starts from 0, so an empty answer
  // totals 0.
  RemitStatement<R> out{std::move(records), 0};
  // Each RemitAmt is added in record order. Once the total reaches a limit it stays there unless
  // an amount of the other sign follows.
  for (const R& r : out.Records) out.TotalRemitAmt = addAmount(out.TotalRemitAmt, r.RemitAmt);
  return out;
}

// The answer of `ep`, its columns checked against what R reads.
template <class R>
Result<std::string> checkedAnswer(const PortalCall& call, const Endpoint<R>& ep,
                                  std::span<const Cell> cells) {
  // An error from sendRequest goes back unchanged. Only an answer that arrived gets its columns
  // checked.
  auto text = sendRequest(call, ep, cells);
  if (!text) return text;
  // If the answer lacks columns that R reads, checkColumns' error replaces the answer, so the
  // caller parses nothing.
  if (auto checked = checkColumns(call, ep, *text); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return text;
}

// Moves the error of a failed Result<string> into a Result<T>. After this, text holds a moved-from
// error and must not be read.
template <class T>
Result<T> failed(Result<std::string>& text) {
  return std::unexpected(std::move(text.error()));
}

}  // namespace

RemitStatement<PaymentCostPayDesc> ParsePaymentCostXML(std::string_view text) {
  return withTotal(parseRows(kPaymentCost, text));
}

RemitStatement<RevenueItem> ParseRevenueXML(std::string_view text) {
  return withTotal(parseRows(kRevenue, text));
}

std::vector<DebtItem> ParseDebtXML(std::string_view text) {
  return parseRows(kDebt, text);
}

std::vector<RefundItem> ParseRefundXML(std::string_view text) {
  return parseRows(kRefund, text);
}

Result<RemitStatement<PaymentCostPayDesc>> FetchPaymentCost(const PortalCall& call,
                                                            std::string_view first,
                                                            std::string_view last) {
  // The payment-date window follows the day of the run, not the months asked for.
  const std::string pay_from = call.today.plusDays(-30).yyyymmdd();
  const std::string pay_to = call.today.yyyymmdd();
  // Fills six of the eleven declared ds_cond columns. The payment-date window runs from 30 days
  // before the run's day up to that day.
  const std::array<Cell, 6> row{{
      {"LTCO_MGMT_SYM", call.session.userNo},
      {"LTCP_OFFR_YYYYMM_FR", first},
      {"LTCP_OFFR_YYYYMM_TO", last},
      {"INQ_DATE_TYPE_CD", "01"},
      {"PAY_DT_FR", pay_from},
      {"PAY_DT_TO", pay_to},
  }};
  auto text = checkedAnswer(call, kPaymentCost, row);
  if (!text) return failed<RemitStatement<PaymentCostPayDesc>>(text);
  return ParsePaymentCostXML(*text);
}

Result<std::vector<TreatimpPayItem>> FetchTreatimpPay(const PortalCall& call,
                                                      std::string_view first,
                                                      std::string_view last) {
  // Both LTCO_MGMT_SYM and LTC_ADMIN_SYM carry the session's user number. With the empty
  // LTCP_DMD_STAT_CD, six of the ten declared columns are filled.
  const std::array<Cell, 6> row{{
      {"LTCO_MGMT_SYM", call.session.userNo},
      {"LTCP_OFFR_YYYYMM_FR", first},
      {"LTCP_OFFR_YYYYMM_TO", last},
      {"SEARCH_COND", "01"},
      // the screen sends this one empty cell as an empty element
      {"LTCP_DMD_STAT_CD", "", true},
      {"LTC_ADMIN_SYM", call.session.userNo},
  }};
  return fetchRows(call, kTreatimpPay, row);
}

Result<std::vector<TreatimpExmItem>> FetchTreatimpExm(const PortalCall& call,
                                                      std::string_view first,
                                                      std::string_view last) {
  // Fills five of the nine declared columns. LTCP_DMD_STAT_CD carries the fixed value shown here,
  // not the empty element that FetchTreatimpPay sends.
  const std::array<Cell, 5> row{{
      {"LTCO_MGMT_SYM", call.session.userNo},
      {"LTCP_OFFR_YYYYMM_FR", first},
      {"LTCP_OFFR_YYYYMM_TO", last},
      {"SEARCH_COND", "01"},
      {"LTCP_DMD_STAT_CD", "6"},
  }};
  return fetchRows(call, kTreatimpExm, row);
}

Result<RemitStatement<RevenueItem>> FetchRevenue(const PortalCall& call,
                                                 std::string_view fiscal_year) {
  const std::array<Cell, 2> row{{{"LTCO_MGMT_SYM", call.session.userNo}, {"FY", fiscal_year}}};
  auto text = checkedAnswer(call, kRevenue, row);
  if (!text) return failed<RemitStatement<RevenueItem>>(text);
  return ParseRevenueXML(*text);
}

Result<std::vector<AccountItem>> FetchAccount(const PortalCall& call) {
  const std::array<Cell, 1> row{{{"LTC_ADMIN_SYM", call.session.userNo}}};
  // The only cell is the user number. kAccount's keep filter then drops rows that name neither a
  // bank nor an account number.
  return fetchRows(call, kAccount, row);
}

Result<std::vector<DebtItem>> FetchDebt(const PortalCall& call, std::string_view year_month) {
  // This screen takes the user number as LTC_ADMIN_SYM, while the refund screen below takes it as
  // LTCO_MGMT_SYM.
  const std::array<Cell, 2> row{{{"LTC_ADMIN_SYM", call.session.userNo}, {"ATCH_YM", year_month}}};
  auto text = checkedAnswer(call, kDebt, row);
  if (!text) return failed<std::vector<DebtItem>>(text);
  return ParseDebtXML(*text);
}

Result<std::vector<RefundItem>> FetchRefund(const PortalCall& call, std::string_view year_month) {
  const std::array<Cell, 2> row{{{"LTCO_MGMT_SYM", call.session.userNo}, {"PAY_YM", year_month}}};
  auto text = checkedAnswer(call, kRefund, row);
  if (!text) return failed<std::vector<RefundItem>>(text);
  return ParseRefundXML(*text);
}

}  // namespace corvane::npbs
