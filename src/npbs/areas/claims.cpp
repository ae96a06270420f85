/*
 * Looks up a beneficiary's claim summaries and claim details on the portal. Claim requests need
 * the beneficiary's grade, which lookupGradeByLtcMgmtNo reads from the current month's target
 * list, so each public function finds the grade first and then posts its request. When only a
 * receipt number is given, scanForReceipt walks last month's target list. It asks each
 * beneficiary's summaries for the two previous months until one holds that receipt, then fetches
 * that claim's detail. Every answer's declared columns are checked before parsing, and the callers
 * of checkAnswer wrap its errors in their own failure text.
 */
#include "npbs/areas/claims.h"

#include <array>

#include "npbs/areas/details.h"

namespace corvane::npbs {
namespace {

// Reports the columns R reads that the answer lacks; with -strict that fails
// the look-up the way a failed request does, without the screen's own
// failure text (the look-ups wrap errors in theirs).
template <class R>
Result<void> checkAnswer(const PortalCall& call, const Endpoint<R>& ep, std::string_view text) {
  // Unlike the call in careplan.cpp, this form takes the session and label, and the checked
  // columns come from the endpoint's dataset in the answer.
  return reportColumns(call.session, ep.label,
                       ColumnCheck().read<R>(declaredColumns(text, ep.dataset)));
}

// The target list of `month`, sent under a label of the caller's.
Result<std::vector<EntOutTgtItem>> targetList(const PortalCall& call, std::string_view label,
                                              const std::string& month) {
  // ADMIN_PTTN_CD and EGGR_ALL are fixed values sent as they stand; only the institution code and
  // the month vary between calls.
  const std::array<Cell, 4> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"ADMIN_PTTN_CD", "B01"},
      {"TGT_YYYYMM", month},
      {"EGGR_ALL", "Y"},
  }};
  // The caller's label replaces kTargetList.label, so the scan posts under "EntOutTgtList(scan)"
  // and the grade look-up under "EntOutTgtList(per-key)".
  auto text =
      postDocument(call, kTargetList.path, label, buildRequest(call, kTargetList.request, row));
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto checked = checkAnswer(call, kTargetList, *text); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Errors leave here unwrapped, and both callers wrap them in their own failure text.
  return ParseEntOutTgtListXML(*text);
}

Result<std::optional<ClaimDetail>> claimDetail(const PortalCall& call, std::string_view label,
                                               std::string_view month, std::string_view receipt_no,
                                               std::string_view grade,
                                               std::string_view ltc_mgmt_no) {
  auto text =
      postDocument(call, kClaimDetail.path, label,
                   buildClaimDetailRequestBody(call, month, receipt_no, grade, ltc_mgmt_no));
  // Request failures and column failures share one failure text, so both read as a failed detail
  // look-up.
  if (!text) return wrapped("청구 상세 조회 실패", std::move(text.error()));
  if (auto checked = checkAnswer(call, kClaimDetail, *text); !checked) {
    return wrapped("청구 상세 조회 실패", std::move(checked.error()));
  }
  return ParseClaimDetailXML(*text, ltc_mgmt_no, month, receipt_no);
}

// The scan: the first beneficiary on last month's list whose statements of
// last month or, failing that, the month before hold the receipt number.
Result<std::optional<ClaimDetail>> scanForReceipt(const PortalCall& call,
                                                  std::string_view receipt_no) {
  // months.first serves both as the month of the target list and as the first month searched.
  const ClaimMonths months = previousTwoMonths(call.today);
  auto items = targetList(call, "EntOutTgtList(scan)", months.first);
  if (!items) return wrapped("scan: EntOutTgtList 조회 실패", std::move(items.error()));
  // An empty list fails at once rather than ending in a plain not-found, because no statement
  // could then be asked.
  if (items->empty()) return fail("receipt-no 매칭 실패: 수급자 목록이 비어있음");

  // The loop is given the deadline and the strict flag. It counts skipped and answered look-ups
  // and, through failed, decides when a failure must end the scan.
  ItemLoop loop(call.deadline, call.session.strict);
  for (const EntOutTgtItem& item : *items) {
    if (call.deadline.passed()) return std::unexpected(call.deadline.error());
    // The first month is asked before the second, so a receipt found in the first month ends the
    // scan before the second month is asked for that beneficiary.
    for (const std::string& month : {months.first, months.second}) {
      auto text = postDocument(
          call, kClaimSummary.path, fmt::format("scan ClaimSum {}/{}", item.Name, month),
          buildClaimSummaryRequestBody(call, month, item.Grade, item.LtcMgmtNo));
      if (!text) {
        // After a refusal that every later look-up gets too, a "not found"
        // would only mean that the scan could not look; the deadline ends
        // the scan as the check before the next beneficiary would.
        const LoopItem skipped{kClaimSummary.label, item.Name, item.LtcMgmtNo, month};
        // An empty result from failed means this month is skipped and counted. A deadline error
        // comes back as it is, and any other ending error is wrapped.
        if (auto end = loop.failed(std::move(text.error()), skipped)) {
          if (end->as<DeadlineExceeded>() != nullptr) return std::unexpected(std::move(*end));
          return wrapped("receipt-no 검색 중단", std::move(*end));
        }
        continue;
      }
      loop.answered();
      // A changed screen answers every later look-up the same way.
      if (auto checked = checkAnswer(call, kClaimSummary, *text); !checked) {
        return wrapped("receipt-no 검색 중단", std::move(checked.error()));
      }
      // Receipt numbers are compared by exact string equality, and only the first matching
      // statement is used.
      for (const ClaimSummary& s : ParseClaimSummaryXML(*text, item.LtcMgmtNo, item.Grade, month)) {
        if (s.ReceiptNo != receipt_no) continue;
        if (call.session.verbose) {
          log::print("  ✅ receipt-no 검색: {} ({}) {}에서 발견 (건너뜀 {}건)", item.Name,
                     item.LtcMgmtNo, month, loop.skipped());
        }
        return claimDetail(call, "ClaimDetail(scan match)", month, receipt_no, item.Grade,
                           item.LtcMgmtNo);
      }
      // The pause follows each answered statement without a match; a failed request continues
      // without pausing.
      call.sleeper.pause(kStatementPause, call.deadline);
    }
  }
  // If no summary request was answered at all, the scan reports that error instead of a not-found.
  if (auto none = loop.noneAnswered()) return wrapped("receipt-no 검색 실패", std::move(*none));
  // For example, two failed summaries and no match give the first message, with the receipt number
  // and a count of 2.
  if (loop.skipped() > 0) {
    return failf(
        "receipt-no 매칭 실패: 직전 2개월 청구 요약에서 발견 안 됨 ({}, 청구 요약 조회 {}건 실패)",
        receipt_no, loop.skipped());
  }
  return failf("receipt-no 매칭 실패: 직전 2개월 청구 요약에서 발견 안 됨 ({})", receipt_no);
}

}  // namespace

// Reads the list of the month given by monthRangeOf(call.today).month and returns the grade of the
// first item whose number matches. With no match it returns an empty string, not an error, and
// callers send that on as the grade.
Result<std::string> lookupGradeByLtcMgmtNo(const PortalCall& call, std::string_view ltc_mgmt_no) {
  auto items = targetList(call, "EntOutTgtList(per-key)", monthRangeOf(call.today).month);
  if (!items) return wrapped("EntOutTgtList 조회 실패", std::move(items.error()));
  for (const EntOutTgtItem& item : *items) {
    if (item.LtcMgmtNo == ltc_mgmt_no) return item.Grade;
  }
  return std::string();
}

Result<std::vector<ClaimSummary>> FetchClaimSummaryForRecipient(const PortalCall& call,
                                                                std::string_view ltc_mgmt_no,
                                                                std::string_view month) {
  // Both keys are required here; unlike FetchClaimDetailByReceipt, there is no scan to fall back
  // on.
  if (ltc_mgmt_no.empty() || month.empty()) return fail("ltc-mgmt-no, month 필수");
  auto grade = lookupGradeByLtcMgmtNo(call, ltc_mgmt_no);
  if (!grade) return std::unexpected(std::move(grade.error()));
  auto text = postDocument(call, kClaimSummary.path, "ClaimSummary(per-key)",
                           buildClaimSummaryRequestBody(call, month, *grade, ltc_mgmt_no));
  if (!text) return wrapped("청구 요약 조회 실패", std::move(text.error()));
  if (auto checked = checkAnswer(call, kClaimSummary, *text); !checked) {
    return wrapped("청구 요약 조회 실패", std::move(checked.error()));
  }
  return ParseClaimSummaryXML(*text, ltc_mgmt_no, *grade, month);
}

Result<std::optional<ClaimDetail>> FetchClaimDetailByReceipt(const PortalCall& call,
                                                             std::string_view receipt_no,
                                                             std::string_view ltc_mgmt_no,
                                                             std::string_view month) {
  if (receipt_no.empty()) return fail("receipt-no 필수");
  // If either key is missing, the scan runs, and any management number or month that was given is
  // not used.
  if (ltc_mgmt_no.empty() || month.empty()) return scanForReceipt(call, receipt_no);
  auto grade = lookupGradeByLtcMgmtNo(call, ltc_mgmt_no);
  if (!grade) return std::unexpected(std::move(grade.error()));
  return claimDetail(call, "ClaimDetail(per-key fast)", month, receipt_no, *grade, ltc_mgmt_no);
}

}  // namespace corvane::npbs
