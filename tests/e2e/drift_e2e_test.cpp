// The alarm for a changed portal screen, in whole runs: every endpoint's
// simulator answer read through its records without a warning, and what a
// dropped column does to a run, with and without -strict.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/corvane_fixture.h"

namespace corvane::e2e {
namespace {

constexpr const char* kAlarm = "⚠️ 포털 응답 형식 변경 의심: ";
constexpr const char* kDetail = "/npbs/s/a/201/selectEdaFrToDt.do";
constexpr const char* kRfidTags = "/npbs/f/c/529/selectTagBcnList.do";
// Person 1 of the synthetic institution and the number of their plan.
constexpr const char* kPerson = "L1000104729";
constexpr const char* kPlan = "P20240010017";
// A small institution: the billing sweep of the walk pauses per person.
constexpr int kPeople = 2;

// The installation values the care-plan list's user-info row carries.
const std::map<std::string, std::string> kSsvSettings = {
    {"CORVANE_BRCH_CD", "1234"},       {"CORVANE_CRTF_SERIAL", "0a1b2c3d"},
    {"CORVANE_SERVER_NAME", "npbs02"}, {"CORVANE_USER_NM", "행복재가센터"},
    {"CORVANE_USER_ID", "user01"},     {"CORVANE_BRCH_NM", "서울강남지사"},
    {"CORVANE_USER_IP", "10.0.0.7"}};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The simulator's own start-up switches on top of the suite's institutions.
std::unique_ptr<Simulator> startSimulator(const std::vector<std::string>& more) {
  const std::string npki = testdataPath("npki");
  std::vector<std::string> args = {"--server-key",
                                   npki + "/server/portal-key.pem",
                                   "--server-cert",
                                   npki + "/server/portal.der",
                                   "--ca",
                                   npki + "/ca.der",
                                   "--institution",
                                   npki + "/pbes2:" + kUserPbes2,
                                   "--beneficiaries",
                                   std::to_string(kPeople)};
  args.insert(args.end(), more.begin(), more.end());
  return Simulator::start(args);
}

class DriftE2eTest : public CorvaneE2eTest {
 protected:
  static void SetUpTestSuite() { sim_ = startSimulator({}).release(); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  static RunResult mode(const std::string& name, std::vector<std::string> args = {}) {
    Run r;
    r.mode = name;
    r.extraArgs = std::move(args);
    r.env = kSsvSettings;
    return corvane(r);
  }
};

// The paths the simulator serves, and those asked for since its last reset.
std::set<std::string> servedPaths(const Simulator& sim) {
  auto res = sim.client()->Get("/__sim/endpoints");
  EXPECT_TRUE(res && res->status == 200);
  std::set<std::string> paths;
  std::istringstream in(res ? res->body : "");
  for (std::string line; std::getline(in, line);) paths.insert(line);
  return paths;
}
std::set<std::string> askedPaths(const Simulator& sim) {
  std::set<std::string> paths;
  const std::string stats = sim.stats();
  const std::string key = "\"path\": \"";
  for (auto at = stats.find(key); at != std::string::npos; at = stats.find(key, at)) {
    at += key.size();
    paths.insert(stats.substr(at, stats.find('"', at) - at));
  }
  return paths;
}

// Every endpoint of the simulator answers with the columns its records read:
// a column id misspelt in a record, or a column the simulator forgot, warns
// here. Each run is one mode; together they reach every endpoint.
TEST_F(DriftE2eTest, EveryEndpointAnswersTheColumnsItsRecordsRead) {
  const std::vector<std::vector<std::string>> runs = {
      {"all"},
      {"full"},
      {"billing"},
      {"rfid-unapproved"},
      {"staff-work"},
      {"tag-apply-status"},
      {"rfid-recipient-list"},
      {"rfid-recipient-detail", "-recipient-id", kPerson},
      {"care-plan-consent"},
      {"usage-plan", "-ltc-mgmt-no", kPerson},
      {"care-plan-list"},
      {"care-plan-basic", "-ltc-mgmt-no", kPerson},
      {"care-plan-detail", "-plan-id", kPlan},
      {"limit-check"},
      {"payment-cost", "-from", "202501", "-to", "202503"},
      {"treatimp-pay", "-from", "201701", "-to", "201712"},
      {"treatimp-exm", "-from", "202401", "-to", "202403"},
      {"revenue"},
      {"account"},
      {"debt"},
      {"refund"},
      {"evaluation-self", "-year", "2024"},
      {"evaluation-self", "-year", "2024", "-detail"},
      {"evaluation-result", "-year", "2024"},
      {"evaluation-bonus", "-year", "2024"},
      {"evaluation-schedule", "-year", "2024"},
  };
  std::set<std::string> asked;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.front() + (run.size() > 1 ? " " + run.back() : ""));
    sim_->reset();
    RunResult res = mode(run.front(), {run.begin() + 1, run.end()});
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_EQ(res.err.find("포털 응답 형식 변경"), std::string::npos) << res.err;
    EXPECT_EQ(sim_->counter("refusals"), 0) << sim_->statText("last_refusal");
    const std::set<std::string> now = askedPaths(*sim_);
    asked.insert(now.begin(), now.end());
  }
  for (const std::string& path : servedPaths(*sim_)) {
    EXPECT_TRUE(asked.contains(path)) << path << " is reached by no run of the walk";
  }
}

// The roster without BDAY: the run warns once and writes what it read; with
// -strict the hard fetch fails the run with the mode's code.
TEST_F(DriftE2eTest, DroppedColumnWarnsAndStrictFailsTheHardFetch) {
  const std::string want_alarm = std::string(kAlarm) + "CncrAllList 응답에 컬럼 없음: BDAY\n";
  sim_->setFaults("drop-column=BDAY");
  RunResult res = mode("beneficiaries");
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(totalCount(res.out, "beneficiaries"), kPeople) << res.out;
  EXPECT_EQ(occurrences(res.out, "\"birth_date\": \"\""), static_cast<std::size_t>(kPeople));
  EXPECT_EQ(occurrences(res.err, kAlarm), 1u) << res.err;
  EXPECT_NE(res.err.find(want_alarm), std::string::npos) << res.err;

  res = mode("beneficiaries", {"-strict"});
  expectFailure(res, "CRAWL_BENEFICIARIES_FAILED",
                "수급자 조회 실패: 포털 응답 형식 변경: CncrAllList 응답에 컬럼 없음: BDAY");
  EXPECT_TRUE(errorOf(res.out).ends_with("CncrAllList 응답에 컬럼 없음: BDAY")) << res.out;
  EXPECT_NE(res.err.find(want_alarm), std::string::npos) << res.err;

  // Nothing dropped: -strict changes nothing.
  sim_->reset();
  RunResult plain = mode("beneficiaries");
  RunResult strict = mode("beneficiaries", {"-strict"});
  EXPECT_EQ(strict.status, 0) << strict.err;
  EXPECT_EQ(occurrences(strict.out, "\"birth_date\": \"19"), static_cast<std::size_t>(kPeople))
      << strict.out;
  EXPECT_EQ(strict.err.find(kAlarm), std::string::npos) << strict.err;
  // the documents differ only in their time stamps
  EXPECT_EQ(plain.out.size(), strict.out.size());
}

// A soft fetch that fails under -strict leaves its section out with its usual
// warning; the run goes on and succeeds.
TEST_F(DriftE2eTest, StrictLeavesASoftSectionOut) {
  sim_->setFaults(std::string("drop-column=TAG_STICK_PST&only=") + kRfidTags);
  RunResult res = mode("full", {"-strict"});
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(totalCount(res.out, "rfid_tags"), -1) << res.out;
  EXPECT_EQ(totalCount(res.out, "contract_history"), kPeople) << res.out;
  EXPECT_NE(
      res.err.find("⚠️ RFID 태그 조회 실패 (계속 진행): 포털 응답 형식 변경: "
                   "TagBcnList "
                   "응답에 컬럼 없음: TAG_STICK_PST\n"),
      std::string::npos)
      << res.err;
  EXPECT_EQ(occurrences(res.err, kAlarm), 1u) << res.err;
}

// Every detail of the N+1 lacks the column; the run says so once.
TEST_F(DriftE2eTest, NPlusOneWarnsOnce) {
  sim_->setFaults(std::string("drop-column=SEX,POST_NO&only=") + kDetail);
  RunResult res = mode("beneficiary-detail");
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(totalCount(res.out, "beneficiary_details"), kPeople) << res.out;
  EXPECT_EQ(sim_->counter("data_requests"), 1 + kPeople);
  EXPECT_EQ(occurrences(res.err, kAlarm), 1u) << res.err;
  EXPECT_NE(res.err.find(std::string(kAlarm) + "EdaFrToDt 응답에 컬럼 없음: SEX, POST_NO\n"),
            std::string::npos)
      << res.err;

  res = mode("beneficiary-detail", {"-strict"});
  expectFailure(res, "CRAWL_BENEFICIARY_DETAILS_FAILED",
                "수급자 상세 조회 실패: 포털 응답 형식 변경: EdaFrToDt 응답에 컬럼 없음: SEX, "
                "POST_NO");
}

// Every later answer of a changed screen lacks the same column: with -strict
// the billing sweep stops at the first, as it does when the portal refuses.
TEST_F(DriftE2eTest, StrictStopsTheBillingSweep) {
  sim_->setFaults("drop-column=LIMIT_AMT&only=/npbs/i/a/103/selectPaymtUtilList.do");
  RunResult res = mode("billing", {"-strict"});
  expectFailure(res, "CRAWL_BILLING_FAILED",
                "청구 상세 수집 중단: 수급자 0/2명 처리 후: 포털 응답 형식 변경: PaymtUtil 응답에 "
                "컬럼 없음: LIMIT_AMT");
  EXPECT_EQ(occurrences(res.err, kAlarm), 1u) << res.err;
}

// The simulator's start-up switch: as the fault endpoint's.
TEST(DriftSimulatorSwitch, DropColumnAtStartUp) {
  std::unique_ptr<Simulator> sim = startSimulator({"--drop-column", "BDAY"});
  ASSERT_NE(sim, nullptr);
  std::map<std::string, std::string> env = {
      {"CORVANE_PORTAL_URL", sim->baseUrl()},
      {"CORVANE_PORTAL_CERT", testdataPath("npki/server/portal.der")},
      {"SSL_CERT_FILE", sim->caPath()}};
  const std::vector<std::string> args = {"-cert-dir", testdataPath("npki/pbes2"),
                                         "-password", kPassword,
                                         "-user-no",  kUserPbes2,
                                         "-mode",     "beneficiaries"};
  RunResult res = run(binaryPath("src/corvane"), args, env);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_NE(res.err.find(std::string(kAlarm) + "CncrAllList 응답에 컬럼 없음: BDAY"),
            std::string::npos)
      << res.err;
  std::vector<std::string> strict = args;
  strict.push_back("-strict");
  res = run(binaryPath("src/corvane"), strict, env);
  EXPECT_EQ(res.status, 1) << res.err;
  EXPECT_EQ(errorCodeOf(res.out), "CRAWL_BENEFICIARIES_FAILED") << res.out;
}

}  // namespace
}  // namespace corvane::e2e
