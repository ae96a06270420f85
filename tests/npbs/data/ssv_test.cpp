/*
 * Builds and reads SSV text, in which records end with RS, fields inside a record are split by US,
 * and byte 0x03 marks a null value. `BuildSSVCarePlanListBody` turns a `PortalSession`, a flag,
 * user values and a date into a header of cookie records followed by the `gds_userInfo` and
 * `ds_cond` datasets. It refuses any value that holds a separator byte. `ParseCarePlanListSSV`
 * finds the `ds_pofPlnppList` dataset, maps row values to `CarePlan` fields by column name, and
 * gives an empty optional when no plan is found. The results are printed through `writeRecord` so
 * that field names, date formatting and null show up as JSON.
 */
#include "npbs/ssv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_writer.h"
#include "base/platform.h"

namespace corvane::npbs {
namespace {

using ::testing::HasSubstr;

// `RS` ends every record and `US` separates the fields of one record. `NUL` is the byte the format
// uses for a null field; the refusal table below names the same byte ETX.
const std::string RS = "\x1e";
const std::string US = "\x1f";
const std::string NUL = "\x03";

settings::UserInfo testUser() {
  return {"1234", "0a1b2c3d", "npbs02", "행복재가센터", "user01", "서울강남지사", "10.0.0.7"};
}

// `userNo` reappears three times in `gds_userInfo` (`ADMIN_SYM`, `NM_ID`, `LTC_ADMIN_SYM`) and
// once in `ds_cond`. The session id becomes the JSESSIONID record, and the tests vary it to show
// how it sets `SERVER_NAME`.
PortalSession testSession(std::string session_id) {
  PortalSession s;
  s.userNo = "12345678901";
  s.sessionID = std::move(session_id);
  s.ccsession = "CC";
  s.wmonid = "WM";
  return s;
}

// Puts `US` between fields and none at the ends: {"a","b"} gives "a"+US+"b". An empty field leaves
// two `US` side by side, which the server-name test relies on.
std::string join(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? US : "") + fields[i];
  return out;
}

TEST(BuildSSVCarePlanListBody, ExactBytes) {
  // A fixed date is passed so that `TODAY` is 20250131 rather than the current day.
  auto body =
      BuildSSVCarePlanListBody(testSession("abc.npbs02"), "Y", testUser(), LocalDate{2025, 1, 31});
  ASSERT_TRUE(body.has_value()) << body.error().text();
  // The user dataset declares lowercase `string(32)` up to `_ROW_STATUS` and `string(256)` for the
  // log fields after it, while `ds_cond` uses uppercase `STRING(256)`. The comparison is byte for
  // byte, so both spellings matter.
  const std::string user_cols = join({"_RowType_",
                                      "YKIHO:string(32)",
                                      "ADMIN_PTTN_CD_NM:string(32)",
                                      "TODAY:string(32)",
                                      "LTC_MGMT_NO:string(32)",
                                      "BRCH_CD:string(32)",
                                      "CRTF_SERIAL:string(32)",
                                      "SERVER_NAME:string(32)",
                                      "ADMIN_PTTN_CD:string(32)",
                                      "USER_NM:string(32)",
                                      "ADMIN_SYM:string(32)",
                                      "RESULT:string(32)",
                                      "NM_ID:string(32)",
                                      "YOYANG_KIND_CD:string(32)",
                                      "HIPIN:string(32)",
                                      "PSTN_TYPE:string(32)",
                                      "AGE:string(32)",
                                      "USER_ID:string(32)",
                                      "USER_TYPE_NM:string(32)",
                                      "CMMB_TYPE_CD:string(32)",
                                      "BDAY:string(32)",
                                      "CEN_TYPE:string(32)",
                                      "ADMIN_KIND_CD:string(32)",
                                      "LTC_ADMIN_SYM:string(32)",
                                      "USER_TYPE:string(32)",
                                      "QLF_TYPE:string(32)",
                                      "SERVER_IP:string(32)",
                                      "BRCH_NM:string(32)",
                                      "USER_IP:string(32)",
                                      "CON_TYPE:string(32)",
                                      "ADMIN_KIND_CD_NM:string(32)",
                                      "USER_AUTH:string(32)",
                                      "YOYANG_STAT_CD:string(32)",
                                      "EGGR_NM:string(32)",
                                      "PAYMT_VLT_CLSFC_TYPE_CD:string(32)",
                                      "_ROW_STATUS:string(32)",
                                      "PGM_ID:string(256)",
                                      "BTN_PROC_TYPE:string(256)",
                                      "BUSI_LOG_CONTN:string(256)",
                                      "INDI_INFO_INQ_RSN_CD:string(256)",
                                      "INQ_COND_CONTN:string(256)",
                                      "RNE:string(256)",
                                      "OBJTR_HIPIN:string(256)",
                                      "INQ_DATA_CNT:string(256)"});
  // Values line up with `user_cols` one for one, 44 in all. `NUL` entries are written as null,
  // while `LTC_MGMT_NO` and the six log fields from `BTN_PROC_TYPE` onward are present but empty.
  // `SERVER_NAME` is npbs02 and `PGM_ID` is npba410m01.
  const std::string user_row = join({"N",
                                     NUL,
                                     "재가노인복지시설 방문요양",
                                     "20250131",
                                     "",
                                     "1234",
                                     "0a1b2c3d",
                                     "npbs02",
                                     "B01",
                                     "행복재가센터",
                                     "12345678901",
                                     "success",
                                     "12345678901",
                                     NUL,
                                     NUL,
                                     "0",
                                     NUL,
                                     "user01",
                                     "장기요양기관",
                                     NUL,
                                     NUL,
                                     "01",
                                     "B",
                                     "12345678901",
                                     "20A",
                                     NUL,
                                     "*",
                                     "서울강남지사",
                                     "10.0.0.7",
                                     "U",
                                     "재가노인복지시설",
                                     "22A",
                                     NUL,
                                     NUL,
                                     "04",
                                     "1",
                                     "npba410m01",
                                     "R",
                                     "",
                                     "",
                                     "",
                                     "",
                                     "",
                                     ""});
  const std::string cond_cols = join({"_RowType_",
                                      "LTC_ADMIN_SYM:STRING(256)",
                                      "ADPT_TERM_CHK:STRING(256)",
                                      "LTC_MGMT_NO:STRING(256)",
                                      "CTR_FR_DT:STRING(256)",
                                      "CTR_TO_DT:STRING(256)",
                                      "LTCP_CLSFC_CD:STRING(256)",
                                      "NTGY_YN:STRING(256)",
                                      "EFFCT_GB:STRING(256)",
                                      "POF_PLNPP_MGMT_NO:STRING(256)",
                                      "LTC_BASE_CD_PTTN:STRING(256)",
                                      "LTC_BASE_CD:STRING(256)",
                                      "FNM:STRING(256)",
                                      "EXPRT_YN:STRING(256)",
                                      "UTIL_PLNPP_SEQ_NO_CHK:STRING(256)",
                                      "LTC_MGMT_NO_SEQ:STRING(256)",
                                      "UTIL_PLNPP_SEQ_NO:STRING(256)",
                                      "DLY_YN:STRING(256)",
                                      "Column2:STRING(256)",
                                      "Column3:STRING(256)",
                                      "AGRE_YN:STRING(256)",
                                      "ADPT_TO_DT_YN:STRING(256)"});
  // `ds_cond` row: `LTC_ADMIN_SYM` is the session's `userNo`, `CTR_FR_DT` and `CTR_TO_DT` are
  // empty, and `LTC_BASE_CD_PTTN` 5Z57 with `LTC_BASE_CD` 000 are fixed. The rest are N, Y, empty
  // or null flags in column order.
  const std::string cond_row =
      join({"N",   "12345678901", "N", NUL, "",  "",  NUL, "N", "Y", NUL, "5Z57",
            "000", NUL,           "N", "N", NUL, NUL, "N", NUL, NUL, "",  "N"});
  // Layout: the "SSV:utf-8" header, then one record each for JSESSIONID, ccsession, WMONID,
  // ahnlabFlag (carrying the flag argument) and an empty `NetFunnel_ID`. Each dataset follows as a
  // name record, a column record and one row record, and an empty record closes it. That is why
  // the text ends with two `RS`.
  EXPECT_EQ(*body, "SSV:utf-8" + RS + "JSESSIONID=abc.npbs02" + RS + "ccsession=CC" + RS +
                       "WMONID=WM" + RS + "ahnlabFlag=Y" + RS + "NetFunnel_ID=" + RS +
                       "Dataset:gds_userInfo" + RS + user_cols + RS + user_row + RS + RS +
                       "Dataset:ds_cond" + RS + cond_cols + RS + cond_row + RS + RS);
  EXPECT_TRUE(body->ends_with(RS + RS));
}

// Both user values are the same; only the session id differs. `SERVER_NAME` holds npbs02 when the
// id has a full stop and is empty for "abcnpbs02".
TEST(BuildSSVCarePlanListBody, ServerNameOnlyWithFullStopInSessionId) {
  const LocalDate day{2025, 1, 31};
  auto with = BuildSSVCarePlanListBody(testSession("abc.npbs02"), "", testUser(), day);
  auto without = BuildSSVCarePlanListBody(testSession("abcnpbs02"), "", testUser(), day);
  ASSERT_TRUE(with && without);
  EXPECT_THAT(*with, HasSubstr(US + "0a1b2c3d" + US + "npbs02" + US + "B01" + US));
  EXPECT_THAT(*without, HasSubstr(US + "0a1b2c3d" + US + US + "B01" + US));
}

// Empty cookie values still produce their "name=" records, so every header record keeps its place.
TEST(BuildSSVCarePlanListBody, EmptyCookiesStillWritten) {
  PortalSession s = testSession("S");
  s.ccsession.clear();
  s.wmonid.clear();
  auto body = BuildSSVCarePlanListBody(s, "N", testUser(), LocalDate{2025, 1, 31});
  ASSERT_TRUE(body.has_value());
  EXPECT_THAT(*body, HasSubstr(RS + "ccsession=" + RS + "WMONID=" + RS));
}

// The two-argument overload takes user values from settings, and `CORVANE_USER_ID` in the
// environment lands in `USER_ID`. The variable is cleared before any assertion, so a failing check
// cannot leave it set for later tests.
TEST(BuildSSVCarePlanListBody, TakesInstallationValuesFromSettings) {
  platform::setEnvironment("CORVANE_USER_ID", "from-env");
  auto body = BuildSSVCarePlanListBody(testSession("S"), "");
  platform::setEnvironment("CORVANE_USER_ID", std::nullopt);
  ASSERT_TRUE(body.has_value());
  EXPECT_THAT(*body, HasSubstr(US + "from-env" + US + "장기요양기관" + US));
}

// One separator byte per instance: RS, US or the null marker 0x03.
struct RefusalCase {
  std::string name;
  std::string separator;
};
class BuildSSVRefuses : public ::testing::TestWithParam<RefusalCase> {};
// Each instance puts the separator in three places: a cookie value, a user value and the flag
// argument. Each case must fail.
TEST_P(BuildSSVRefuses, ValueWithSeparator) {
  const std::string bad = "ab" + GetParam().separator + "secret";
  PortalSession s = testSession("S");
  s.ccsession = bad;
  auto body = BuildSSVCarePlanListBody(s, "", testUser(), LocalDate{2025, 1, 31});
  ASSERT_FALSE(body.has_value());
  // The error names the offending field but never its value, so cookie contents do not leak into
  // error text.
  EXPECT_THAT(body.error().text(), HasSubstr("ccsession"));
  EXPECT_THAT(body.error().text(), ::testing::Not(HasSubstr("secret")));  // cookie stays out

  settings::UserInfo user = testUser();
  user.USER_NM = bad;
  auto body2 = BuildSSVCarePlanListBody(testSession("S"), "", user, LocalDate{2025, 1, 31});
  ASSERT_FALSE(body2.has_value());
  EXPECT_THAT(body2.error().text(), HasSubstr("USER_NM"));

  // The flag argument is checked too; only the failure is asserted here, not the error wording.
  auto body3 = BuildSSVCarePlanListBody(testSession("S"), "Y" + GetParam().separator, testUser(),
                                        LocalDate{2025, 1, 31});
  EXPECT_FALSE(body3.has_value());
}
// The lambda names each instance after its case, for example
// `Separators/BuildSSVRefuses.ValueWithSeparator/RS`.
INSTANTIATE_TEST_SUITE_P(Separators, BuildSSVRefuses,
                         ::testing::Values(RefusalCase{"RS", "\x1e"}, RefusalCase{"US", "\x1f"},
                                           RefusalCase{"ETX", "\x03"}),
                         [](const auto& info) { return info.param.name; });

// ---- reading ----------------------------------------------------------------

const std::string kHead = "SSV:utf-8" + RS + "ErrorCode:int=0" + RS + "ErrorMsg:string=" + RS +
                          "Dataset:ds_pofPlnppList" + RS;
// `kCols` is the column record of `ds_pofPlnppList`; the part after the colon is a type that
// reading ignores. `kHead` ahead of it carries `ErrorCode` 0 and an empty `ErrorMsg`, as a
// successful answer would.
const std::string kCols =
    join({"_RowType_", "POF_PLNPP_MGMT_NO:STRING(256)", "LTCP_CLSFC_NM:STRING(256)",
          "LTC_MGMT_NO:STRING(256)", "CONN_YN:STRING(1)", "ADPT_FR_DT:STRING(8)",
          "ADPT_TO_DT:STRING(8)", "WRT_DT:STRING(8)"}) +
    RS;

// Wraps the parse result in a record with one list field named "data". `writeRecord` then prints
// an absent result as null and a present one as an array of plans.
struct Doc {
  std::optional<std::vector<CarePlan>> data;
  static constexpr auto fields = std::tuple{List<Doc, CarePlan>{"data", &Doc::data}};
};

std::string toJson(const std::optional<std::vector<CarePlan>>& plans) {
  std::string out;
  JsonWriter w(out);
  writeRecord(w, Doc{plans});
  return out;
}

// The second row is of type U and is still read. The JSON keys show the column mapping:
// `POF_PLNPP_MGMT_NO`→plan_id, `LTCP_CLSFC_NM`→plan_name, `CONN_YN`→is_active, and the
// `ADPT_FR_DT`, `ADPT_TO_DT` and `WRT_DT` dates.
TEST(ParseCarePlanListSSV, ReadsRows) {
  const std::string text =
      kHead + kCols +
      join({"N", "P001", "방문요양", "L1", "Y", "20250101", "20251231", "20250131"}) + RS +
      join({"U", "P002", "방문목욕", "L2", NUL, "2025010", "202512311", "2025-01-31"}) + RS + RS;
  auto plans = ParseCarePlanListSSV(text);
  ASSERT_TRUE(plans.has_value());
  // Only an eight-digit date is reformatted: 20250101 becomes 2025-01-01. Seven or nine digits
  // pass through unchanged, an already dashed 2025-01-31 is kept, and a null `CONN_YN` prints as
  // an empty string.
  EXPECT_EQ(toJson(plans),
            "{\n"
            "  \"data\": [\n"
            "    {\n"
            "      \"plan_id\": \"P001\",\n"
            "      \"plan_name\": \"방문요양\",\n"
            "      \"ltc_mgmt_no\": \"L1\",\n"
            "      \"is_active\": \"Y\",\n"
            "      \"plan_from_date\": \"2025-01-01\",\n"
            "      \"plan_to_date\": \"2025-12-31\",\n"
            "      \"created_at\": \"2025-01-31\"\n"
            "    },\n"
            "    {\n"
            "      \"plan_id\": \"P002\",\n"
            "      \"plan_name\": \"방문목욕\",\n"
            "      \"ltc_mgmt_no\": \"L2\",\n"
            "      \"is_active\": \"\",\n"
            "      \"plan_from_date\": \"2025010\",\n"
            "      \"plan_to_date\": \"202512311\",\n"
            "      \"created_at\": \"2025-01-31\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

// The first row is missing `LTC_MGMT_NO` and the rest, which read as empty. The row whose plan
// number is null is dropped, so three plans remain from four rows. The D row is still read.
TEST(ParseCarePlanListSSV, ShortRowsNullPlanAndRowTypes) {
  const std::string text = kHead + kCols + join({"N", "P1", "방문요양"}) +
                           RS +                                     // shorter than the columns
                           join({"N", NUL, "건너뜀", "L9"}) + RS +  // null plan number: skipped
                           join({"I", "P3", "이름"}) + RS +         // "I" stays the first value
                           join({"D", "P4"}) + RS + RS;
  auto plans = ParseCarePlanListSSV(text);
  ASSERT_TRUE(plans.has_value());
  ASSERT_EQ(plans->size(), 3u);
  EXPECT_EQ((*plans)[0].PlanID, "P1");
  EXPECT_EQ((*plans)[0].PlanName, "방문요양");
  EXPECT_EQ((*plans)[0].LtcMgmtNo, "");
  EXPECT_EQ((*plans)[1].PlanID, "I");
  EXPECT_EQ((*plans)[1].PlanName, "P3");
  EXPECT_EQ((*plans)[1].LtcMgmtNo, "이름");
  EXPECT_EQ((*plans)[2].PlanID, "P4");
}

// A column declared without a type suffix still counts by name. When `POF_PLNPP_MGMT_NO` is
// declared twice, the fourth field, the later declaration, supplies `PlanID`.
TEST(ParseCarePlanListSSV, LaterDeclarationOfANameWins) {
  const std::string text =
      kHead +
      join({"_RowType_", "POF_PLNPP_MGMT_NO", "X:STRING(1)", "POF_PLNPP_MGMT_NO:STRING(9)"}) + RS +
      join({"N", "old", "x", "new"}) + RS;
  auto plans = ParseCarePlanListSSV(text);
  ASSERT_TRUE(plans.has_value());
  EXPECT_EQ((*plans)[0].PlanID, "new");
}

struct AbsentCase {
  std::string name;
  std::string text;
};
class ParseCarePlanListAbsent : public ::testing::TestWithParam<AbsentCase> {};
// Every case yields an empty optional, printed as `"data": null` rather than an empty array.
TEST_P(ParseCarePlanListAbsent, GivesNull) {
  auto plans = ParseCarePlanListSSV(GetParam().text);
  EXPECT_FALSE(plans.has_value());
  EXPECT_EQ(toJson(plans), "{\n  \"data\": null\n}");
}
// no_block has no dataset record, and two_records has a column record with no row after it.
// columns_no_rows ends right after the columns. rows_without_plan shows that a list with no usable
// plan is reported as null, not as an empty list. In later_dataset_record_skipped, the next
// dataset's name record is not read as a row.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseCarePlanListAbsent,
    ::testing::Values(
        AbsentCase{"no_block", "SSV:utf-8" + RS + "ErrorCode:int=-1" + RS}, AbsentCase{"empty", ""},
        AbsentCase{"two_records", "Dataset:ds_pofPlnppList" + RS + "_RowType_" + US + "A"},
        AbsentCase{"columns_no_rows", kHead + kCols + RS},
        AbsentCase{"rows_without_plan", kHead + kCols + join({"N", "", "이름"}) + RS + RS},
        AbsentCase{"later_dataset_record_skipped", kHead + kCols + RS + "Dataset:ds_next" + RS}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane::npbs
