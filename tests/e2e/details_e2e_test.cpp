// Whole runs of the modes that read beneficiary details, schedules,
// attendance, contract history and tags, against the simulator's institution
// of twelve: every section, and what a refusal in the middle of them does.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/corvane_fixture.h"

namespace corvane::e2e {
namespace {

constexpr const char* kDetail = "/npbs/s/a/201/selectEdaFrToDt.do";
constexpr const char* kSchedules = "/npbs/i/a/108/selectVisDyprList.do";
constexpr const char* kRfidTags = "/npbs/f/c/529/selectTagBcnList.do";

// Every fourth synthetic person has no identifier on the target list.
constexpr long kWithIdentifier = kBeneficiaries - kBeneficiaries / 4;

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct ModeCase {
  const char* mode;
  long beneficiaries, contracts, details, schedules, attendance, history, tags;
  long requests;  // data requests the run makes
};

TEST_F(CorvaneE2eTest, DetailScheduleAttendanceAndFullModesFillTheirSections) {
  const long n = kBeneficiaries;
  // Two visits per person are scheduled.
  const ModeCase cases[] = {
      {"beneficiary-detail", -1, -1, n, -1, -1, -1, -1, 1 + n},
      {"schedule", -1, -1, -1, 2 * n, -1, -1, -1, 1},
      {"attendance", -1, -1, -1, -1, n, -1, -1, 1},
      {"full", n, n, n, 2 * n, n, n, n, 1 + 1 + (1 + n) + 1 + 1 + 1 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    sim_->reset();
    Run r;
    r.mode = c.mode;
    RunResult res = corvane(r);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_TRUE(res.out.starts_with("{\n  \"success\": true,\n")) << res.out;
    EXPECT_EQ(totalCount(res.out, "beneficiaries"), c.beneficiaries);
    EXPECT_EQ(totalCount(res.out, "contracts"), c.contracts);
    EXPECT_EQ(totalCount(res.out, "beneficiary_details"), c.details);
    EXPECT_EQ(totalCount(res.out, "schedules"), c.schedules);
    EXPECT_EQ(totalCount(res.out, "attendance"), c.attendance);
    EXPECT_EQ(totalCount(res.out, "contract_history"), c.history);
    EXPECT_EQ(totalCount(res.out, "rfid_tags"), c.tags);
    EXPECT_EQ(sim_->counter("refusals"), 0) << sim_->statText("last_refusal");
    EXPECT_EQ(sim_->counter("data_requests"), c.requests);
    if (c.details > 0) {
      EXPECT_EQ(static_cast<long>(occurrences(res.out, "\"identifier_no\": ")), kWithIdentifier);
      EXPECT_NE(res.err.find("  ✅ 수급자 상세 12/12명 수집 완료"), std::string::npos);
    }
    if (c.attendance > 0) {
      EXPECT_NE(res.out.find("\"summary\": {\n      \"total_contracts\": 12,\n"
                             "      \"total_transmit\": 8,\n      \"auto_percent\": \"66.7\"\n"),
                std::string::npos)
          << res.out;
    }
  }
}

// A portal that starts refusing in the middle of the N+1 fails the run: a
// success with a list lacking the rest would mislead the caller.
TEST_F(CorvaneE2eTest, RateLimitInTheMiddleOfTheDetailsFailsTheRun) {
  sim_->setFaults(std::string("only=") + kDetail + "&from=3&rate-limit=code");
  Run r;
  r.mode = "full";
  RunResult res = corvane(r);
  expectFailure(res, "CRAWL_BENEFICIARY_DETAILS_FAILED",
                "수급자 상세 조회 실패: stopped during N+1 at 3/12 (2 collected): "
                "rate limiting detected: 30초-1분 대기 후 다시 시도해주세요");
  // Nothing gathered before the failure is written, and no request followed it.
  EXPECT_EQ(res.out.find("\"beneficiaries\""), std::string::npos) << res.out;
  EXPECT_EQ(sim_->counter("data_requests"), 1 + 1 + 1 + 3);
}

TEST_F(CorvaneE2eTest, FailingTagRegisterLeavesOnlyItsSectionOutOfFull) {
  sim_->setFaults(std::string("only=") + kRfidTags + "&business-error=1");
  Run r;
  r.mode = "full";
  RunResult res = corvane(r);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_TRUE(res.out.starts_with("{\n  \"success\": true,\n")) << res.out;
  EXPECT_EQ(totalCount(res.out, "rfid_tags"), -1);
  EXPECT_EQ(totalCount(res.out, "contract_history"), kBeneficiaries);
  EXPECT_EQ(totalCount(res.out, "beneficiary_details"), kBeneficiaries);
  EXPECT_NE(
      res.err.find(
          "⚠️ RFID 태그 조회 실패 (계속 진행): NPBS 비즈니스 에러 (code=-1): "
          "<기관> 권한 없음\n"),
      std::string::npos)
      << res.err;
}

TEST_F(CorvaneE2eTest, BusinessErrorOnSchedulesFailsFullWithThePortalsMessage) {
  sim_->setFaults(std::string("only=") + kSchedules + "&business-error=1");
  Run r;
  r.mode = "full";
  RunResult res = corvane(r);
  expectFailure(res, "NPBS_BUSINESS_ERROR", "");
  EXPECT_EQ(errorOf(res.out), "\\u003c기관\\u003e 권한 없음") << res.out;
  EXPECT_EQ(res.out.find("\"beneficiary_details\""), std::string::npos) << res.out;
}

}  // namespace
}  // namespace corvane::e2e
