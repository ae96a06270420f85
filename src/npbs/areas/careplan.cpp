/*
 * Fetches the portal's care-plan answers and parses them into the record types declared in
 * careplan.h. Each Fetch function builds a request from the session's institution code and the
 * caller's key, then posts it. Where the step is shown here, it checks the answer's declared
 * columns against the columns the record types read, and only then passes the text to the matching
 * Parse function. A failing step's error is passed back unchanged. Consents and usage plans go
 * through fetchRows with their endpoint, basic data and detail go through sendRequest with their
 * own parsers, and the plan list is asked and answered in SSV.
 */
#include "npbs/areas/careplan.h"

#include <array>

#include "base/settings.h"

namespace corvane::npbs {

// Only these exact spellings match, so "Yes", "TRUE" or " Y" all give the empty view;
// FetchCarePlanList puts the result straight into the list request body.
std::string_view activityFilter(std::string_view active) {
  if (active == "Y" || active == "y" || active == "true") return "Y";
  if (active == "N" || active == "n" || active == "false") return "N";
  return "";
}

// The endpoint hands parseRows both the dataset name and the keep predicate,
// namesPlanOrBeneficiary; the usage-plan parser below does the same with kUsagePlan.
std::vector<CarePlanConsent> ParseCarePlanConsentXML(std::string_view text) {
  return parseRows(kCarePlanConsent, text);
}

std::vector<UsagePlan> ParseUsagePlanXML(std::string_view text) {
  return parseRows(kUsagePlan, text);
}

// Rows after the first are never read, so an answer holding two basic rows yields only the first.
std::optional<CarePlanBasic> ParseCarePlanBasicXML(std::string_view text) {
  std::vector<std::string_view> rows = extractDatasetRows(text, kCarePlanBasic.dataset);
  if (rows.empty()) return std::nullopt;
  return readRow<CarePlanBasic>(rows.front());
}

std::optional<CarePlanDetail> ParseCarePlanDetailXML(std::string_view text) {
  std::vector<std::string_view> plan_rows = extractDatasetRows(text, kCarePlanDetail.dataset);
  if (plan_rows.empty()) return std::nullopt;
  // Only the first plan row is read; the items below are not matched to it but taken from every
  // row of the item dataset of the same answer.
  CarePlanDetail detail = readRow<CarePlanDetail>(plan_rows.front());
  // Engaging the list before the loop keeps ServiceItems set even with zero item rows, which
  // FetchCarePlanDetail relies on when it logs the item count.
  detail.ServiceItems.emplace();
  for (std::string_view row : extractDatasetRows(text, kCarePlanItemDataset)) {
    detail.ServiceItems->push_back(readRow<CarePlanDetailItem>(row));
  }
  return detail;
}

Result<std::vector<CarePlanConsent>> FetchCarePlanConsent(const PortalCall& call,
                                                          std::string_view plan_id) {
  // Only the institution code, from the session's userNo, and the plan id carry values; the other
  // seven cells go out empty.
  const std::array<Cell, 9> row{{
      {"LTC_BASE_CD", call.session.userNo},
      {"LTC_BASE_CD_NM", ""},
      {"LTC_MGMT_NO", ""},
      {"LTCP_CLSFC_CD", ""},
      {"AGRE_MTH", ""},
      {"FNM", ""},
      {"EFFCT_GB", ""},
      {"POF_PLNPP_MGMT_NO", plan_id},
      {"AAS_TEL_NO", ""},
  }};
  return fetchRows(call, kCarePlanConsent, row);
}

Result<std::vector<UsagePlan>> FetchUsagePlan(const PortalCall& call,
                                              std::string_view ltc_mgmt_no) {
  // Keyed by the beneficiary's management number and the institution code; the remaining nine
  // cells are sent empty.
  const std::array<Cell, 11> row{{
      {"LTC_MGMT_NO", ltc_mgmt_no},
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"ADPT_TERM_CHK", ""},
      {"LTC_BASE_CD_PTTN", ""},
      {"LTC_BASE_CD", ""},
      {"LTC_BASE_CD_NM", ""},
      {"CTR_FR_DT", ""},
      {"CTR_TO_DT", ""},
      {"RCGT_TERM_CHK", ""},
      {"LTCP_CLSFC_CD", ""},
      {"INDI_INFO_AGRE_YN", ""},
  }};
  return fetchRows(call, kUsagePlan, row);
}

Result<std::optional<std::vector<CarePlan>>> FetchCarePlanList(const PortalCall& call,
                                                               std::string_view active) {
  // The banner is logged before the body is built, so it appears even when building or posting
  // fails.
  logBanner(call, kCarePlanList.banner, kCarePlanList.ruledBanner);
  auto body = BuildSSVCarePlanListBody(call.session, activityFilter(active), settings::userInfo(),
                                       call.today);
  if (!body) return std::unexpected(std::move(body.error()));
  auto text = postDocument(call, kCarePlanList.path, kCarePlanList.label, *body);
  if (!text) return std::unexpected(std::move(text.error()));
  ColumnCheck check;
  // The SSV answer declares its own columns, and CarePlan's columns are compared against them
  // before any row is parsed.
  check.read<CarePlan>(ssvDeclaredColumns(*text));
  // A failed column report ends the call here, so no plans are parsed from an answer whose columns
  // were rejected.
  if (auto checked = reportColumns(call, kCarePlanList, check); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  std::optional<std::vector<CarePlan>> plans = ParseCarePlanListSSV(*text);
  if (call.session.verbose) {
    // A missing list is logged as 0, the same count an empty list gives.
    log::print("  ✅ 급여제공계획서 list {}건 수집 완료 (active={})", plans ? plans->size() : 0,
               quoted(active));
  }
  return plans;
}

Result<std::optional<CarePlanBasic>> FetchCarePlanBasic(const PortalCall& call,
                                                        std::string_view ltc_mgmt_no) {
  const std::array<Cell, 2> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"LTC_MGMT_NO", ltc_mgmt_no},
  }};
  auto text = sendRequest(call, kCarePlanBasic, row);
  if (!text) return std::unexpected(std::move(text.error()));
  // checkColumns compares the basic dataset's declared columns with CarePlanBasic's, and its error
  // is passed back unchanged.
  if (auto checked = checkColumns(call, kCarePlanBasic, *text); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  std::optional<CarePlanBasic> basic = ParseCarePlanBasicXML(*text);
  if (call.session.verbose) {
    if (basic) {
      log::print("  ✅ 급여제공계획서 기본 1건 수집 완료 (ltc_mgmt_no={})", basic->LtcMgmtNo);
    } else {
      log::print("  ⚠️ 급여제공계획서 기본 미발견 (ltc_mgmt_no={})", ltc_mgmt_no);
    }
  }
  return basic;
}

Result<std::optional<CarePlanDetail>> FetchCarePlanDetail(const PortalCall& call,
                                                          std::string_view plan_id) {
  const std::array<Cell, 2> row{{
      {"LTC_ADMIN_SYM", call.session.userNo},
      {"PLNPP_MGMT_NO", plan_id},
  }};
  auto text = sendRequest(call, kCarePlanDetail, row);
  if (!text) return std::unexpected(std::move(text.error()));
  ColumnCheck check;
  // One ColumnCheck covers both datasets of the answer: the plan columns against CarePlanDetail
  // and the item columns against CarePlanDetailItem. It is reported once.
  check.read<CarePlanDetail>(declaredColumns(*text, kCarePlanDetail.dataset))
      .read<CarePlanDetailItem>(declaredColumns(*text, kCarePlanItemDataset));
  if (auto checked = reportColumns(call, kCarePlanDetail, check); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  std::optional<CarePlanDetail> detail = ParseCarePlanDetailXML(*text);
  if (call.session.verbose) {
    if (detail) {
      log::print("  ✅ 급여제공계획서 상세 1건 수집 완료 (plan_id={}, items={})", detail->PlanID,
                 detail->ServiceItems->size());
    } else {
      log::print("  ⚠️ 급여제공계획서 상세 미발견 (plan_id={})", plan_id);
    }
  }
  return detail;
}

}  // namespace corvane::npbs
