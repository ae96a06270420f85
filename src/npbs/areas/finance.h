/*
 * Declares the finance record types, the endpoints that bind each type to a portal path, a dataset
 * and a request shape, and the parse and fetch functions that finance.cpp defines. A fetch fills a
 * few cells of its screen's condition, and the rows of the endpoint's dataset become records
 * through each type's fields tuple. Payment-cost and fiscal-year answers come back as a
 * RemitStatement, whose TotalRemitAmt sums the lines' RemitAmt. Of the endpoints here, only
 * kAccount filters its rows, through namesAnAccount.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "npbs/convert.h"
#include "npbs/fetch.h"
#include "npbs/record.h"

// Money the insurer pays to the institution or withholds from it: benefit-cost
// payments, the treatment-improvement statements, the fiscal year's payments,
// the payment accounts, garnishments and recoveries. Every screen sends the
// session parameters and the full user info, then a ds_cond whose columns and
// cells run together on one line each; most declare more columns than they
// fill.
namespace corvane::npbs {

// One benefit-cost payment line (급여비용지급내역).
struct PaymentCostPayDesc {
  static constexpr std::string_view description =
      "One benefit-cost payment line (급여비용지급내역).";
  // Codes, rounds, dates and the receipt number are kept as text, not converted.
  std::string AdminPttnCdNm, LtcpOffrYyyymm, ExmRecvNo, ExmChasu, PayChasu, PayDt, PayhlType,
      LtcExmBusiTypeCd, LtcpClsfcCd, LtcpDmdTypeCd, PrsTypeCd;
  // Counts and amounts are 64-bit and start at 0 before the row is read. RemitAmt is the one that
  // withTotal adds into TotalRemitAmt.
  std::int64_t UdtrkBillCnt = 0;
  std::int64_t EmrCnt = 0;
  std::int64_t EadjCnt = 0;
  std::int64_t ExmDisableCnt = 0;
  std::int64_t ExmDisableAmt = 0;
  std::int64_t RemitAmt = 0;

  using P = PaymentCostPayDesc;
  static constexpr auto fields = std::tuple{
      described(lowerText("ADMIN_PTTN_CD_NM", &P::AdminPttnCdNm),
                "Name of the institution type (such as 재가노인복지시설 방문요양) as the portal "
                "writes it."),
      described(lowerText("LTCP_OFFR_YYYYMM", &P::LtcpOffrYyyymm),
                "Month of service, YYYYMM as the portal writes it."),
      described(lowerText("EXM_RECV_NO", &P::ExmRecvNo),
                "Receipt number of the review (심사) as the portal writes it."),
      described(lowerText("EXM_CHASU", &P::ExmChasu),
                "Round (차수) of the review as the portal writes it."),
      described(lowerText("PAY_CHASU", &P::PayChasu),
                "Round (차수) of the payment as the portal writes it."),
      described(lowerText("PAY_DT", &P::PayDt), "Date of the payment as the portal writes it."),
      lowerText("PAYHL_TYPE", &P::PayhlType),
      described(lowerText("LTC_EXM_BUSI_TYPE_CD", &P::LtcExmBusiTypeCd),
                "A code as the portal writes it."),
      described(lowerText("LTCP_CLSFC_CD", &P::LtcpClsfcCd), kServiceTypeCodeNote),
      described(lowerText("LTCP_DMD_TYPE_CD", &P::LtcpDmdTypeCd),
                "Claim type code as the portal writes it."),
      described(lowerText("PRS_TYPE_CD", &P::PrsTypeCd), "A code as the portal writes it."),
      described(lowerInt64("UDTRK_BILL_CNT", &P::UdtrkBillCnt, parseInt64),
                "A count as the portal writes it."),
      described(lowerInt64("EMR_CNT", &P::EmrCnt, parseInt64), "A count as the portal writes it."),
      described(lowerInt64("EADJ_CNT", &P::EadjCnt, parseInt64),
                "A count as the portal writes it."),
      described(lowerInt64("EXM_DISABLE_CNT", &P::ExmDisableCnt, parseInt64),
                "A count as the portal writes it."),
      described(lowerInt64("EXM_DISABLE_AMT", &P::ExmDisableAmt, parseInt64), "An amount in won."),
      described(lowerInt64("REMIT_AMT", &P::RemitAmt, parseInt64),
                "Amount remitted to the institution in won; the lines add up to total_remit_amt."),
  };
};

// The treatment-improvement screens answer rows whose only column the
// statements keep is the row status.
struct TreatimpPayItem {
  static constexpr std::string_view description =
      "One row of the treatment-improvement payment statement (처우개선 지급명세서): its status.";
  std::string RowStatus;
  // The key row_status is written out through Text rather than derived by lowerText.
  static constexpr auto fields = std::tuple{
      described(
          Text<TreatimpPayItem>{"row_status", "_ROW_STATUS", &TreatimpPayItem::RowStatus},
          "The portal's row status of the statement row, the only column the statement keeps."),
  };
};

// Same shape as TreatimpPayItem, for the review screen npca704m01.
struct TreatimpExmItem {
  static constexpr std::string_view description =
      "One row of the treatment-improvement review result (처우개선 심사결과): its status.";
  std::string RowStatus;
  static constexpr auto fields = std::tuple{
      described(
          Text<TreatimpExmItem>{"row_status", "_ROW_STATUS", &TreatimpExmItem::RowStatus},
          "The portal's row status of the statement row, the only column the statement keeps."),
  };
};

// One payment of the fiscal year (연간지급내역); FyrPayYm falls back to PAY_YM.
struct RevenueItem {
  static constexpr std::string_view description = "One payment of the fiscal year (연간지급내역).";
  std::string FyrPayYm, PayDt;
  // Through ParseRevenueXML, this amount feeds the fiscal year's TotalRemitAmt.
  std::int64_t RemitAmt = 0;
  std::string ExmRecvNo, ExmChasu, PayChasu, LtcpClsfcCd;

  using R = RevenueItem;
  static constexpr auto fields = std::tuple{
      described(withFallback(lowerText("FYR_PAY_YM", &R::FyrPayYm), "PAY_YM"),
                "Month of the payment in the fiscal year as the portal writes it; taken from "
                "PAY_YM when empty."),
      described(lowerText("PAY_DT", &R::PayDt), "Date of the payment as the portal writes it."),
      described(
          lowerInt64("REMIT_AMT", &R::RemitAmt, parseInt64),
          "Amount remitted to the institution in won; the payments add up to total_remit_amt."),
      described(lowerText("EXM_RECV_NO", &R::ExmRecvNo),
                "Receipt number of the review (심사) as the portal writes it."),
      described(lowerText("EXM_CHASU", &R::ExmChasu),
                "Round (차수) of the review as the portal writes it."),
      described(lowerText("PAY_CHASU", &R::PayChasu),
                "Round (차수) of the payment as the portal writes it."),
      described(lowerText("LTCP_CLSFC_CD", &R::LtcpClsfcCd), kServiceTypeCodeNote),
  };
};

// One of the institution's payment accounts (기관 지급계좌).
struct AccountItem {
  static constexpr std::string_view description =
      "One of the institution's payment accounts (기관 지급계좌).";
  std::string BankNm, ActNo, HolderNm, RegDt;

  using A = AccountItem;
  // holder_nm is written out with Text because its key is not its column DEPSTR_NM in lower case.
  // The other three columns use lowerText.
  static constexpr auto fields = std::tuple{
      described(lowerText("BANK_NM", &A::BankNm), "Name of the bank."),
      described(lowerText("ACT_NO", &A::ActNo), "Number of the payment account."),
      described(Text<A>{"holder_nm", "DEPSTR_NM", &A::HolderNm}, "Name of the account holder."),
      described(lowerText("REG_DT", &A::RegDt),
                "Date the account was registered, as the portal writes it."),
  };
};

// One payment to a garnishing creditor (채권압류지급내역); AttachYm falls back
// to PAY_YM.
struct DebtItem {
  static constexpr std::string_view description =
      "One payment to a garnishing creditor (채권압류지급내역).";
  std::string AttachYm, PayDt;
  // RemitAmt is read for each row, but no total is kept for garnishments, since ParseDebtXML
  // returns a plain vector.
  std::int64_t RemitAmt = 0;
  std::string CreditorNm, CrditAttaYn, ExmRecvNo, LtcpClsfcCd;

  using D = DebtItem;
  // attach_ym and creditor_nm are written out with Text because their keys differ from their
  // columns.
  static constexpr auto fields = std::tuple{
      described(withFallback(Text<D>{"attach_ym", "ATCH_YM", &D::AttachYm}, "PAY_YM"),
                "Month of the garnishment (채권압류) as the portal writes it; taken from PAY_YM "
                "when empty."),
      described(lowerText("PAY_DT", &D::PayDt), "Date of the payment as the portal writes it."),
      described(lowerInt64("REMIT_AMT", &D::RemitAmt, parseInt64), "Amount remitted in won."),
      described(Text<D>{"creditor_nm", "CRDIT_ATTA_CREDITOR_NM", &D::CreditorNm},
                "Name of the garnishing creditor."),
      described(lowerText("CRDIT_ATTA_YN", &D::CrditAttaYn),
                "Y/N flag on the garnishment (채권압류) as the portal writes it."),
      described(lowerText("EXM_RECV_NO", &D::ExmRecvNo),
                "Receipt number of the review (심사) as the portal writes it."),
      described(lowerText("LTCP_CLSFC_CD", &D::LtcpClsfcCd), kServiceTypeCodeNote),
  };
};

// One recovery or offset (환수상계내역서); PayYm falls back to ATCH_YM.
struct RefundItem {
  static constexpr std::string_view description = "One recovery or offset (환수상계내역서).";
  std::string PayYm, PayDt;
  // As with DebtItem, the amounts stay per row and are never summed.
  std::int64_t RemitAmt = 0;
  std::string BeneficiaryName, LtcMgmtNo, RefundRsnNm, LtcpClsfcCd;

  using F = RefundItem;
  // The fallbacks mirror each other: this record falls back from PAY_YM to ATCH_YM, while DebtItem
  // falls back from ATCH_YM to PAY_YM.
  static constexpr auto fields = std::tuple{
      described(withFallback(lowerText("PAY_YM", &F::PayYm), "ATCH_YM"),
                "Month of the payment as the portal writes it; taken from ATCH_YM when empty."),
      described(lowerText("PAY_DT", &F::PayDt), "Date of the payment as the portal writes it."),
      described(lowerInt64("REMIT_AMT", &F::RemitAmt, parseInt64), "Amount remitted in won."),
      Text<F>{"beneficiary_name", "FNM", &F::BeneficiaryName},
      described(lowerText("LTC_MGMT_NO", &F::LtcMgmtNo),
                "Long-term-care management number (장기요양인정번호) of the beneficiary."),
      described(Text<F>{"refund_rsn_nm", "RFND_RSN_NM", &F::RefundRsnNm},
                "Reason for the recovery or offset by name, as the portal writes it."),
      described(lowerText("LTCP_CLSFC_CD", &F::LtcpClsfcCd), kServiceTypeCodeNote),
  };
};

// A statement's records with the total of their RemitAmt.
template <class R>
struct RemitStatement {
  // Holds the records in the order the parser returned them.
  std::vector<R> Records;
  // The sum of the records' RemitAmt. It is held at the int64 limit instead of wrapping when the
  // sum would overflow.
  std::int64_t TotalRemitAmt = 0;
};

// An account row needs a bank or an account number.
inline bool namesAnAccount(const AccountItem& r) {
  // A row with an empty bank name and an empty account number gives false and is dropped. A row
  // with either field filled is kept.
  return !r.BankNm.empty() || !r.ActNo.empty();
}

// ds_cond as each screen declares it; the fetches fill only some cells.
inline constexpr std::array<std::string_view, 11> kPaymentCostColumns{
    "LTCO_MGMT_SYM", "EXM_RECV_NO", "LTCP_OFFR_YYYYMM_FR", "LTCP_OFFR_YYYYMM_TO", "LTCP_CLSFC_CD",
    "PAY_CHASU",     "EXM_CHASU",   "ADMIN_PTTN_CD",       "INQ_DATE_TYPE_CD",    "PAY_DT_FR",
    "PAY_DT_TO"};
// Declares ten columns, of which FetchTreatimpPay fills six. LTC_ADMIN_SYM is in this list but not
// in the review screen's list below.
inline constexpr std::array<std::string_view, 10> kTreatimpPayColumns{
    "LTCO_MGMT_SYM", "EXM_RECV_NO",      "LTCP_OFFR_YYYYMM_FR", "LTCP_OFFR_YYYYMM_TO",
    "LTCP_CLSFC_CD", "LTCP_DMD_TYPE_CD", "SEARCH_COND",         "LTCP_DMD_STAT_CD",
    "LTC_ADMIN_SYM", "ADMIN_PTTN_CD"};
// Declares nine columns, of which FetchTreatimpExm fills five.
inline constexpr std::array<std::string_view, 9> kTreatimpExmColumns{
    "LTCO_MGMT_SYM",       "EXM_RECV_NO",      "LTCP_OFFR_YYYYMM_FR",
    "LTCP_OFFR_YYYYMM_TO", "LTCP_CLSFC_CD",    "LTCP_DMD_TYPE_CD",
    "SEARCH_COND",         "LTCP_DMD_STAT_CD", "ADMIN_PTTN_CD"};

// Works like evaluationScreen but also takes the screen's declared condition columns. The empty
// default is what the revenue, account, debt and refund endpoints use.
constexpr RequestShape financeScreen(std::string_view screen_id,
                                     std::span<const std::string_view> columns = {}) {
  return {
      .family = Family::Session, .layout = Layout::Runs, .screenId = screen_id, .columns = columns};
}

// Declares eleven condition columns, of which FetchPaymentCost fills six. ParsePaymentCostXML
// totals this endpoint's rows.
inline constexpr Endpoint<PaymentCostPayDesc> kPaymentCost{
    .path = "/npbs/c/a/702/selectPaymtCostPayDescInqList.do?_SCRN_ID=npca702m01&charset=UTF-8",
    .label = "PaymentCost",
    .request = financeScreen("npca702m01", kPaymentCostColumns),
    .dataset = "ds_result",
    .banner = "\n=== 급여비용지급내역 추출 ===",
    .failure = "급여비용지급내역 조회 실패",
};

inline constexpr Endpoint<TreatimpPayItem> kTreatimpPay{
    .path = "/npbs/c/a/703/selecTreatimpPayDtstListInq.do?_SCRN_ID=npca703m01&charset=UTF-8",
    .label = "TreatimpPay",
    .request = financeScreen("npca703m01", kTreatimpPayColumns),
    .dataset = "ds_result",
    .banner = "\n=== 처우개선 지급명세서 추출 ===",
    .failure = "처우개선 지급명세서 조회 실패",
};

inline constexpr Endpoint<TreatimpExmItem> kTreatimpExm{
    .path = "/npbs/c/a/704/selecTreatimpExmRsltRcptInq.do?_SCRN_ID=npca704m01&charset=UTF-8",
    .label = "TreatimpExm",
    .request = financeScreen("npca704m01", kTreatimpExmColumns),
    .dataset = "ds_result",
    .banner = "\n=== 처우개선 심사결과명세표 추출 ===",
    .failure = "처우개선 심사결과 조회 실패",
};

// Reads ds_ltcoFyrPayDescList instead of ds_result and passes no column list.
inline constexpr Endpoint<RevenueItem> kRevenue{
    .path = "/npbs/j/a/201/selectLtcoFyrPayDescList.do?_SCRN_ID=npja201m01&charset=UTF-8",
    .label = "Revenue",
    .request = financeScreen("npja201m01"),
    .dataset = "ds_ltcoFyrPayDescList",
    .banner = "\n=== 연간지급내역 추출 ===",
    .failure = "연간지급내역 조회 실패",
};

// Through keep = namesAnAccount, rows with an empty bank name and an empty account number give no
// record.
inline constexpr Endpoint<AccountItem> kAccount{
    .path = "/npbs/j/a/202/selectLtcoPayAct.do?_SCRN_ID=npja202m01&charset=UTF-8",
    .label = "Account",
    .request = financeScreen("npja202m01"),
    .dataset = "ds_ltcoPayAct",
    .keep = namesAnAccount,
    .banner = "\n=== 기관 지급계좌 추출 ===",
    .failure = "기관 지급계좌 조회 실패",
};

// The garnishment rows come from ds_crditAttaPayDescList, and the refund endpoint below reads
// ds_ltcoPayList. Each parser reads only its own dataset.
inline constexpr Endpoint<DebtItem> kDebt{
    .path = "/npbs/j/b/102/selectCrditAttaPayDescList.do?_SCRN_ID=npjb102m01&charset=UTF-8",
    .label = "Debt",
    .request = financeScreen("npjb102m01"),
    .dataset = "ds_crditAttaPayDescList",
    .banner = "\n=== 채권압류지급내역 추출 ===",
    .failure = "채권압류지급내역 조회 실패",
};

inline constexpr Endpoint<RefundItem> kRefund{
    .path = "/npbs/g/c/101/selectPayList.do?_SCRN_ID=npgc101m01&charset=UTF-8",
    .label = "Refund",
    .request = financeScreen("npgc101m01"),
    .dataset = "ds_ltcoPayList",
    .banner = "\n=== 환수상계내역서 추출 ===",
    .failure = "환수상계내역서 조회 실패",
};

// The parsers with running sums, and those whose records fall back to a
// second column. The others are parseRows of their endpoint.
[[nodiscard]] RemitStatement<PaymentCostPayDesc> ParsePaymentCostXML(std::string_view text);
// The rows of ds_ltcoFyrPayDescList, with their RemitAmt summed as in ParsePaymentCostXML.
[[nodiscard]] RemitStatement<RevenueItem> ParseRevenueXML(std::string_view text);
// Returns the rows with no total. The PAY_YM fallback comes from the fields tuple, not from code
// in the parser.
[[nodiscard]] std::vector<DebtItem> ParseDebtXML(std::string_view text);
[[nodiscard]] std::vector<RefundItem> ParseRefundXML(std::string_view text);

// Service months `first` to `last` (YYYYMM), sent as given.
[[nodiscard]] Result<RemitStatement<PaymentCostPayDesc>> FetchPaymentCost(const PortalCall& call,
                                                                          std::string_view first,
                                                                          std::string_view last);
// Both treatment-improvement fetches take the same service-month range and keep only each row's
// status.
[[nodiscard]] Result<std::vector<TreatimpPayItem>> FetchTreatimpPay(const PortalCall& call,
                                                                    std::string_view first,
                                                                    std::string_view last);
[[nodiscard]] Result<std::vector<TreatimpExmItem>> FetchTreatimpExm(const PortalCall& call,
                                                                    std::string_view first,
                                                                    std::string_view last);
// `fiscal_year` YYYY.
[[nodiscard]] Result<RemitStatement<RevenueItem>> FetchRevenue(const PortalCall& call,
                                                               std::string_view fiscal_year);
// Takes no period: the condition is the user number alone.
[[nodiscard]] Result<std::vector<AccountItem>> FetchAccount(const PortalCall& call);
// `year_month` YYYYMM.
[[nodiscard]] Result<std::vector<DebtItem>> FetchDebt(const PortalCall& call,
                                                      std::string_view year_month);
// The month is sent as PAY_YM, while FetchDebt sends its month as ATCH_YM.
[[nodiscard]] Result<std::vector<RefundItem>> FetchRefund(const PortalCall& call,
                                                          std::string_view year_month);

}  // namespace corvane::npbs
