/*
 * Builds the condition cells for five register screens and reads their answers with the Endpoints
 * of registers.h. Two Fetch functions hand the cells to fetchRows. The two monthly fetches and the
 * detail lookup instead call sendRequest, then checkColumns, then their own Parse function. This
 * lets them stamp the month on each record, or return at most one record, and each writes its own
 * log line when the session is verbose.
 */
#include "npbs/areas/registers.h"

#include <array>

namespace corvane::npbs {

std::string registerMonth(std::string_view month, const LocalDate& today) {
  // An empty month means the month of call.today, as yyyymm writes it.
  if (month.empty()) return today.yyyymm();
  // Only the length and the '-' at index 4 are checked. "1234-56" becomes "123456", while "1234-5"
  // or "123456" is returned unchanged, whether or not it holds digits.
  if (month.size() == 7 && month[4] == '-') {
    return std::string(month.substr(0, 4)) + std::string(month.substr(5));
  }
  return std::string(month);
}

std::vector<RfidUnapproved> ParseRfidUnapprovedXML(std::string_view text, std::string_view month) {
  std::vector<RfidUnapproved> records = parseRows(kRfidUnapproved, text);
  // Every record gets month verbatim, and the text is not run through registerMonth here, so a
  // direct caller's month is stored exactly as given.
  for (RfidUnapproved& r : records) r.ServiceMonth = std::string(month);
  return records;
}

std::vector<StaffWork> ParseStaffWorkXML(std::string_view text, std::string_view month) {
  std::vector<StaffWork> records = parseRows(kStaffWork, text);
  for (StaffWork& r : records) r.ServiceMonth = std::string(month);
  return records;
}

std::vector<TagApplyStatus> ParseTagApplyStatusXML(std::string_view text) {
  return parseRows(kTagApplyStatus, text);
}

std::vector<RfidRecipient> ParseRfidRecipientListXML(std::string_view text) {
  return parseRows(kRfidRecipientList, text);
}

std::optional<RfidRecipient> ParseRfidRecipientDetailXML(std::string_view text) {
  // Reads the dataset rows directly instead of through parseRows, so no keep filter runs. Only
  // rows.front() is read; any further rows are ignored.
  std::vector<std::string_view> rows = extractDatasetRows(text, kRfidRecipientDetail.dataset);
  if (rows.empty()) return std::nullopt;
  return readRow<RfidRecipient>(rows.front());
}

Result<std::vector<RfidUnapproved>> FetchRfidUnapproved(const PortalCall& call,
                                                        std::string_view month) {
  const std::string m = registerMonth(month, call.today);
  const std::array<Cell, 3> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"LTCP_OFFR_YYYYMM", m},
      {"LTCP_CLSFC_CD", "001"},
  }};
  auto text = sendRequest(call, kRfidUnapproved, row);
  // A failed send or a failed column check returns its error at once. The answer is parsed only
  // after both succeed.
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto checked = checkColumns(call, kRfidUnapproved, *text); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // The records carry m, the normalised month, not the caller's raw text.
  std::vector<RfidUnapproved> records = ParseRfidUnapprovedXML(*text, m);
  if (call.session.verbose) log::print("  ✅ RFID 미승인 {}건 수집 완료 ({})", records.size(), m);
  return records;
}

Result<std::vector<StaffWork>> FetchStaffWork(const PortalCall& call, std::string_view month) {
  const std::string m = registerMonth(month, call.today);
  const std::array<Cell, 3> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"WKG_YYYYMM", m},
      {"WKG_STAT_CD", ""},
  }};
  auto text = sendRequest(call, kStaffWork, row);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto checked = checkColumns(call, kStaffWork, *text); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  std::vector<StaffWork> records = ParseStaffWorkXML(*text, m);
  if (call.session.verbose) log::print("  ✅ 근무현황 {}건 수집 완료 ({})", records.size(), m);
  return records;
}

Result<std::vector<TagApplyStatus>> FetchTagApplyStatus(const PortalCall& call) {
  const std::array<Cell, 3> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"APLY_STAT_CD", ""},
      {"TAG_STICK_TGT_TYPE_CD", ""},
  }};
  return fetchRows(call, kTagApplyStatus, row);
}

// The screen's filter columns go out empty: which of them, if any, the month
// and the status code belong in is not known, and a guess could hide entries.
Result<std::vector<RfidRecipient>> FetchRfidRecipientList(const PortalCall& call,
                                                          std::string_view /*month*/,
                                                          std::string_view /*status*/) {
  // LTC_ADMIN_SYM is the only cell with a value; the five filter cells all go out as empty
  // strings.
  const std::array<Cell, 6> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"FNM", ""},
      {"LTC_MGMT_NO", ""},
      {"GDANHPR_NM", ""},
      {"HP_NO", ""},
      {"CNCR_END_YN", ""},
  }};
  return fetchRows(call, kRfidRecipientList, row);
}

Result<std::optional<RfidRecipient>> FetchRfidRecipientDetail(const PortalCall& call,
                                                              std::string_view ltc_mgmt_no) {
  const std::array<Cell, 4> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"FNM", ""},
      {"LTC_MGMT_NO", ltc_mgmt_no},
      {"GDANHPR_NM", ""},
  }};
  auto text = sendRequest(call, kRfidRecipientDetail, row);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto checked = checkColumns(call, kRfidRecipientDetail, *text); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // An answer with no rows gives an empty optional, which is still returned as a success, not an
  // error.
  std::optional<RfidRecipient> found = ParseRfidRecipientDetailXML(*text);
  if (call.session.verbose) {
    if (found) {
      log::print("  ✅ 결제 PC 등록 통보대상 상세 1건 수집 완료 (oah_pc_no={})", found->OahPcNo);
    } else {
      log::print("  ⚠️ 결제 PC 등록 통보대상 상세 미발견 (ltc_mgmt_no={})",
                 ltc_mgmt_no);
    }
  }
  return found;
}

}  // namespace corvane::npbs
