/*
 * Builds the request documents of the billing screens, reads their answers into records stamped
 * with the values each request was sent with, and runs the sweep that ties them together. For each
 * beneficiary, FetchBillingDetails asks for the year's utilisation and fee items, then a claim
 * summary for each of the two previous months, then for each receipt number in it the claim detail
 * and the daily services, sending both the same body. Its lambdas share `out`, `loop`, `fatal`,
 * `who` and `done`: `send` only records a fatal error, and each caller must check `fatal` straight
 * after it.
 */
#include "npbs/areas/billing.h"

#include <array>
#include <initializer_list>

namespace corvane::npbs {
namespace {

// Leaves the list absent when there are no records, so a list stays unset until its first record;
// later batches are moved onto the end, e.g. 3 records then 2 give 5.
template <class R>
void appendTo(std::optional<std::vector<R>>& list, std::vector<R> records) {
  if (records.empty()) return;
  if (!list) {
    list = std::move(records);
    return;
  }
  list->insert(list->end(), std::make_move_iterator(records.begin()),
               std::make_move_iterator(records.end()));
}

// Counts an absent list as 0, for the verbose summary.
std::size_t sizeOf(const auto& list) {
  return list ? list->size() : 0;
}

}  // namespace

// Anchoring on day 1 before stepping back keeps the day of the month out of the result, as the
// header promises.
ClaimMonths previousTwoMonths(const LocalDate& today) {
  const LocalDate first_of_month{today.year, today.month, 1};
  return {first_of_month.plusMonths(-1).yyyymm(), first_of_month.plusMonths(-2).yyyymm()};
}

// One cell per declared column; the session's userNo fills LTC_ADMIN_SYM and the beneficiary's own
// fields fill the rest.
std::string buildPaymentUtilizationRequestBody(const PortalCall& call, const BeneficiaryDetail& who,
                                               std::string_view year) {
  const std::array<Cell, 9> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"LTCP_CTR_NO", who.ContractNo},
      {"LTC_MGMT_NO", who.LtcMgmtNo},
      {"LTC_RCGT_GRADE_CD", who.Grade},
      {"PAYMT_YEAR", year},
      {"FNM", who.Name},
      {"BDAY", who.BirthDate},
      {"OBJTR_HIPIN", who.IdentifierNo},
      {"RCGT_VALID_TERM", who.PaymentPeriod},
  }};
  return buildRequest(call, kPaymentUtilization.request, row);
}

// Unlike the utilisation document, this one sends the year twice (PAYMT_YEAR and MECH_YEAR) and a
// fixed LTC_ADMIN_SYM_GB of "2", without the identifier or payment period.
std::string buildFeeItemRequestBody(const PortalCall& call, const BeneficiaryDetail& who,
                                    std::string_view year) {
  const std::array<Cell, 9> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"LTCP_CTR_NO", who.ContractNo},
      {"LTC_MGMT_NO", who.LtcMgmtNo},
      {"LTC_RCGT_GRADE_CD", who.Grade},
      {"PAYMT_YEAR", year},
      {"LTC_ADMIN_SYM_GB", "2"},
      {"MECH_YEAR", year},
      {"FNM", who.Name},
      {"BDAY", who.BirthDate},
  }};
  return buildRequest(call, kFeeItems.request, row);
}

// The session's userNo goes in both LTC_ADMIN_SYM and LTCO_MGMT_SYM; the classification and
// claim-type codes are fixed.
std::string buildClaimSummaryRequestBody(const PortalCall& call, std::string_view month,
                                         std::string_view grade, std::string_view ltc_mgmt_no) {
  const std::array<Cell, 7> row{{
      {"LTCP_OFFR_YYYYMM", month},
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"LTCP_CLSFC_CD", "001"},
      {"LTCP_DMD_TYPE_CD", "1"},
      {"LTC_RCGT_GRADE_CD", grade},
      {"LTCO_MGMT_SYM", call.session.userNo},
      {"LTC_MGMT_NO", ltc_mgmt_no},
  }};
  return buildRequest(call, kClaimSummary.request, row);
}

// Adds the receipt number and a fixed statement sequence of "1"; the sweep sends this same body to
// the daily-services endpoint.
std::string buildClaimDetailRequestBody(const PortalCall& call, std::string_view month,
                                        std::string_view receipt_no, std::string_view grade,
                                        std::string_view ltc_mgmt_no) {
  const std::array<Cell, 9> row{{
      {"LTCP_OFFR_YYYYMM", month},
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"LTCP_CLSFC_CD", "001"},
      {"LTCP_RECV_NO", receipt_no},
      {"LTC_DTST_SEQ_NO", "1"},
      {"LTCP_DMD_TYPE_CD", "1"},
      {"LTC_RCGT_GRADE_CD", grade},
      {"LTCO_MGMT_SYM", call.session.userNo},
      {"LTC_MGMT_NO", ltc_mgmt_no},
  }};
  return buildRequest(call, kClaimDetail.request, row);
}

std::vector<PaymentUtilization> ParsePaymentUtilizationXML(std::string_view text,
                                                           std::string_view ltc_mgmt_no,
                                                           std::string_view contract_no) {
  // The answer carries no management or contract number (their columns are ""), so they are copied
  // in after parsing.
  std::vector<PaymentUtilization> out = parseRows(kPaymentUtilization, text);
  for (PaymentUtilization& r : out) {
    r.LtcMgmtNo = ltc_mgmt_no;
    r.ContractNo = contract_no;
  }
  return out;
}

std::vector<FeeItem> ParseFeeItemXML(std::string_view text, std::string_view ltc_mgmt_no,
                                     std::string_view contract_no) {
  std::vector<FeeItem> out = parseRows(kFeeItems, text);
  for (FeeItem& r : out) {
    r.LtcMgmtNo = ltc_mgmt_no;
    r.ContractNo = contract_no;
  }
  return out;
}

std::vector<ClaimSummary> ParseClaimSummaryXML(std::string_view text, std::string_view ltc_mgmt_no,
                                               std::string_view grade, std::string_view month) {
  // Grade and month are the ones sent with the query, not read from the answer.
  std::vector<ClaimSummary> out = parseRows(kClaimSummary, text);
  for (ClaimSummary& r : out) {
    r.LtcMgmtNo = ltc_mgmt_no;
    r.Grade = grade;
    r.ServiceMonth = month;
  }
  return out;
}

std::optional<ClaimDetail> ParseClaimDetailXML(std::string_view text, std::string_view ltc_mgmt_no,
                                               std::string_view month,
                                               std::string_view receipt_no) {
  // Only the first row counts; with none, the caller adds no detail for this receipt.
  std::vector<std::string_view> rows = extractDatasetRows(text, kClaimDetail.dataset);
  if (rows.empty()) return std::nullopt;
  ClaimDetail d = readRow<ClaimDetail>(rows.front());
  d.LtcMgmtNo = ltc_mgmt_no;
  d.ServiceMonth = month;
  d.ReceiptNo = receipt_no;
  return d;
}

std::vector<DailyServiceDetail> ParseDailyServiceDetailXML(std::string_view text,
                                                           std::string_view ltc_mgmt_no,
                                                           std::string_view month,
                                                           std::string_view receipt_no) {
  std::vector<DailyServiceDetail> out = parseRows(kDailyServices, text);
  for (DailyServiceDetail& r : out) {
    r.LtcMgmtNo = ltc_mgmt_no;
    r.ServiceMonth = month;
    r.ReceiptNo = receipt_no;
  }
  return out;
}

BillingDetailsResult FetchBillingDetails(const PortalCall& call,
                                         std::span<const BeneficiaryDetail> beneficiaries) {
  const bool verbose = call.session.verbose;
  const std::size_t total = beneficiaries.size();
  if (verbose) log::print("\n=== 금액/청구 상세 추출 (수급자 {}명) ===", total);

  // Taken once: a sweep that runs past midnight at a month's end still asks
  // every beneficiary about the same months.
  const std::string year = call.today.yyyy();
  const ClaimMonths months = previousTwoMonths(call.today);

  BillingDetailsResult out;
  std::size_t done = 0;  // entries finished, skipped ones included
  // Ends the sweep with what it has, saying how far it got.
  auto stop = [&](Error cause) {
    // Prefixes the cause with how many of the beneficiaries were finished; it moves `out` away, so
    // each use is a `return`.
    out.Stopped = Error::wrap(fmt::format("수급자 {}/{}명 처리 후", done, total), std::move(cause));
    return std::move(out);
  };
  // A failed request leaves its piece out, with a warning, unless it shows
  // that every later request would fail too or the deadline ended it
  // (ItemLoop), or (with -strict) a screen's answers lack columns the
  // records read.
  ItemLoop loop(call.deadline, call.session.strict);
  // Set by `send` when the sweep must end; checked right after each call.
  std::optional<Error> fatal;
  // Read by `send` to label a skipped request, so it must point at the current beneficiary before
  // that entry's first request.
  const BeneficiaryDetail* who = nullptr;
  using Lists = std::initializer_list<std::vector<SkippedRequest>*>;
  // Returns the answer only when it arrived and its columns check out. A column failure sets
  // `fatal`. A failed request either ends the sweep through the loop or is logged in every list of
  // `left_out`: the claim-summary call names three, because its statements' details and daily
  // lines are then never asked for.
  auto send = [&](const auto& endpoint, std::string_view period, const std::string& label,
                  const std::string& body, Lists left_out) -> std::optional<std::string> {
    Result<std::string> text = postDocument(call, endpoint.path, label, body);
    if (text) {
      auto checked = checkColumns(call, endpoint, *text);
      if (!checked) {
        fatal = std::move(checked.error());
        return std::nullopt;
      }
      // Counted as answered only after the column check, so an answer with missing columns never
      // counts.
      loop.answered();
      return std::move(*text);
    }
    const LoopItem skipped{endpoint.label, who->Name, who->LtcMgmtNo, period};
    if (auto end = loop.failed(std::move(text.error()), skipped)) {
      fatal = std::move(*end);
    } else {
      for (std::vector<SkippedRequest>* list : left_out) {
        // Takes the last entry of the loop's skipped list, the request that just failed.
        list->push_back(loop.skippedRequests().back());
      }
    }
    return std::nullopt;
  };

  for (std::size_t i = 0; i < total; ++i) {
    // The deadline is checked before each beneficiary as well as inside the pauses.
    if (call.deadline.passed()) return stop(call.deadline.error());
    who = &beneficiaries[i];
    // Entries without a contract or management number send nothing but still count as done, so the
    // stop message's count stays comparable with the total.
    if (who->ContractNo.empty() || who->LtcMgmtNo.empty()) {
      ++done;
      continue;
    }
    // 1-based, e.g. "[3/10 name]" for the third of ten.
    const std::string prefix = fmt::format("[{}/{} {}]", i + 1, total, who->Name);

    if (auto text = send(kPaymentUtilization, year, prefix + " PaymtUtil",
                         buildPaymentUtilizationRequestBody(call, *who, year),
                         {&out.Skipped.PaymentUtilizations})) {
      appendTo(out.PaymentUtilizations,
               ParsePaymentUtilizationXML(*text, who->LtcMgmtNo, who->ContractNo));
    }
    if (fatal) return stop(std::move(*fatal));
    if (auto text = send(kFeeItems, year, prefix + " MechList",
                         buildFeeItemRequestBody(call, *who, year), {&out.Skipped.FeeItems})) {
      appendTo(out.FeeItems, ParseFeeItemXML(*text, who->LtcMgmtNo, who->ContractNo));
    }
    if (fatal) return stop(std::move(*fatal));

    for (const std::string& month : {months.first, months.second}) {
      auto summary_text = send(
          kClaimSummary, month, prefix + " ClaimSum/" + month,
          buildClaimSummaryRequestBody(call, month, who->Grade, who->LtcMgmtNo),
          {&out.Skipped.ClaimSummaries, &out.Skipped.ClaimDetails, &out.Skipped.DailyServices});
      if (fatal) return stop(std::move(*fatal));
      // Without a summary there are no receipt numbers, so its details and daily services were
      // already logged as skipped.
      if (!summary_text) continue;
      std::vector<ClaimSummary> summaries =
          ParseClaimSummaryXML(*summary_text, who->LtcMgmtNo, who->Grade, month);
      // Receipts are collected before the summaries are moved into `out`; an empty receipt number
      // names no statement and is dropped.
      std::vector<std::string> receipts;
      for (const ClaimSummary& s : summaries) {
        if (!s.ReceiptNo.empty()) receipts.push_back(s.ReceiptNo);
      }
      appendTo(out.ClaimSummaries, std::move(summaries));
      for (const std::string& receipt : receipts) {
        const std::string body =
            buildClaimDetailRequestBody(call, month, receipt, who->Grade, who->LtcMgmtNo);
        if (auto text = send(kClaimDetail, month, prefix + " ClaimDet/" + month, body,
                             {&out.Skipped.ClaimDetails})) {
          if (auto detail = ParseClaimDetailXML(*text, who->LtcMgmtNo, month, receipt)) {
            // A detail is a single record, so the list is created on the first one rather than
            // through appendTo.
            if (!out.ClaimDetails) out.ClaimDetails.emplace();
            out.ClaimDetails->push_back(std::move(*detail));
          }
        }
        if (fatal) return stop(std::move(*fatal));
        if (auto text = send(kDailyServices, month, prefix + " DailySvc/" + month, body,
                             {&out.Skipped.DailyServices})) {
          appendTo(out.DailyServices,
                   ParseDailyServiceDetailXML(*text, who->LtcMgmtNo, month, receipt));
        }
        if (fatal) return stop(std::move(*fatal));
        call.sleeper.pause(kStatementPause, call.deadline);
      }
    }
    // Only reached when every request of this entry either returned or was skipped without ending
    // the sweep.
    ++done;
    call.sleeper.pause(kBeneficiaryPause, call.deadline);
  }

  // A sweep that reached the end but got no answer at all still reports `Stopped`, keeping
  // whatever lists it has.
  if (auto none = loop.noneAnswered()) {
    out.Stopped = std::move(*none);
    return out;
  }
  if (verbose) {
    log::print(
        "  ✅ 청구 수집 완료 — 한도: {}, 수가: {}, 청구요약: {}, 청구상세: {}, 일별: {}, 건너뜀: {}",
        sizeOf(out.PaymentUtilizations), sizeOf(out.FeeItems), sizeOf(out.ClaimSummaries),
        sizeOf(out.ClaimDetails), sizeOf(out.DailyServices), loop.skipped());
  }
  return out;
}

}  // namespace corvane::npbs
