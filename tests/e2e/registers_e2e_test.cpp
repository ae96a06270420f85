// Whole runs of the register and care-plan modes against the simulator, which
// checks every request document, the SSV one of the care-plan list included,
// and answers from the same synthetic institution as the other screens.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/corvane_fixture.h"

namespace corvane::e2e {
namespace {

// The installation values the care-plan list's user-info row carries.
const std::map<std::string, std::string> kSsvSettings = {
    {"CORVANE_BRCH_CD", "1234"},       {"CORVANE_CRTF_SERIAL", "0a1b2c3d"},
    {"CORVANE_SERVER_NAME", "npbs02"}, {"CORVANE_USER_NM", "행복재가센터"},
    {"CORVANE_USER_ID", "user01"},     {"CORVANE_BRCH_NM", "서울강남지사"},
    {"CORVANE_USER_IP", "10.0.0.7"}};

// Person 1 of the synthetic institution and the number of their plan.
constexpr const char* kPerson = "L1000104729";
// Passed as -plan-id to the consent and detail rows and expected back as plan_id from
// care-plan-basic, so all three screens must agree on which plan belongs to kPerson.
constexpr const char* kPlan = "P20240010017";
constexpr const char* kCarePlanList = "/npbs/b/a/410/selectPofPlnppMgmtList.do";

// Adds nothing to CorvaneE2eTest; it is the common base for the two parameterized suites and the
// plain test at the end.
class RegistersE2eTest : public CorvaneE2eTest {};

// One row of the success table: the mode and its arguments, the section expected as the document's
// first key, and what that section must show.
struct ModeCase {
  const char* name;
  const char* mode;
  std::vector<std::string> args;
  const char* section;
  long count;              // the section's total_count
  bool dataNull = false;   // the single-record sections when nothing was found
  // Left empty, the check below always passes, because find("") returns 0 on any output.
  const char* shows = "";  // a text the section must hold
};
// Lets gtest print a failing row as its name rather than as raw bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes the simulator and runner from the fixture and the row from the parameter interface.
class RegisterModes : public RegistersE2eTest, public ::testing::WithParamInterface<ModeCase> {};
TEST_P(RegisterModes, WriteTheirSection) {
  const ModeCase& c = GetParam();
  Run r;
  r.mode = c.mode;
  r.extraArgs = c.args;
  // Every row gets the SSV installation values, including modes that never send the care-plan
  // list.
  r.env = kSsvSettings;
  RunResult res = corvane(r);
  EXPECT_EQ(res.status, 0) << res.err;
  // The section must be the first key after success, and its object must open with data, so a
  // section written later or shaped differently fails here.
  EXPECT_TRUE(res.out.starts_with("{\n  \"success\": true,\n  \"" + std::string(c.section) +
                                  "\": {\n    \"data\": "))
      << res.out;
  // For example, StaffWork expects 4, one caregiver for every three beneficiaries, per its row's
  // comment.
  EXPECT_EQ(totalCount(res.out, c.section), c.count) << res.out;
  // The check searches the whole output, so a row with dataNull false also fails if a null data
  // appears in any other part of the document.
  EXPECT_EQ(res.out.find("\"data\": null") != std::string::npos, c.dataNull) << res.out;
  EXPECT_NE(res.out.find(c.shows), std::string::npos) << res.out;
  // Each mode must make exactly one data request; a retry or an extra fetch shows up as a count
  // above 1.
  EXPECT_EQ(sim_->counter("data_requests"), 1);
  // The simulator checks every request document; on failure the last refusal's text is printed to
  // say why.
  EXPECT_EQ(sim_->counter("refusals"), 0) << sim_->statText("last_refusal");
}
// Test names come from each row's name, so every name must be unique and contain only letters,
// digits or underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Table, RegisterModes,
    ::testing::Values(
        // one a third of the beneficiaries, stamped with the month sent
        ModeCase{"RfidUnapproved",
                 "rfid-unapproved",
                 {"-month", "2025-03"},
                 "rfid_unapproved",
                 4,
                 false,
                 "\"service_month\": \"202503\""},
        // one caregiver for every three beneficiaries
        ModeCase{"StaffWork", "staff-work", {}, "staff_work", 4},
        ModeCase{"TagApplyStatus",
                 "tag-apply-status",
                 {},
                 "tag_apply_status",
                 kBeneficiaries,
                 false,
                 "\"apply_status\": \"신청중\""},
        ModeCase{"RfidRecipientList",
                 "rfid-recipient-list",
                 {"-month", "202503", "-status", "01"},
                 "rfid_recipient_list",
                 kBeneficiaries,
                 false,
                 "\"hp_no\": \"010-3000-0100\""},
        ModeCase{"RfidRecipientDetail",
                 "rfid-recipient-detail",
                 {"-recipient-id", kPerson},
                 "rfid_recipient_detail",
                 1,
                 false,
                 "\"oah_pc_no\": \"PC00010001\""},
        ModeCase{"RfidRecipientDetailNotFound",
                 "rfid-recipient-detail",
                 {"-recipient-id", "L0000000000"},
                 "rfid_recipient_detail",
                 0,
                 true},
        ModeCase{
            "CarePlanConsentAll", "care-plan-consent", {}, "care_plan_consent", kBeneficiaries},
        ModeCase{"CarePlanConsentOfOnePlan",
                 "care-plan-consent",
                 {"-plan-id", kPlan},
                 "care_plan_consent",
                 1,
                 false,
                 "\"pof_plnpp_mgmt_no\": \"P20240010017\""},
        ModeCase{"UsagePlan",
                 "usage-plan",
                 {"-ltc-mgmt-no", kPerson},
                 "usage_plan",
                 1,
                 false,
                 "\"ltcp_ctr_no\": \"C202400000037\""},
        ModeCase{"CarePlanList", "care-plan-list", {}, "care_plan_list", kBeneficiaries},
        // every fourth plan is no longer in effect
        ModeCase{"CarePlanListActive", "care-plan-list", {"-active", "true"}, "care_plan_list", 9},
        ModeCase{"CarePlanListInactive",
                 "care-plan-list",
                 {"-active", "N"},
                 "care_plan_list",
                 3,
                 false,
                 "\"is_active\": \"N\""},
        ModeCase{"CarePlanListUnknownFilterIsNoFilter",
                 "care-plan-list",
                 {"-active", "False"},
                 "care_plan_list",
                 kBeneficiaries},
        ModeCase{"CarePlanBasic",
                 "care-plan-basic",
                 {"-ltc-mgmt-no", kPerson},
                 "care_plan_basic",
                 1,
                 false,
                 "\"plan_id\": \"P20240010017\""},
        ModeCase{"CarePlanBasicNotFound",
                 "care-plan-basic",
                 {"-ltc-mgmt-no", "L0000000000"},
                 "care_plan_basic",
                 0,
                 true},
        ModeCase{"CarePlanDetail",
                 "care-plan-detail",
                 {"-plan-id", kPlan},
                 "care_plan_detail",
                 1,
                 false,
                 "\"service_items\": ["},
        ModeCase{"CarePlanDetailNotFound",
                 "care-plan-detail",
                 {"-plan-id", "P0"},
                 "care_plan_detail",
                 0,
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the failure table: how the run is set up, including faults and environment, and what
// failure document it must end with.
struct FailureCase {
  const char* name;
  const char* mode;
  std::vector<std::string> args;
  const char* faults;  // "" for none
  std::map<std::string, std::string> env;
  // The error code the failure document must carry, for example INVALID_ARGS for a missing
  // argument.
  const char* code;
  const char* error;  // a part of the document's error text
  // How many data requests the simulator must count: 1 when the single fetch was made and failed,
  // 0 when the run stopped before fetching.
  long dataRequests;
};
// As for ModeCase, a failing row is printed by its name only.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// Copies all seven SSV values and overrides one; an empty value stays set as an empty string
// rather than being removed, e.g. CORVANE_BRCH_CD becomes "" while the other six keep their
// values.
std::map<std::string, std::string> withSetting(const std::string& name, const std::string& value) {
  std::map<std::string, std::string> env = kSsvSettings;
  env[name] = value;
  return env;
}

class RegisterFailures : public RegistersE2eTest,
                         public ::testing::WithParamInterface<FailureCase> {};
// Applies the row's faults, runs the mode and checks both the failure document and how far the run
// got.
TEST_P(RegisterFailures, WriteTheFailureDocument) {
  const FailureCase& c = GetParam();
  // An empty faults string means no fault is set; every row gives a string, never a null pointer,
  // so dereferencing it is fine.
  if (*c.faults != '\0') sim_->setFaults(c.faults);
  Run r;
  r.mode = c.mode;
  r.extraArgs = c.args;
  // Rows with {} run without the SSV settings; only the care-plan-list rows pass them in.
  r.env = c.env;
  RunResult res = corvane(r);
  // c.error only needs to be a part of the error text, so short fragments such as "rate limiting
  // detected" are enough.
  expectFailure(res, c.code, c.error);
  // Distinguishes a failed fetch (1) from an argument check that stops the run before any fetch
  // (0).
  EXPECT_EQ(sim_->counter("data_requests"), c.dataRequests);
}
// Uses the same naming rule as the success table, so row names must again be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, RegisterFailures,
    ::testing::Values(
        // The portal's refusals of the care-plan list come in SSV.
        FailureCase{"CarePlanListBusinessError",
                    "care-plan-list",
                    {},
                    "business-error=1",
                    kSsvSettings,
                    "NPBS_BUSINESS_ERROR",
                    "\\u003c기관\\u003e 권한 없음",
                    1},
        FailureCase{"CarePlanListRateLimit",
                    "care-plan-list",
                    {},
                    "rate-limit=code",
                    kSsvSettings,
                    "CRAWL_CARE_PLAN_LIST_FAILED",
                    "급여제공계획서 list 조회 실패: rate limiting detected: 30초-1분 대기 후 다시 "
                    "시도해주세요",
                    1},
        FailureCase{"CarePlanListWaitNotice",
                    "care-plan-list",
                    {},
                    "rate-limit=notice",
                    kSsvSettings,
                    "CRAWL_CARE_PLAN_LIST_FAILED",
                    "rate limiting detected",
                    1},
        // The simulator checks the installation values the way the portal would.
        FailureCase{"CarePlanListWithoutBranchCode",
                    "care-plan-list",
                    {},
                    "",
                    withSetting("CORVANE_BRCH_CD", ""),
                    "NPBS_BUSINESS_ERROR",
                    "BRCH_CD is not four digits",
                    1},
        FailureCase{"CarePlanListWithABadAddress",
                    "care-plan-list",
                    {},
                    "",
                    withSetting("CORVANE_USER_IP", "10.0.0"),
                    "NPBS_BUSINESS_ERROR",
                    "USER_IP is not an IPv4 address",
                    1},
        FailureCase{"StaffWorkBusinessError",
                    "staff-work",
                    {},
                    "business-error=1",
                    {},
                    "NPBS_BUSINESS_ERROR",
                    "권한 없음",
                    1},
        FailureCase{"RfidUnapprovedRateLimit",
                    "rfid-unapproved",
                    {},
                    "rate-limit=notice",
                    {},
                    "CRAWL_RFID_UNAPPROVED_FAILED",
                    "RFID 미승인 조회 실패: rate limiting detected",
                    1},
        FailureCase{"RecipientListDroppedAnswer",
                    "rfid-recipient-list",
                    {},
                    "drop=1",
                    {},
                    "CRAWL_RFID_RECIPIENT_LIST_FAILED",
                    "RFID 통보대상 list 조회 실패: ",
                    1},
        // A missing argument is reported after the login, before any fetch.
        FailureCase{"UsagePlanWithoutNumber",
                    "usage-plan",
                    {},
                    "",
                    {},
                    "INVALID_ARGS",
                    "usage-plan mode 필수 인자 누락: --ltc-mgmt-no",
                    0},
        FailureCase{"RecipientDetailWithoutId",
                    "rfid-recipient-detail",
                    {},
                    "",
                    {},
                    "INVALID_ARGS",
                    "rfid-recipient-detail mode 필수 인자 누락: --recipient-id",
                    0},
        FailureCase{"CarePlanBasicWithoutNumber",
                    "care-plan-basic",
                    {},
                    "",
                    {},
                    "INVALID_ARGS",
                    "care-plan-basic mode 필수 인자 누락: --ltc-mgmt-no",
                    0},
        FailureCase{"CarePlanDetailWithoutPlan",
                    "care-plan-detail",
                    {},
                    "",
                    {},
                    "INVALID_ARGS",
                    "care-plan-detail mode 필수 인자 누락: --plan-id",
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

// The tag applications share their path with the tag register: each screen
// gets its own answer.
TEST_F(RegistersE2eTest, TagScreensSharingAPathKeepTheirAnswers) {
  // One Run is reused for both runs; only the mode changes between them.
  Run r;
  r.mode = "tag-apply-status";
  RunResult apply = corvane(r);
  EXPECT_EQ(apply.status, 0) << apply.err;
  // The table row for this mode looks for 신청중 and this one for 부착완료, so the answer holds records
  // with more than one status.
  EXPECT_NE(apply.out.find("\"apply_status\": \"부착완료\""), std::string::npos) << apply.out;
  r.mode = "full";
  // The full run fetches the tag register on the shared path; its count must be kBeneficiaries,
  // which shows the register's answer was not replaced by the applications' answer from the first
  // run.
  RunResult full = corvane(r);
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(totalCount(full.out, "rfid_tags"), kBeneficiaries) << full.out;
  // Both runs together must leave the simulator with no refused request.
  EXPECT_EQ(sim_->counter("refusals"), 0) << sim_->statText("last_refusal");
}

}  // namespace
}  // namespace corvane::e2e
