// The RFID registers and the caregivers' work register: unapproved service
// records, the work register, tag applications and the terminal-registration
// register with its detail screen.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "tools/portal_sim/endpoints.h"

namespace corvane::portal_sim {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Caregivers of the institution: one for every three beneficiaries, person i
// looked after by caregiver i % count.
int caregiverCount(const SyntheticInstitution& inst) {
  // Rounds up and gives at least one: 0 beneficiaries give 1 and 7 give 3. The max keeps the i %
  // count expressions in this file from dividing by zero.
  return std::max(1, (inst.beneficiaries + 2) / 3);
}
std::string caregiverName(int k) {
  constexpr std::string_view kSurnames[] = {"오", "서", "신", "권", "황", "안", "송", "류"};
  constexpr std::string_view kGiven[] = {"미경", "정희", "순자", "영숙", "은주", "혜진"};
  // The surname cycles over eight values and the given name over six through (5k + 1) % 6, so a
  // name pair repeats only every 24 caregivers.
  return std::string(kSurnames[k % 8]) + std::string(kGiven[(k * 5 + 1) % 6]);
}
std::string caregiverHipin(int k) {
  // k = 0 gives H500000000, and each following caregiver adds 7919.
  return fmt::format("H{:09d}", 500000000 + k * 7919);
}
int caregiverBirthYear(int k) {
  // Birth years cycle from 1960 to 1979.
  return 1960 + k % 20;
}
std::string caregiverPhone(int k) {
  // k = 0 gives 010-2000-0100.
  return fmt::format("010-2000-{:04d}", 100 + k);
}

bool tagged(int i) {
  return i % 3 != 1;  // as the tag register shows them
}

// A month the portal accepts: YYYYMM with a real month.
bool validMonth(std::string_view m) {
  // Same rule as isYearMonth in limit.cpp; the year digits are not range-checked.
  if (m.size() != 6 || m.find_first_not_of("0123456789") != std::string_view::npos) return false;
  int month = (m[4] - '0') * 10 + (m[5] - '0');
  return month >= 1 && month <= 12;
}

Result<std::string> monthOf(const EndpointCall& call, const char* column) {
  std::string m = call.request.value("ds_cond", column);
  // The failure names the column and echoes its value.
  if (!validMonth(m)) return failf("ds_cond {} '{}' is not a month YYYYMM", column, m);
  return m;
}

// A row in `columns` order from the values that are set; the others empty.
Row rowOf(const std::vector<std::string_view>& columns,
          const std::map<std::string_view, std::string>& values) {
  // Columns missing from values give empty cells, and keys that are not among the columns are
  // dropped silently. A misspelled key therefore just leaves its column empty.
  Row row;
  row.reserve(columns.size());
  for (std::string_view c : columns) {
    auto it = values.find(c);
    row.push_back(it == values.end() ? std::string() : it->second);
  }
  return row;
}

// The order must match the eight cells that unapprovedRows pushes directly, since rowOf is not
// used for these rows.
const std::vector<std::string_view> kUnapprovedColumns = {
    "FNM",          "LTC_MGMT_NO",  "BDAY",   "LTC_RCGT_GRADE_CD",
    "LTCP_OFFR_DT", "LTCP_OFFR_TM", "CHE_NM", "NADM_DESC"};

Result<std::vector<Row>> unapprovedRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  // Only LTCP_CLSFC_CD 001 is expected; the month is validated separately below.
  if (auto ok = checkCells(call, {{"LTCP_CLSFC_CD", "001"}}); !ok) {
    return std::unexpected(ok.error());
  }
  // LTCP_OFFR_YYYYMM must be a real month, because the record dates are built inside it.
  auto month = monthOf(call, "LTCP_OFFR_YYYYMM");
  if (!month) return std::unexpected(month.error());
  constexpr std::string_view kReasons[] = {"태그 미인식", "전송시간 초과", "서비스 시간 미달"};
  std::vector<Row> rows;
  // Every third person gets one record. Its day is 1 + (3i) % 28, so i = 0, 3, 6 and 9 fall on the
  // 1st, 10th, 19th and 28th. The reason cycles through the three texts by i / 3.
  for (int i = 0; i < call.institution.beneficiaries; i += 3) {
    rows.push_back({beneficiaryName(i), ltcMgmtNo(i), birthDay(i), grade(i) + "등급",
                    fmt::format("{}{:02d}", *month, 1 + (i * 3) % 28), "09:00~11:00",
                    caregiverName(i % caregiverCount(call.institution)),
                    std::string(kReasons[(i / 3) % 3])});
  }
  return rows;
}

// Ten cells per caregiver, in the order staffRows pushes them.
const std::vector<std::string_view> kStaffColumns = {
    "FNM",       "HIPIN",     "BDAY",      "AGE",         "QLF_KIND",
    "WKG_FR_TM", "WKG_TO_TM", "H_DONG_NM", "OAH_PTTN_CD", "LTC_ADMIN_SYM"};

Result<std::vector<Row>> staffRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  // WKG_STAT_CD must be empty.
  if (auto ok = checkCells(call, {{"WKG_STAT_CD", ""}}); !ok) return std::unexpected(ok.error());
  auto month = monthOf(call, "WKG_YYYYMM");
  if (!month) return std::unexpected(month.error());
  // Ages are counted against the work month's year, so 2024 minus 1960 gives 64 for caregiver 0.
  const int year = std::stoi(month->substr(0, 4));
  constexpr std::string_view kDistricts[] = {"역삼동", "삼성동", "대치동"};
  std::vector<Row> rows;
  for (int k = 0; k < caregiverCount(call.institution); ++k) {
    // The birth month is 1 + (5k) % 12 and the birth day 1 + (11k) % 28. LTC_ADMIN_SYM repeats the
    // caller's userNo, and working hours are fixed at 0900 to 1800.
    rows.push_back({caregiverName(k), caregiverHipin(k),
                    fmt::format("{:04d}{:02d}{:02d}", caregiverBirthYear(k), 1 + (k * 5) % 12,
                                1 + (k * 11) % 28),
                    std::to_string(year - caregiverBirthYear(k)), "요양보호사1급", "0900", "1800",
                    std::string(kDistricts[k % 3]), "001", std::string(call.userNo)});
  }
  return rows;
}

// Eight cells, in the order tagApplyRows pushes them.
const std::vector<std::string_view> kTagApplyColumns = {
    "FNM",        "LTC_MGMT_NO",     "BDAY", "APLY_DTHMS", "APLY_STAT_NM",
    "PROC_DTHMS", "TAG_PRD_YYYY_NO", "NOTE"};

Result<std::vector<Row>> tagApplyRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  if (auto ok = checkCells(call, {{"APLY_STAT_CD", ""}, {"TAG_STICK_TGT_TYPE_CD", ""}}); !ok) {
    return std::unexpected(ok.error());
  }
  std::vector<Row> rows;
  // Lists every person, not every third. Tagged people show completion with a processing time and
  // the same tag number as the history tag register: 2024-000300 for person 0, counting up with i.
  // Untagged people get only a pending status and a note.
  for (int i = 0; i < call.institution.beneficiaries; ++i) {
    rows.push_back({beneficiaryName(i), ltcMgmtNo(i), birthDay(i), "20240301103000",
                    tagged(i) ? "부착완료" : "신청중", tagged(i) ? "20240305150000" : "",
                    tagged(i) ? fmt::format("2024-{:06d}", 300 + i) : "",
                    tagged(i) ? "" : "서류 보완 요청"});
  }
  return rows;
}

// The column order of both recipient endpoints. recipientRow fills cells by name through rowOf, so
// reordering this list reorders every row consistently.
const std::vector<std::string_view> kRecipientColumns = {"OAH_PC_NO",
                                                         "TOAH_ORGNLY_NO",
                                                         "TOAH_TYPE_CD",
                                                         "SMARTPHONE_YN",
                                                         "FNM",
                                                         "LTC_MGMT_NO",
                                                         "HIPIN",
                                                         "CHE_HP_NO",
                                                         "OTHOR_TOAH_TYPE_CD",
                                                         "LTC_ADMIN_SYM",
                                                         "LTC_ADMIN_NM",
                                                         "HP_MODEL_NM",
                                                         "APP_VER",
                                                         "CEN_TYPE",
                                                         "BRCH_CD",
                                                         "BRCH_PSTN_TYPE",
                                                         "BRCH_NM",
                                                         "RUN_CEN_NM",
                                                         "MAP_YN",
                                                         "GDANHPR_USE_YN",
                                                         "UTIL_CLS_AGRE_YN",
                                                         "CLS_AGRE_DTHMS",
                                                         "GDANHPR_NM",
                                                         "SERVICE_KIND",
                                                         "GDANHPR_BDAY",
                                                         "FMLY_REL_NM",
                                                         "GDANHPR_EMAIL_ADDR",
                                                         "FMLY_AGRE_YN",
                                                         "FMLY_REL_YN1",
                                                         "FMLY_REL_YN2",
                                                         "HIPIN_CHK",
                                                         "TOAH_CNCLCTR_TYPE_CD",
                                                         "JOB_TYPE",
                                                         "REG_APLY_SEQ_NO",
                                                         "CHE_HP_NO2",
                                                         "LTC_MGMT_NO_SEQ",
                                                         "TAG_ID",
                                                         "OTH_HO_NO",
                                                         "SERVICE_KIND_NM",
                                                         "CONT_LTC_ADMIN_SYM",
                                                         "CHE_HIPIN",
                                                         "CFRM_LLMON",
                                                         "CFRM_LMON",
                                                         "CFRM_CMON",
                                                         "CTR_FR_DT",
                                                         "CTR_TO_DT",
                                                         "REG_DT2",
                                                         "CNCLCTR_DT2",
                                                         "HP_NO",
                                                         "CNCR_END_YN",
                                                         "ROWCHK"};

// Person i's entry of the register. Every fourth has no terminal registered
// yet; every second has the registration columns that only registered
// smartphones carry.
Row recipientRow(const EndpointCall& call, int i) {
  // Person i's caregiver is i % caregiverCount, as in the unapproved records, so CHE_HIPIN agrees
  // with that caregiver's HIPIN in the staff register.
  const int k = i % caregiverCount(call.institution);
  const bool phone = i % 2 == 0;
  // Contract starts follow the same 30-day steps as the contract history, and CTR_TO_DT makes each
  // contract 365 days counting both ends.
  const sys_days from = localToday() - days(30 * (i % 6));
  // The caller's userNo fills both LTC_ADMIN_SYM and CONT_LTC_ADMIN_SYM.
  const std::string institution(call.userNo);
  // Six columns get no value here and stay empty: OTHOR_TOAH_TYPE_CD, TOAH_CNCLCTR_TYPE_CD,
  // CHE_HP_NO2, OTH_HO_NO, CNCLCTR_DT2 and ROWCHK.
  return rowOf(kRecipientColumns,
               {
                   {"OAH_PC_NO", i % 4 == 3 ? "" : fmt::format("PC{:08d}", 10000 + i)},
                   {"TOAH_ORGNLY_NO", fmt::format("T{:06d}", 700 + i)},
                   {"TOAH_TYPE_CD", phone ? "2" : "1"},
                   {"SMARTPHONE_YN", phone ? "Y" : "N"},
                   {"FNM", beneficiaryName(i)},
                   {"LTC_MGMT_NO", ltcMgmtNo(i)},
                   {"HIPIN", fmt::format("H{:09d}", 100000000 + i * 31)},
                   {"CHE_HP_NO", caregiverPhone(k)},
                   {"LTC_ADMIN_SYM", institution},
                   {"LTC_ADMIN_NM", "행복재가센터"},
                   {"HP_MODEL_NM", phone ? "SM-G991N" : ""},
                   {"APP_VER", phone ? "2.3.1" : ""},
                   {"CEN_TYPE", "01"},
                   {"BRCH_CD", "1234"},
                   {"BRCH_PSTN_TYPE", "1"},
                   {"BRCH_NM", "서울강남지사"},
                   {"RUN_CEN_NM", "행복재가센터"},
                   {"MAP_YN", "Y"},
                   {"GDANHPR_USE_YN", phone ? "Y" : "N"},
                   {"UTIL_CLS_AGRE_YN", "Y"},
                   {"CLS_AGRE_DTHMS", "20240301120000"},
                   {"GDANHPR_NM", beneficiaryName(i) + " 보호자"},
                   {"SERVICE_KIND", serviceType(i)},
                   {"GDANHPR_BDAY", fmt::format("{:04d}0101", 1960 + i % 20)},
                   {"FMLY_REL_NM", i % 3 == 0 ? "배우자" : "자녀"},
                   {"GDANHPR_EMAIL_ADDR", fmt::format("guardian{}@example.kr", i)},
                   {"FMLY_AGRE_YN", "Y"},
                   {"FMLY_REL_YN1", "Y"},
                   {"FMLY_REL_YN2", "N"},
                   {"HIPIN_CHK", "Y"},
                   {"JOB_TYPE", "R"},
                   {"REG_APLY_SEQ_NO", std::to_string(i + 1)},
                   {"LTC_MGMT_NO_SEQ", "1"},
                   {"TAG_ID", tagged(i) ? fmt::format("TAG{:06d}", 300 + i) : ""},
                   {"SERVICE_KIND_NM", "방문요양"},
                   {"CONT_LTC_ADMIN_SYM", institution},
                   {"CHE_HIPIN", caregiverHipin(k)},
                   {"CFRM_LLMON", "Y"},
                   {"CFRM_LMON", "Y"},
                   {"CFRM_CMON", phone ? "Y" : "N"},
                   {"CTR_FR_DT", yyyymmdd(from)},
                   {"CTR_TO_DT", yyyymmdd(from + days(364))},
                   {"REG_DT2", phone ? yyyymmdd(from + days(2)) : ""},
                   {"HP_NO", phone ? fmt::format("010-3000-{:04d}", 100 + i) : ""},
                   {"CNCR_END_YN", phone ? "N" : ""},
               });
}

Result<std::vector<Row>> recipientListRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  // All five search cells are expected empty, and no filtering is done, so the list always holds
  // every person of the institution.
  if (auto ok = checkCells(call, {{"FNM", ""},
                                  {"LTC_MGMT_NO", ""},
                                  {"GDANHPR_NM", ""},
                                  {"HP_NO", ""},
                                  {"CNCR_END_YN", ""}});
      !ok) {
    return std::unexpected(ok.error());
  }
  std::vector<Row> rows;
  for (int i = 0; i < call.institution.beneficiaries; ++i) rows.push_back(recipientRow(call, i));
  return rows;
}

Result<std::vector<Row>> recipientDetailRows(const EndpointCall& call) {
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  if (auto ok = checkCells(call, {{"FNM", ""}, {"GDANHPR_NM", ""}}); !ok) {
    return std::unexpected(ok.error());
  }
  // LTC_MGMT_NO is the one search cell that is read rather than checked.
  std::string number = call.request.value("ds_cond", "LTC_MGMT_NO");
  // An empty number is an error. A number for which personOf yields nothing gives an empty list
  // instead.
  if (number.empty()) return fail("ds_cond LTC_MGMT_NO is empty");
  std::vector<Row> rows;
  // When personOf yields an index, that person's full register row is the only row.
  if (auto i = personOf(call.institution, number)) rows.push_back(recipientRow(call, *i));
  return rows;
}

}  // namespace

void addRegisterEndpoints(std::vector<Endpoint>& t) {
  t.push_back({.path = "/npbs/f/c/627/selectNadmDesc.do",
               .screenId = "npfc627m01",
               .condColumns = {"LTC_ADMIN_SYM", "LTCP_OFFR_YYYYMM", "LTCP_CLSFC_CD"},
               .answerDataset = "ds_resultList",
               .columns = kUnapprovedColumns,
               .rows = unapprovedRows});
  // The staff register declares WKG_STAT_CD among its conditions, and staffRows requires it to be
  // empty.
  t.push_back({.path = "/npbs/r/e/101/selectApprvCheWkgList.do",
               .screenId = "npre101m02",
               .condColumns = {"LTC_ADMIN_SYM", "WKG_YYYYMM", "WKG_STAT_CD"},
               .answerDataset = "ds_result",
               .columns = kStaffColumns,
               .rows = staffRows});
  // The same path as the tag register, told apart by its condition.
  t.push_back({.path = "/npbs/f/c/529/selectTagBcnList.do",
               .screenId = "npfc529m02",
               .condColumns = {"LTC_ADMIN_SYM", "APLY_STAT_CD", "TAG_STICK_TGT_TYPE_CD"},
               .answerDataset = "ds_result",
               .columns = kTagApplyColumns,
               .rows = tagApplyRows});
  // The list declares HP_NO and CNCR_END_YN as conditions, which the detail endpoint below does
  // not. Both answer the same columns in the same dataset.
  t.push_back(
      {.path = "/npbs/f/c/527/selectApprvPaymtPcList.do",
       .screenId = "npfc527m01",
       .condColumns = {"LTC_ADMIN_SYM", "FNM", "LTC_MGMT_NO", "GDANHPR_NM", "HP_NO", "CNCR_END_YN"},
       .answerDataset = "ds_apprvPaymtPcList",
       .columns = kRecipientColumns,
       .rows = recipientListRows});
  t.push_back({.path = "/npbs/f/c/528/selectApprvPaymtPcList.do",
               .screenId = "npfc528m01",
               .condColumns = {"LTC_ADMIN_SYM", "FNM", "LTC_MGMT_NO", "GDANHPR_NM"},
               .answerDataset = "ds_apprvPaymtPcList",
               .columns = kRecipientColumns,
               .rows = recipientDetailRows});
}

}  // namespace corvane::portal_sim
