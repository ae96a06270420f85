// Care plans: consents, usage plans, the plan list (asked and answered in
// SSV), a beneficiary's basic plan data and a plan's detail with its items.
// Person i has one plan; every fourth plan is no longer in effect.
#include <fmt/format.h>

#include <array>
#include <map>

#include "tools/portal_sim/endpoints.h"
#include "tools/portal_sim/ssv.h"

namespace corvane::portal_sim {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// "P" followed by 20240010000 + 17·i padded to eleven digits; for example, i 2 gives P20240010034.
// Each index gives a different number.
std::string planId(int i) {
  return fmt::format("P{:011d}", 20240010000LL + i * 17);
}
// Scans every beneficiary index of the institution. An id that no index produces gives nullopt,
// not an error.
std::optional<int> planOwner(const SyntheticInstitution& inst, std::string_view plan_id) {
  for (int i = 0; i < inst.beneficiaries; ++i) {
    if (planId(i) == plan_id) return i;
  }
  return std::nullopt;
}
bool planActive(int i) {
  // Plans 3, 7, 11 and so on are no longer in effect. The consent and list screens report this as
  // CONN_YN "N", and the list's EFFCT_GB filter uses it.
  return i % 4 != 3;
}
sys_days planFrom(int i) {
  // Plans start today or 30, 60, 90, 120 or 150 days ago, cycling with i % 6. Callers end them at
  // from + 364 days, a span of 365 days.
  return localToday() - days(30 * (i % 6));
}
std::string serviceTypeNameOf(int i) {
  constexpr std::array<std::string_view, 7> kNames = {
      "방문요양", "방문목욕", "방문간호", "주야간보호", "단기보호", "복지용구", "시설급여"};
  // Cycles through the seven names by i % 7.
  return std::string(kNames[static_cast<std::size_t>(i % 7)]);
}

// A row in `columns` order from the values that are set; the others empty.
Row rowOf(const std::vector<std::string_view>& columns,
          const std::map<std::string_view, std::string>& values) {
  Row row;
  row.reserve(columns.size());
  for (std::string_view c : columns) {
    auto it = values.find(c);
    row.push_back(it == values.end() ? std::string() : it->second);
  }
  return row;
}

// ---- consents ---------------------------------------------------------------

const std::vector<std::string_view> kConsentColumns = {"POF_PLNPP_MGMT_NO",
                                                       "LTC_MGMT_NO",
                                                       "LTC_MGMT_NO_SEQ",
                                                       "LTC_MGMT_NO_PAYMT_SEQ",
                                                       "UTIL_PLNPP_SEQ_NO",
                                                       "VMC_GOAL_CONTN",
                                                       "VWA_GOAL_CONTN",
                                                       "VIS_TNDNC_GOAL_CONTN",
                                                       "PRS_CFR_DT",
                                                       "PRS_NM",
                                                       "LTCO_CFR_DT",
                                                       "LTC_ADMIN_NM",
                                                       "LTCO_YN",
                                                       "YOYANG_REPR_FNM",
                                                       "LTCP_OFFR_DT",
                                                       "LTC_ADMIN_SYM",
                                                       "SYS_REG_DTTM",
                                                       "SYS_REG_EMP_NO",
                                                       "SYS_CHG_DTTM",
                                                       "SYS_CHG_EMP_NO",
                                                       "DATA_TRS_DT",
                                                       "ADPT_FR_DT",
                                                       "ADPT_TO_DT",
                                                       "CFR_YN",
                                                       "WRTR",
                                                       "LTCP_CLSFC_CD",
                                                       "PRS_REL_NM",
                                                       "AGRE_MTH",
                                                       "PRS_AGRE_YN",
                                                       "AGRE_DT",
                                                       "AAS_FNM",
                                                       "RE_WRT_RSN_CD",
                                                       "LTCP_CTR_NO",
                                                       "BDAY",
                                                       "FNM",
                                                       "CTR_DT",
                                                       "CTR_FR_DT",
                                                       "CTR_TO_DT",
                                                       "LTC_RCGT_GRADE_NM",
                                                       "INDI_INFO_AGRE_YN",
                                                       "INDI_INFO_COLCT_AGRE_YN",
                                                       "OUTPUT_DT",
                                                       "ADPT_DT",
                                                       "REOUTPUT_YN",
                                                       "EXPRT_YN",
                                                       "FLAG",
                                                       "UTIL_PLNPP_SEQ_NO_CHK",
                                                       "BA10_UTIL_PLNPP_SEQ_NO",
                                                       "CPLT_COUNT",
                                                       "PROG_COUNT",
                                                       "CONN_YN",
                                                       "ADMIN_CHK",
                                                       "CHK",
                                                       "RCGT_EDA_DT",
                                                       "SLUP_FORM_TYPE_CD",
                                                       "MAX_POF_PLNPP_MGMT_NO",
                                                       "REG_TYPE_YN",
                                                       "ADMIN_CHK8",
                                                       "DYPR_CNT3",
                                                       "LTC_RCGT_GRADE_CD",
                                                       "TRS_COUNT",
                                                       "LTCP_SVC_CD",
                                                       "WRT_DT"};

Row consentRow(const EndpointCall& call, int i) {
  // All dates come from the plan start. The consent is written 5 days before it, the contract is
  // dated 3 days before it, and both the contract and adoption periods run from the start to start
  // + 364 days.
  const sys_days from = planFrom(i);
  const std::string written = yyyymmdd(from - days(5));
  return rowOf(kConsentColumns, {
                                    {"POF_PLNPP_MGMT_NO", planId(i)},
                                    {"LTC_MGMT_NO", ltcMgmtNo(i)},
                                    {"LTC_MGMT_NO_SEQ", "1"},
                                    {"UTIL_PLNPP_SEQ_NO", "1"},
                                    {"VMC_GOAL_CONTN", "일상생활 기능 유지"},
                                    {"VWA_GOAL_CONTN", "청결한 생활환경 유지"},
                                    {"PRS_CFR_DT", written},
                                    {"PRS_NM", beneficiaryName(i) + " 보호자"},
                                    {"LTCO_CFR_DT", written},
                                    {"LTC_ADMIN_NM", "행복재가센터"},
                                    {"LTCO_YN", "Y"},
                                    {"YOYANG_REPR_FNM", "김대표"},
                                    {"LTC_ADMIN_SYM", std::string(call.userNo)},
                                    {"ADPT_FR_DT", yyyymmdd(from)},
                                    {"ADPT_TO_DT", yyyymmdd(from + days(364))},
                                    {"CFR_YN", "Y"},
                                    {"WRTR", "사회복지사"},
                                    {"LTCP_CLSFC_CD", serviceType(i)},
                                    {"PRS_REL_NM", i % 3 == 0 ? "배우자" : "자녀"},
                                    {"AGRE_MTH", i % 2 == 0 ? "1" : "2"},
                                    {"PRS_AGRE_YN", "Y"},
                                    {"AGRE_DT", written},
                                    {"LTCP_CTR_NO", contractNo(i)},
                                    {"BDAY", birthDay(i)},
                                    {"FNM", beneficiaryName(i)},
                                    {"CTR_DT", yyyymmdd(from - days(3))},
                                    {"CTR_FR_DT", yyyymmdd(from)},
                                    {"CTR_TO_DT", yyyymmdd(from + days(364))},
                                    {"LTC_RCGT_GRADE_NM", grade(i) + "등급"},
                                    {"INDI_INFO_AGRE_YN", "Y"},
                                    {"INDI_INFO_COLCT_AGRE_YN", "Y"},
                                    {"EXPRT_YN", "N"},
                                    {"CONN_YN", planActive(i) ? "Y" : "N"},
                                    {"LTC_RCGT_GRADE_CD", grade(i)},
                                    {"WRT_DT", written},
                                });
}

Result<std::vector<Row>> consentRows(const EndpointCall& call) {
  // LTC_BASE_CD must carry the institution. Every other listed condition cell must be empty.
  if (auto ok = checkInstitution(call, "LTC_BASE_CD"); !ok) return std::unexpected(ok.error());
  if (auto ok = checkCells(call, {{"LTC_BASE_CD_NM", ""},
                                  {"LTC_MGMT_NO", ""},
                                  {"LTCP_CLSFC_CD", ""},
                                  {"AGRE_MTH", ""},
                                  {"FNM", ""},
                                  {"EFFCT_GB", ""},
                                  {"AAS_TEL_NO", ""}});
      !ok) {
    return std::unexpected(ok.error());
  }
  // No plan number asks for every plan's consent.
  const std::string plan = call.request.value("ds_cond", "POF_PLNPP_MGMT_NO");
  std::vector<Row> rows;
  for (int i = 0; i < call.institution.beneficiaries; ++i) {
    if (plan.empty() || plan == planId(i)) rows.push_back(consentRow(call, i));
  }
  return rows;
}

// ---- usage plans ------------------------------------------------------------

const std::vector<std::string_view> kUsageColumns = {"CHK",
                                                     "LTC_MGMT_NO",
                                                     "LTC_MGMT_NO_SEQ",
                                                     "LTCP_CTR_NO",
                                                     "LTCP_CTR_TYPE_CD",
                                                     "LTC_ADMIN_SYM",
                                                     "LTCP_CLSFC_CD",
                                                     "CTR_FR_DT",
                                                     "CTR_TO_DT",
                                                     "CTR_DT",
                                                     "CNCR_BDAY",
                                                     "CNCR_NM",
                                                     "CNCR_REL_CD",
                                                     "OUT_RSN",
                                                     "FNM",
                                                     "BDAY",
                                                     "RCGT_EDA_DT",
                                                     "RCGT_EDA_FR_DT",
                                                     "RCGT_EDA_TO_DT",
                                                     "RCGT_EDA_DT_CHK",
                                                     "INDI_INFO_AGRE_YN_OLD",
                                                     "LTC_RCGT_GRADE_NM",
                                                     "QLF_TYPE",
                                                     "SEQ_NO",
                                                     "DMND_TYPE_CD",
                                                     "INDI_INFO_AGRE_DT",
                                                     "INDI_INFO_AGRE_YN",
                                                     "INDI_INFO_COLCT_AGRE_YN",
                                                     "SNS_INFO_COLCT_AGRE_YN",
                                                     "INFO_OFFR_AGRE_YN",
                                                     "STRGR_INFO_OFFR_AGRE_YN",
                                                     "TRCPT_NM",
                                                     "LKAV_NO",
                                                     "RMK",
                                                     "IN_DT",
                                                     "CNCL_YN",
                                                     "CNCL_RSN_CD",
                                                     "AUTH_CNCL_RSN",
                                                     "CNCL_DT",
                                                     "CNCL_EMP_NO",
                                                     "CNCL_DEL_REG_BRCH_CD",
                                                     "CNCL_DEL_REG_BRCH_PSTN_TYPE",
                                                     "CNCL_LKAV_NO",
                                                     "GBN",
                                                     "IN_BRCH_CD",
                                                     "IN_BRCH_PSTN_TYPE",
                                                     "IN_EMP_NO",
                                                     "PERTLS_APRV_STAT_CD",
                                                     "LTC_ADMIN_NM",
                                                     "REPR_NM",
                                                     "LOC_TEL_NO",
                                                     "BRCH_CD",
                                                     "BRCH_PSTN_TYPE",
                                                     "CTR_DT_CHK",
                                                     "LTCP_CLSFC_CD_1",
                                                     "BASE_CD_PTTN",
                                                     "BASE_CD"};

Result<std::vector<Row>> usageRows(const EndpointCall& call) {
  // The institution is checked without naming a column, unlike the consent screen's LTC_BASE_CD.
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  if (auto ok = checkCells(call, {{"ADPT_TERM_CHK", ""},
                                  {"LTC_BASE_CD_PTTN", ""},
                                  {"LTC_BASE_CD", ""},
                                  {"LTC_BASE_CD_NM", ""},
                                  {"CTR_FR_DT", ""},
                                  {"CTR_TO_DT", ""},
                                  {"RCGT_TERM_CHK", ""},
                                  {"LTCP_CLSFC_CD", ""},
                                  {"INDI_INFO_AGRE_YN", ""}});
      !ok) {
    return std::unexpected(ok.error());
  }
  const std::string number = call.request.value("ds_cond", "LTC_MGMT_NO");
  // An empty number fails. A number that names no beneficiary of this institution gives an empty
  // answer instead.
  if (number.empty()) return fail("ds_cond LTC_MGMT_NO is empty");
  std::vector<Row> rows;
  auto person = personOf(call.institution, number);
  if (!person) return rows;
  const int i = *person;
  const sys_days from = planFrom(i);
  // One row per beneficiary. The recognition period is the same literal for everyone, and the
  // concerned person is the beneficiary.
  rows.push_back(rowOf(kUsageColumns, {
                                          {"CHK", "0"},
                                          {"LTC_MGMT_NO", ltcMgmtNo(i)},
                                          {"LTC_MGMT_NO_SEQ", "1"},
                                          {"LTCP_CTR_NO", contractNo(i)},
                                          {"LTCP_CTR_TYPE_CD", "1"},
                                          {"LTC_ADMIN_SYM", std::string(call.userNo)},
                                          {"LTCP_CLSFC_CD", serviceType(i)},
                                          {"CTR_FR_DT", yyyymmdd(from)},
                                          {"CTR_TO_DT", yyyymmdd(from + days(364))},
                                          {"CTR_DT", yyyymmdd(from - days(3))},
                                          {"CNCR_BDAY", birthDay(i)},
                                          {"CNCR_NM", beneficiaryName(i)},
                                          {"FNM", beneficiaryName(i)},
                                          {"BDAY", birthDay(i)},
                                          {"RCGT_EDA_FR_DT", "20240701"},
                                          {"RCGT_EDA_TO_DT", "20260630"},
                                          {"LTC_RCGT_GRADE_NM", grade(i) + "등급"},
                                          {"SEQ_NO", "1"},
                                          {"INDI_INFO_AGRE_YN", "Y"},
                                          {"INDI_INFO_COLCT_AGRE_YN", "Y"},
                                          {"CNCL_YN", "N"},
                                          {"LTC_ADMIN_NM", "행복재가센터"},
                                          {"REPR_NM", "김대표"},
                                          {"LOC_TEL_NO", "02-555-0100"},
                                          {"BRCH_CD", "1234"},
                                          {"LTCP_CLSFC_CD_1", serviceType(i)},
                                      }));
  return rows;
}

// ---- the plan list, in SSV --------------------------------------------------

const std::vector<std::string_view> kListColumns = {"POF_PLNPP_MGMT_NO", "LTC_MGMT_NO",   "FNM",
                                                    "LTCP_CLSFC_CD",     "LTCP_CLSFC_NM", "CONN_YN",
                                                    "ADPT_FR_DT",        "ADPT_TO_DT",    "WRT_DT"};

// The column records as the portal's screen writes them: the user-info
// block typed in lower case "string", the condition in upper case "STRING".
std::string userInfoRecord() {
  // The order and the "string(32)"/"string(256)" types are part of the text that listRows compares
  // whole. Moving, renaming or retyping any column makes every list request fail.
  constexpr std::string_view k32[] = {"YKIHO",          "ADMIN_PTTN_CD_NM",
                                      "TODAY",          "LTC_MGMT_NO",
                                      "BRCH_CD",        "CRTF_SERIAL",
                                      "SERVER_NAME",    "ADMIN_PTTN_CD",
                                      "USER_NM",        "ADMIN_SYM",
                                      "RESULT",         "NM_ID",
                                      "YOYANG_KIND_CD", "HIPIN",
                                      "PSTN_TYPE",      "AGE",
                                      "USER_ID",        "USER_TYPE_NM",
                                      "CMMB_TYPE_CD",   "BDAY",
                                      "CEN_TYPE",       "ADMIN_KIND_CD",
                                      "LTC_ADMIN_SYM",  "USER_TYPE",
                                      "QLF_TYPE",       "SERVER_IP",
                                      "BRCH_NM",        "USER_IP",
                                      "CON_TYPE",       "ADMIN_KIND_CD_NM",
                                      "USER_AUTH",      "YOYANG_STAT_CD",
                                      "EGGR_NM",        "PAYMT_VLT_CLSFC_TYPE_CD",
                                      "_ROW_STATUS"};
  constexpr std::string_view k256[] = {
      "PGM_ID",         "BTN_PROC_TYPE", "BUSI_LOG_CONTN", "INDI_INFO_INQ_RSN_CD",
      "INQ_COND_CONTN", "RNE",           "OBJTR_HIPIN",    "INQ_DATA_CNT"};
  // The record starts with "_RowType_", and each column is preceded by the kSsvUS separator.
  std::string out = "_RowType_";
  for (std::string_view c : k32) out += fmt::format("{}{}:string(32)", kSsvUS, c);
  for (std::string_view c : k256) out += fmt::format("{}{}:string(256)", kSsvUS, c);
  return out;
}

// Used both as the endpoint's condition columns and to build the ds_cond record that listRows
// expects, so a change here changes both.
const std::vector<std::string_view> kCondColumns = {"LTC_ADMIN_SYM",
                                                    "ADPT_TERM_CHK",
                                                    "LTC_MGMT_NO",
                                                    "CTR_FR_DT",
                                                    "CTR_TO_DT",
                                                    "LTCP_CLSFC_CD",
                                                    "NTGY_YN",
                                                    "EFFCT_GB",
                                                    "POF_PLNPP_MGMT_NO",
                                                    "LTC_BASE_CD_PTTN",
                                                    "LTC_BASE_CD",
                                                    "FNM",
                                                    "EXPRT_YN",
                                                    "UTIL_PLNPP_SEQ_NO_CHK",
                                                    "LTC_MGMT_NO_SEQ",
                                                    "UTIL_PLNPP_SEQ_NO",
                                                    "DLY_YN",
                                                    "Column2",
                                                    "Column3",
                                                    "AGRE_YN",
                                                    "ADPT_TO_DT_YN"};

// The record after "Dataset:ID" in an SSV text, or empty.
std::string_view columnRecordOf(std::string_view body, std::string_view id) {
  // The id must be followed directly by the record separator, so an id that only starts with `id`
  // is not matched. Only the first occurrence counts.
  const std::string head = "Dataset:" + std::string(id) + kSsvRS;
  std::size_t at = body.find(head);
  if (at == std::string_view::npos) return {};
  // The result ends at the next record separator, or at the end of the body when there is none.
  std::string_view rest = body.substr(at + head.size());
  return rest.substr(0, rest.find(kSsvRS));
}

bool digits(std::string_view s, std::size_t n, std::string_view allowed = "0123456789") {
  // Requires exactly `n` characters, all from `allowed`. With the hexadecimal set, upper-case
  // letters fail.
  return s.size() == n && s.find_first_not_of(allowed) == std::string_view::npos;
}

bool dottedIPv4(std::string_view s) {
  int parts = 0;
  while (true) {
    // Splits on dots one part at a time. The last part is taken when no dot is left.
    std::size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // Each part must be 1 to 3 decimal digits with a value of at most 255. Leading zeros such as
    // "010" pass. The length check comes first, so std::stoi only sees at most three digits.
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(part)) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  // Exactly four parts. "1.2.3" and "1.2.3.4.5" fail, and so does a trailing or doubled dot,
  // because it leaves an empty part.
  return parts == 4;
}

// The user-info row: the screen's fixed codes, the institution, today, and
// the seven values of the installation in their forms.
Result<void> checkUserInfo(const EndpointCall& call) {
  // Every value is read from the gds_userInfo dataset.
  auto value = [&](const char* column) { return call.request.value("gds_userInfo", column); };
  const std::string null(kSsvNull);
  const std::string user(call.userNo);
  // Each of these columns must equal its value exactly. Some must hold the kSsvNull text, some the
  // empty string, and some the user number.
  const std::pair<const char*, std::string> fixed[] = {
      {"YKIHO", null},
      {"ADMIN_PTTN_CD_NM", "재가노인복지시설 방문요양"},
      {"LTC_MGMT_NO", ""},
      {"ADMIN_SYM", user},
      {"RESULT", "success"},
      {"NM_ID", user},
      {"YOYANG_KIND_CD", null},
      {"HIPIN", null},
      {"PSTN_TYPE", "0"},
      {"AGE", null},
      {"USER_TYPE_NM", "장기요양기관"},
      {"CMMB_TYPE_CD", null},
      {"BDAY", null},
      {"CEN_TYPE", "01"},
      {"ADMIN_KIND_CD", "B"},
      {"LTC_ADMIN_SYM", user},
      {"USER_TYPE", "20A"},
      {"QLF_TYPE", null},
      {"SERVER_IP", "*"},
      {"CON_TYPE", "U"},
      {"ADMIN_KIND_CD_NM", "재가노인복지시설"},
      {"USER_AUTH", "22A"},
      {"YOYANG_STAT_CD", null},
      {"EGGR_NM", null},
      {"PAYMT_VLT_CLSFC_TYPE_CD", "04"},
      {"_ROW_STATUS", "1"},
      {"BUSI_LOG_CONTN", ""},
      {"INDI_INFO_INQ_RSN_CD", ""},
      {"INQ_COND_CONTN", ""},
      {"RNE", ""},
      {"OBJTR_HIPIN", ""},
      {"INQ_DATA_CNT", ""},
  };
  for (const auto& [column, want] : fixed) {
    // Stops at the first column that differs and names it.
    if (value(column) != want) return failf("gds_userInfo {} is not the screen's value", column);
  }
  if (!digits(value("BRCH_CD"), 4)) return fail("gds_userInfo BRCH_CD is not four digits");
  // The certificate serial must be eight lower-case hexadecimal digits.
  if (!digits(value("CRTF_SERIAL"), 8, "0123456789abcdef")) {
    return fail("gds_userInfo CRTF_SERIAL is not eight lower-case hexadecimal digits");
  }
  // These must hold something other than the empty string or the null text, but any such value
  // passes.
  for (const char* column : {"USER_NM", "USER_ID", "BRCH_NM"}) {
    std::string v = value(column);
    if (v.empty() || v == null) return failf("gds_userInfo {} is not set", column);
  }
  if (!dottedIPv4(value("USER_IP"))) return fail("gds_userInfo USER_IP is not an IPv4 address");
  // The server name goes with a session id that names its server instance.
  const bool named = call.request.parameters.at("JSESSIONID").find('.') != std::string::npos;
  if (value("SERVER_NAME").empty() == named) {
    return failf("gds_userInfo SERVER_NAME is {}", named ? "missing" : "set");
  }
  return {};
}

Result<std::vector<Row>> listRows(const EndpointCall& call) {
  // Built once, on the first call, and kept for every later request.
  static const std::string user_info_record = userInfoRecord();
  // The declarations are checked before any values. A request whose columns are right but typed
  // differently fails here first.
  if (columnRecordOf(call.body, "gds_userInfo") != user_info_record) {
    return fail("gds_userInfo is not declared as the screen declares it");
  }
  std::string cond_record = "_RowType_";
  // Unlike the user-info record, the condition record uses upper-case "STRING(256)" for every
  // column.
  for (std::string_view c : kCondColumns) cond_record += fmt::format("{}{}:STRING(256)", kSsvUS, c);
  if (columnRecordOf(call.body, "ds_cond") != cond_record) {
    return fail("ds_cond is not declared as the screen declares it");
  }
  // The NetFunnel_ID parameter must be present and empty.
  if (call.request.parameters.at("NetFunnel_ID") != "") return fail("NetFunnel_ID is not empty");
  if (auto ok = checkUserInfo(call); !ok) return std::unexpected(ok.error());
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  const std::string_view null = kSsvNull;
  // Each fixed condition must be exactly the screen's default. Some hold the null text and others
  // the empty string, and the two are not interchangeable here.
  if (auto ok = checkCells(call, {{"ADPT_TERM_CHK", "N"},
                                  {"LTC_MGMT_NO", null},
                                  {"CTR_FR_DT", ""},
                                  {"CTR_TO_DT", ""},
                                  {"LTCP_CLSFC_CD", null},
                                  {"NTGY_YN", "N"},
                                  {"POF_PLNPP_MGMT_NO", null},
                                  {"LTC_BASE_CD_PTTN", "5Z57"},
                                  {"LTC_BASE_CD", "000"},
                                  {"FNM", null},
                                  {"EXPRT_YN", "N"},
                                  {"UTIL_PLNPP_SEQ_NO_CHK", "N"},
                                  {"LTC_MGMT_NO_SEQ", null},
                                  {"UTIL_PLNPP_SEQ_NO", null},
                                  {"DLY_YN", "N"},
                                  {"Column2", null},
                                  {"Column3", null},
                                  {"AGRE_YN", ""},
                                  {"ADPT_TO_DT_YN", "N"}});
      !ok) {
    return std::unexpected(ok.error());
  }
  const std::string filter = call.request.value("ds_cond", "EFFCT_GB");
  // "Y" keeps plans in effect and "N" keeps the others. An empty filter keeps all. For example,
  // with 8 beneficiaries, "N" lists plans 3 and 7.
  if (filter != "Y" && filter != "N" && !filter.empty()) {
    return failf("ds_cond EFFCT_GB '{}' is not Y, N or empty", filter);
  }
  std::vector<Row> rows;
  for (int i = 0; i < call.institution.beneficiaries; ++i) {
    if (!filter.empty() && (filter == "Y") != planActive(i)) continue;
    const sys_days from = planFrom(i);
    // Values follow kListColumns. WRT_DT is 5 days before the start, matching the consent's
    // written date.
    rows.push_back({planId(i), ltcMgmtNo(i), beneficiaryName(i), serviceType(i),
                    serviceTypeNameOf(i), planActive(i) ? "Y" : "N", yyyymmdd(from),
                    yyyymmdd(from + days(364)), yyyymmdd(from - days(5))});
  }
  return rows;
}

// ---- basic data and detail ----------------------------------------------------

const std::vector<std::string_view> kBasicColumns = {
    "LTC_MGMT_NO",   "FNM",         "BDAY",        "LTC_RCGT_GRADE_CD",
    "PLNPP_MGMT_NO", "PLNPP_FR_DT", "PLNPP_TO_DT", "LTCP_CLSFC_CD"};

Result<std::vector<Row>> basicRows(const EndpointCall& call) {
  // Only the institution and a non-empty number are checked. An unknown number gives no rows.
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  const std::string number = call.request.value("ds_cond", "LTC_MGMT_NO");
  if (number.empty()) return fail("ds_cond LTC_MGMT_NO is empty");
  std::vector<Row> rows;
  if (auto i = personOf(call.institution, number)) {
    const sys_days from = planFrom(*i);
    // The column named LTC_RCGT_GRADE_CD carries the grade with its "등급" suffix, not the bare
    // code.
    rows.push_back({ltcMgmtNo(*i), beneficiaryName(*i), birthDay(*i), grade(*i) + "등급",
                    planId(*i), yyyymmdd(from), yyyymmdd(from + days(364)), serviceType(*i)});
  }
  return rows;
}

const std::vector<std::string_view> kDetailColumns = {"PLNPP_MGMT_NO", "LTC_MGMT_NO", "PLNPP_FR_DT",
                                                      "PLNPP_TO_DT",   "TOT_AMT",     "NOTE"};
const std::vector<std::string_view> kItemColumns = {"MECH_CD", "MECH_NM", "UPRC",
                                                    "FREQ",    "AMT",     "LTCP_CLSFC_CD"};

// One billable plan item with its fixed unit price.
struct PlanItem {
  std::string_view code, name;
  long long unitPrice;
};
constexpr std::array<PlanItem, 3> kItems{{
    {"M010", "신체활동지원", 16390},
    {"M020", "인지활동지원", 23000},
    {"M030", "가사 및 일상생활지원", 12000},
}};

// Person i's plan has 1 + i % 3 items, each a few times a month.
std::vector<Row> itemRows(int i) {
  std::vector<Row> rows;
  // Person i's plan takes the first 1 + i % 3 items. The frequency cycles through 4 to 8 with i +
  // k. For example, i 5 gives three items at frequencies 4, 5 and 6, with amounts 65,560, 115,000
  // and 72,000.
  for (int k = 0; k <= i % 3; ++k) {
    const PlanItem& item = kItems[static_cast<std::size_t>(k)];
    const int freq = 4 + (i + k) % 5;
    // Values follow kItemColumns. The amount is the unit price times the frequency, and detailRows
    // reads it back at index 4.
    rows.push_back({std::string(item.code), std::string(item.name), std::to_string(item.unitPrice),
                    std::to_string(freq), std::to_string(item.unitPrice * freq), serviceType(i)});
  }
  return rows;
}

// A plan number that no beneficiary owns gives an empty optional, not an error.
Result<std::optional<int>> detailPlan(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  const std::string plan = call.request.value("ds_cond", "PLNPP_MGMT_NO");
  if (plan.empty()) return fail("ds_cond PLNPP_MGMT_NO is empty");
  return planOwner(call.institution, plan);
}

Result<std::vector<Row>> detailRows(const EndpointCall& call) {
  auto owner = detailPlan(call);
  if (!owner) return std::unexpected(owner.error());
  std::vector<Row> rows;
  if (!*owner) return rows;
  const int i = **owner;
  long long total = 0;
  // The total adds up the AMT cells of the item rows, so it matches the items answered alongside.
  // For person 5 this is 252,560.
  for (const Row& item : itemRows(i)) total += std::stoll(item[4]);
  const sys_days from = planFrom(i);
  rows.push_back({planId(i), ltcMgmtNo(i), yyyymmdd(from), yyyymmdd(from + days(364)),
                  std::to_string(total), i % 2 == 0 ? "주 3회 방문" : ""});
  return rows;
}

// Errors from detailPlan produce an empty item dataset here instead of a failure. detailRows
// repeats the same check and returns the error.
std::vector<DatasetAnswer> detailItems(const EndpointCall& call) {
  auto owner = detailPlan(call);
  std::vector<Row> rows;
  if (owner && *owner) rows = itemRows(**owner);
  // The column list is a namespace-level constant, so the pointer stays valid after this call
  // returns.
  return {DatasetAnswer{"ds_pofPlnppItem", &kItemColumns, std::move(rows)}};
}

}  // namespace

// Registers the five care-plan screens. Only the plan list is answered in SSV and uses
// Family::Session; the others leave the family at its default. The consent and usage screens build
// their rows through rowOf with the same column constants registered here.
void addCarePlanEndpoints(std::vector<Endpoint>& t) {
  t.push_back({.path = "/npbs/b/a/420/selectPofPlnnppAgreList.do",
               .screenId = "npba420m01",
               .condColumns = {"LTC_BASE_CD", "LTC_BASE_CD_NM", "LTC_MGMT_NO", "LTCP_CLSFC_CD",
                               "AGRE_MTH", "FNM", "EFFCT_GB", "POF_PLNPP_MGMT_NO", "AAS_TEL_NO"},
               .answerDataset = "ds_pofPlnnppAgreList",
               .columns = kConsentColumns,
               .rows = consentRows});
  t.push_back({.path = "/npbs/b/a/500/selectAgreList.do",
               .screenId = "npba500m01",
               .condColumns = {"LTC_MGMT_NO", "LTC_ADMIN_SYM", "ADPT_TERM_CHK", "LTC_BASE_CD_PTTN",
                               "LTC_BASE_CD", "LTC_BASE_CD_NM", "CTR_FR_DT", "CTR_TO_DT",
                               "RCGT_TERM_CHK", "LTCP_CLSFC_CD", "INDI_INFO_AGRE_YN"},
               .answerDataset = "ds_npia21",
               .columns = kUsageColumns,
               .rows = usageRows});
  t.push_back({.path = "/npbs/b/a/410/selectPofPlnppMgmtList.do",
               .screenId = "npba410m01",
               .family = Family::Session,
               .condColumns = kCondColumns,
               .answerDataset = "ds_pofPlnppList",
               .columns = kListColumns,
               .rows = listRows,
               .ssv = true});
  t.push_back({.path = "/npbs/b/a/410/selectLtcpPofPlnppBasic.do",
               .screenId = "npba410m01",
               .condColumns = {"LTC_ADMIN_SYM", "LTC_MGMT_NO"},
               .answerDataset = "ds_pofPlnppBasic",
               .columns = kBasicColumns,
               .rows = basicRows});
  t.push_back({.path = "/npbs/b/a/410/selectLtcpPofPlnppDtl.do",
               .screenId = "npba410m01",
               .condColumns = {"LTC_ADMIN_SYM", "PLNPP_MGMT_NO"},
               .answerDataset = "ds_pofPlnppDtl",
               .columns = kDetailColumns,
               .rows = detailRows,
               .before = detailItems});
}

}  // namespace corvane::portal_sim
