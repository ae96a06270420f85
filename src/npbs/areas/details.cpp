#include "npbs/areas/details.h"

#include <array>

namespace corvane::npbs {

std::vector<EntOutTgtItem> ParseEntOutTgtListXML(std::string_view text) {
  return parseRows(kTargetList, text);
}

std::optional<BeneficiaryDetail> ParseBeneficiaryDetailXML(std::string_view text,
                                                           std::string_view ltc_mgmt_no) {
  std::vector<std::string_view> rows = extractDatasetRows(text, kBeneficiaryDetail.dataset);
  if (rows.empty()) return std::nullopt;
  BeneficiaryDetail d = readRow<BeneficiaryDetail>(rows.front());
  d.LtcMgmtNo = std::string(ltc_mgmt_no);
  return d;
}

Result<std::vector<EntOutTgtItem>> fetchTargetList(const PortalCall& call,
                                                   const std::string& month) {
  const std::array<Cell, 4> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"ADMIN_PTTN_CD", "B01"},
      {"TGT_YYYYMM", month},
      {"EGGR_ALL", "Y"},
  }};
  return fetchRows(call, kTargetList, row);
}

BeneficiaryDetails FetchBeneficiaryDetails(const PortalCall& call) {
  const bool verbose = call.session.verbose;
  logBanner(call, "=== 수급자 상세 + 보호자 정보 추출 (N+1) ===", true);
  const std::string month = monthRangeOf(call.today).month;
  if (verbose) log::line("\n[Step 1/2] 수급자 목록 조회 (selectEntOutTgtList)");

  BeneficiaryDetails out;
  auto items = fetchTargetList(call, month);
  if (!items) {
    out.Stopped = std::move(items.error());
    return out;
  }
  if (verbose) {
    log::print("  수급자 {}명 발견", items->size());
    if (!items->empty()) {
      log::print("  첫 번째: {} ({})", items->front().Name, items->front().LtcMgmtNo);
    }
  }
  if (items->empty()) return out;

  const std::size_t total = items->size();
  if (verbose) log::print("\n[Step 2/2] 수급자별 상세 조회 (selectEdaFrToDt × {})", total);
  std::size_t collected = 0;
  ItemLoop loop(call.deadline, call.session.strict);
  for (std::size_t i = 0; i < total; ++i) {
    const EntOutTgtItem& item = (*items)[i];
    if (call.deadline.passed()) {
      out.Stopped = Error::wrap("context canceled during N+1", call.deadline.error());
      return out;
    }
    const std::array<Cell, 9> row{{
        {"LTC_ADMIN_SYM", call.session.userNo},
        {"ADMIN_PTTN_CD", "B01"},
        {"TGT_YYYYMM", month},
        {"EGGR_ALL", "Y"},
        {"LTC_MGMT_NO", item.LtcMgmtNo},
        {"SIOP_HOO_DSCM_NO", item.SiopHooDscmNo},
        {"SIOP_HOO_TYPE_CD", item.SiopHooTypeCd},
        {"NM", item.Name},
        {"BDAY", item.BirthDate},
    }};
    const std::string label = fmt::format("{}[{}/{}]", kBeneficiaryDetail.label, i + 1, total);
    auto text = postDocument(call, kBeneficiaryDetail.path, label,
                             buildRequest(call, kBeneficiaryDetail.request, row));
    if (!text) {
      // Going on after a refusal that every later request gets too would
      // only report success with a list that silently lacks the rest; a
      // request cut off by the deadline ends the N+1 as the check before the
      // next one would (after the last one there is no such check, and the
      // run would report success without that person).
      const LoopItem skipped{kBeneficiaryDetail.label, item.Name, item.LtcMgmtNo, month};
      if (auto end = loop.failed(std::move(text.error()), skipped)) {
        if (end->as<DeadlineExceeded>() != nullptr) {
          out.Stopped = Error::wrap("context canceled during N+1", std::move(*end));
        } else {
          out.Stopped = Error::wrap(
              fmt::format("stopped during N+1 at {}/{} ({} collected)", i + 1, total, collected),
              std::move(*end));
        }
        return out;
      }
      continue;
    }
    loop.answered();
    // Every later answer of a changed screen lacks the same columns: the
    // warning is told once, and with -strict the N+1 ends here instead of
    // reporting success with the details left out.
    if (auto checked = checkColumns(call, kBeneficiaryDetail, *text); !checked) {
      out.Stopped = std::move(checked.error());
      return out;
    }
    if (auto detail = ParseBeneficiaryDetailXML(*text, item.LtcMgmtNo)) {
      detail->IdentifierNo = item.SiopHooDscmNo;
      if (!out.Records) out.Records.emplace();
      out.Records->push_back(std::move(*detail));
      ++collected;
    }
    if (i + 1 < total) call.sleeper.pause(kDetailPause, call.deadline);
  }
  if (auto none = loop.noneAnswered()) {
    out.Stopped = std::move(*none);
    return out;
  }
  out.Skipped = loop.skippedRequests();
  if (verbose) {
    log::print("  ✅ 수급자 상세 {}/{}명 수집 완료 (건너뜀 {}건)", collected, total, loop.skipped());
  }
  return out;
}

}  // namespace corvane::npbs
