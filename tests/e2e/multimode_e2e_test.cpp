// Several modes in one run against the simulator: one login, the union of the
// single modes' sections, each fetch sent once, and the refusals and failures
// of a list. A small institution keeps the runs with the beneficiary details
// and the billing sweep short.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/corvane_fixture.h"

namespace corvane::e2e {
namespace {

constexpr int kPeople = 2;
// Endpoint paths that the fault tests name after only=, so that one endpoint fails while every
// other endpoint still answers normally.
constexpr const char* kTargetList = "/npbs/s/a/201/selectEntOutTgtList.do";
constexpr const char* kSchedules = "/npbs/i/a/108/selectVisDyprList.do";
constexpr const char* kRfidTags = "/npbs/f/c/529/selectTagBcnList.do";

// The document's keys in their fixed order.
const std::vector<std::string> kDocumentOrder = {
    "success",
    "error",
    "errorCode",
    "beneficiaries",
    "contracts",
    "beneficiary_details",
    "schedules",
    "attendance",
    "contract_history",
    "rfid_tags",
    "billing_contracts",
    "payment_utilizations",
    "fee_items",
    "claim_summaries",
    "claim_details",
    "daily_services",
    "rfid_unapproved",
    "staff_work",
    "care_plan_consent",
    "tag_apply_status",
    "usage_plan",
    "rfid_recipient_list",
    "rfid_recipient_detail",
    "care_plan_list",
    "care_plan_basic",
    "care_plan_detail",
    "limit_exceeded",
    "payment_cost",
    "treatimp_pay",
    "treatimp_exm",
    "revenue",
    "account",
    "debt",
    "refund",
    "eval_self_list",
    "eval_self_detail",
    "eval_result_list",
    "eval_grade_detail",
    "eval_bonus_notice",
    "eval_bonus_pay",
    "eval_schedule_regular",
    "eval_schedule_anytime",
};

// A document's top-level members as written, each without its separating
// comma, the stamps of the sections blanked: runs a second apart must compare
// equal.
using Members = std::vector<std::pair<std::string, std::string>>;

// Splits a pretty-printed document into its top-level members after blanking every extracted_at
// value. For example "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": 2\n  }\n}\n" gives ("a", "  \"a\":
// 1") and ("b", "  \"b\": {\n    \"c\": 2\n  }"). Each member keeps its two-space indent and its
// inner lines and drops its trailing comma. A document without such a line, such as "{}", gives an
// empty list.
Members membersOf(const std::string& doc) {
  const std::string text =
      std::regex_replace(doc, std::regex("\"extracted_at\": \"[^\"]*\""), "\"extracted_at\": \"\"");
  Members out;
  // A member starts only where a line opens with exactly two spaces and a quote. Nested lines have
  // a third space in that place, so they never split a member.
  std::size_t at = text.find("\n  \"");
  while (at != std::string::npos) {
    // The key starts at at+4, past the newline, the two spaces and the opening quote, and ends at
    // the next quote.
    const std::size_t key_end = text.find('"', at + 4);
    std::size_t next = text.find("\n  \"", at + 1);
    // The last member has no successor, so it ends at the line holding the closing brace.
    std::size_t end = next == std::string::npos ? text.rfind("\n}") : next;
    std::string member = text.substr(at + 1, end - at - 1);
    if (member.ends_with(',')) member.pop_back();
    out.emplace_back(text.substr(at + 4, key_end - at - 4), std::move(member));
    at = next;
  }
  return out;
}

// Reverses membersOf. For any document laid out as membersOf expects, documentOf(membersOf(doc))
// returns doc with its stamps blanked. An empty list yields "{\n}\n".
std::string documentOf(const Members& members) {
  std::string doc = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    doc += (i == 0 ? "\n" : ",\n") + members[i].second;
  }
  return doc + "\n}\n";
}

// The requests of one run, by path.
using Requests = std::map<std::string, long>;

// Counts each "path" entry in the simulator's stats text, so a path fetched twice maps to 2. Paths
// that never appear are absent, not zero.
Requests requestsOf(const std::string& stats) {
  static const std::regex entry("\"path\": \"([^\"]+)\"");
  Requests out;
  for (std::sregex_iterator it(stats.begin(), stats.end(), entry), end; it != end; ++it) {
    ++out[(*it)[1]];
  }
  return out;
}

class MultiModeE2eTest : public CorvaneE2eTest {
 protected:
  // One simulator serves the whole suite. It uses the institution credential under testdata and
  // kPeople beneficiaries. release() hands it to the static pointer.
  static void SetUpTestSuite() {
    const std::string npki = testdataPath("npki");
    sim_ = Simulator::start({"--server-key", npki + "/server/portal-key.pem", "--server-cert",
                             npki + "/server/portal.der", "--ca", npki + "/ca.der", "--institution",
                             npki + "/pbes2:" + kUserPbes2, "--beneficiaries",
                             std::to_string(kPeople)})
               .release();
  }

  struct Single {
    RunResult result;
    Requests requests;
  };

  // A run of `mode` with a fresh simulator count, with the requests it made.
  Single runCounted(const std::string& mode, std::vector<std::string> extra = {}) {
    // Resetting first makes the counters and stats this run's alone. Without it, requestsOf would
    // also count earlier runs.
    sim_->reset();
    Run r;
    r.mode = mode;
    r.extraArgs = std::move(extra);
    Single s{corvane(r), requestsOf(sim_->stats())};
    return s;
  }

  // Single runs are the same every time: each mode is run alone once.
  const Single& single(const std::string& mode) {
    // A function-local static: the cache outlives each test, so a mode run in one test is reused,
    // not rerun, in later ones.
    static std::map<std::string, Single> runs;
    auto it = runs.find(mode);
    if (it == runs.end()) it = runs.emplace(mode, runCounted(mode)).first;
    return it->second;
  }

  // A refused list must exit 1 with exactly the INVALID_ARGS document, send no request at all, and
  // print no login step to stderr.
  static void expectNoRequest(const RunResult& res, const std::string& error) {
    EXPECT_EQ(res.status, 1) << res.err;
    EXPECT_EQ(res.out, "{\n  \"success\": false,\n  \"error\": \"" + error +
                           "\",\n  \"errorCode\": \"INVALID_ARGS\"\n}\n");
    EXPECT_EQ(sim_->counter("requests"), 0) << sim_->stats();
    EXPECT_EQ(res.err.find("로그인"), std::string::npos) << res.err;
  }
};

TEST_F(MultiModeE2eTest, ListWritesTheUnionOfItsModesAndSendsEachFetchOnce) {
  struct Case {
    std::vector<std::string> modes;
    // Modes whose requests the list sends only once although two listed
    // modes run them.
    std::vector<std::string> sharedAs;
  };
  const Case cases[] = {
      {{"beneficiaries", "limit-check", "staff-work"}, {}},
      {{"contracts", "beneficiaries"}, {}},
      {{"schedule", "account", "attendance"}, {}},
      {{"all", "full"}, {"all"}},
      {{"full", "billing"}, {"beneficiary-detail"}},
      {{"beneficiary-detail", "beneficiaries", "full"}, {"beneficiary-detail", "beneficiaries"}},
  };
  // The login's pages are in every run; the comparison is of the fetches.
  const Requests login = single("auth-only").requests;
  // Takes a copy and strips every path the auth-only run requested. What remains is the data
  // fetches of a run.
  auto fetches = [&](Requests r) {
    for (const auto& [path, n] : login) r.erase(path);
    return r;
  };

  for (const auto& c : cases) {
    std::string list;
    for (const auto& m : c.modes) list += (list.empty() ? "" : ",") + m;
    SCOPED_TRACE(list);

    std::map<std::string, std::string> sections;
    Requests expected;
    for (const auto& mode : c.modes) {
      const Single& s = single(mode);
      ASSERT_EQ(s.result.status, 0) << mode << "\n" << s.result.err;
      for (auto& [key, member] : membersOf(s.result.out)) {
        // The first mode to bring a key supplies the section. A later mode with the same key is
        // only compared against it.
        auto [at, added] = sections.emplace(key, member);
        // a section of two modes is the same fetch's
        EXPECT_EQ(at->second, member) << key;
      }
      for (const auto& [path, n] : fetches(s.requests)) expected[path] += n;
    }
    // A shared mode's fetches were counted once for each listed mode that runs them, so they are
    // subtracted once. For example, with {"all","full"} sharing "all", the expected count is all +
    // full - all, which equals full's fetches.
    for (const auto& mode : c.sharedAs) {
      for (const auto& [path, n] : fetches(single(mode).requests)) expected[path] -= n;
    }
    Members union_members(sections.begin(), sections.end());
    // Orders the union by each key's index in kDocumentOrder. A key missing from that list gets
    // the list's size as its index and sorts last.
    std::ranges::sort(union_members, {}, [](const auto& m) {
      return std::ranges::find(kDocumentOrder, m.first) - kDocumentOrder.begin();
    });

    Single both = runCounted(list);
    ASSERT_EQ(both.result.status, 0) << both.result.err;
    EXPECT_EQ(membersOf(both.result.out), union_members);
    // Rebuilding the output from its members must reproduce it byte for byte. This proves
    // membersOf lost nothing and the layout is the one it parses.
    EXPECT_EQ(documentOf(membersOf(both.result.out)),
              std::regex_replace(both.result.out, std::regex("\"extracted_at\": \"[^\"]*\""),
                                 "\"extracted_at\": \"\""));
    EXPECT_EQ(fetches(both.requests), expected);
    // The combined run must log in once and keep one connection, however many modes it lists.
    EXPECT_EQ(sim_->counter("logins_accepted"), 1);
    EXPECT_EQ(sim_->counter("connections"), 1) << sim_->stats();
    // Each listed mode announces itself on stderr as " [i/n] mode", numbered from 1 in list order.
    for (std::size_t i = 0; i < c.modes.size(); ++i) {
      const std::string line = fmt::format(" [{}/{}] {}\n", i + 1, c.modes.size(), c.modes[i]);
      EXPECT_NE(both.result.err.find(line), std::string::npos) << line << both.result.err;
    }
  }
}

TEST_F(MultiModeE2eTest, ListOfOneModeIsThatMode) {
  // A list naming one mode twice must behave exactly like that mode alone, in sections and in
  // requests.
  for (const std::string list : {"beneficiaries,beneficiaries", "all,all", "full,full"}) {
    SCOPED_TRACE(list);
    const std::string mode = list.substr(0, list.find(','));
    Single s = runCounted(list);
    ASSERT_EQ(s.result.status, 0) << s.result.err;
    EXPECT_EQ(membersOf(s.result.out), membersOf(single(mode).result.out));
    EXPECT_EQ(s.requests, single(mode).requests);
    // A list reduced to one mode prints no progress line.
    EXPECT_EQ(s.result.err.find(" [1/1] " + mode + "\n"), std::string::npos) << s.result.err;
  }
}

TEST_F(MultiModeE2eTest, RefusedListsSendNothing) {
  // The cases cover a misspelt mode, an empty trailing entry, auth-only combined with another
  // mode, and two modes that write the same section. For the last, the error names the clashing
  // modes in list order and the section key in parentheses.
  const std::pair<const char*, const char*> cases[] = {
      {"beneficiaries,benefciaries", "알 수 없는 실행 모드: benefciaries"},
      {"beneficiaries,", "알 수 없는 실행 모드: "},
      {"auth-only,limit-check", "auth-only 모드는 다른 모드와 함께 실행할 수 없음"},
      {"beneficiaries,billing,claim-summary",
       "함께 실행할 수 없는 모드: billing, claim-summary (claim_summaries)"},
      {"claim-detail,billing", "함께 실행할 수 없는 모드: claim-detail, billing (claim_details)"},
  };
  for (const auto& [list, error] : cases) {
    SCOPED_TRACE(list);
    sim_->reset();
    Run r;
    r.mode = list;
    // arguments complete: only the list is wrong
    r.extraArgs = {"-ltc-mgmt-no", "L1", "-month", "202501", "-receipt-no", "R1"};
    expectNoRequest(corvane(r), error);
  }
}

// Every mode's arguments are checked after the login, before the first
// fetch of any mode.
TEST_F(MultiModeE2eTest, LaterModesMissingArgumentFailsBeforeAnyFetch) {
  Run r;
  r.mode = "beneficiaries,limit-check,claim-summary";
  r.extraArgs = {"-month", "2025-01"};
  RunResult res = corvane(r);
  // The missing argument belongs to the third mode. It must still be caught after the login but
  // before beneficiaries, the first mode, sends anything.
  expectFailure(res, "INVALID_ARGS", "claim-summary mode 필수 인자 누락: --ltc-mgmt-no, --month");
  EXPECT_EQ(sim_->counter("logins_accepted"), 1);
  EXPECT_EQ(sim_->counter("data_requests"), 0) << sim_->stats();
  // No mode started, so not even the first mode's progress line appears.
  EXPECT_EQ(res.err.find(" [1/3] beneficiaries\n"), std::string::npos) << res.err;
}

TEST_F(MultiModeE2eTest, HardFailureOfTheSecondModeDropsTheFirstModesSections) {
  // A single 500 aimed only at the schedule list makes the second mode fail hard.
  sim_->setFaults(std::string("http-500=1&only=") + kSchedules);
  Run r;
  r.mode = "beneficiaries,schedule,attendance";
  RunResult res = corvane(r);
  expectFailure(res, "CRAWL_SCHEDULES_FAILED", "급여일정 조회 실패: ");
  // Only three members are left. The beneficiaries section that the first mode had already fetched
  // is not written.
  EXPECT_EQ(membersOf(res.out).size(), 3u) << res.out;
  Requests sent = requestsOf(sim_->stats());
  EXPECT_EQ(sent[kRoster], 1);
  EXPECT_EQ(sent[kSchedules], 1);
  // Two data requests: the roster and the failing schedule fetch. The third mode never runs, as
  // the next two checks confirm.
  EXPECT_EQ(sim_->counter("data_requests"), 2);
  EXPECT_NE(res.err.find(" [2/3] schedule\n"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find(" [3/3] attendance\n"), std::string::npos) << res.err;
}

// A fetch that two listed modes share fails under the code of the first.
TEST_F(MultiModeE2eTest, SharedFetchFailsUnderTheFirstListedModesCode) {
  const std::pair<const char*, const char*> cases[] = {
      {"beneficiary-detail,billing", "CRAWL_BENEFICIARY_DETAILS_FAILED"},
      {"billing,beneficiary-detail", "CRAWL_BILLING_FAILED"},
      {"beneficiaries,billing,full", "CRAWL_BILLING_FAILED"},
  };
  for (const auto& [list, code] : cases) {
    SCOPED_TRACE(list);
    sim_->reset();
    // The fault is set again each round because reset precedes it. Each list meets one 500 on the
    // target list.
    sim_->setFaults(std::string("http-500=1&only=") + kTargetList);
    Run r;
    r.mode = list;
    expectFailure(corvane(r), code, "");
    // The shared fetch goes out once even though two listed modes need it.
    EXPECT_EQ(requestsOf(sim_->stats())[kTargetList], 1);
  }
}

TEST_F(MultiModeE2eTest, SoftFailureInAListLeavesOnlyItsSectionOut) {
  sim_->setFaults(std::string("http-500=1&only=") + kRfidTags);
  Run r;
  // The RFID tag fetch is the only one to fail. The failure is soft: full still succeeds without
  // the rfid_tags section, and limit-check still runs.
  r.mode = "full,limit-check";
  RunResult res = corvane(r);
  ASSERT_EQ(res.status, 0) << res.err;
  std::vector<std::string> keys;
  for (const auto& [key, member] : membersOf(res.out)) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "beneficiaries", "contracts",
                                            "beneficiary_details", "schedules", "attendance",
                                            "contract_history", "limit_exceeded"}));
  const auto warned = res.err.find(" ⚠️ RFID 태그 조회 실패 (계속 진행): ");
  EXPECT_NE(warned, std::string::npos) << res.err;
  // The warning is printed while full runs, so it comes before the second mode's progress line.
  EXPECT_LT(warned, res.err.find(" [2/2] limit-check\n")) << res.err;
}

}  // namespace
}  // namespace corvane::e2e
