// Several modes in one run: the list of the mode flag, what it refuses, and the
// operations it runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <utility>

#include "base/log.h"
#include "cli/modes.h"
#include "tests/support/fakes.h"

namespace corvane::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::vector<std::string_view> names(const ModePlan& plan) {
  std::vector<std::string_view> out;
  for (const Mode* m : plan.modes) out.push_back(m->name);
  return out;
}

struct ListCase {
  std::string_view list;
  std::vector<std::string_view> modes;  // empty: refused with `refusal`
  std::string_view refusal;
};

TEST(PlanModes, ListsAndRefusals) {
  const ListCase cases[] = {
      {"beneficiaries", {"beneficiaries"}, ""},
      {"all", {"all"}, ""},
      {"beneficiaries,limit-check,staff-work", {"beneficiaries", "limit-check", "staff-work"}, ""},
      {"staff-work,beneficiaries", {"staff-work", "beneficiaries"}, ""},
      // a repeated name counts once, at its first place
      {"schedule,all,schedule,all", {"schedule", "all"}, ""},
      // one fetch shared: not a conflict
      {"full,billing", {"full", "billing"}, ""},
      {"all,full,beneficiary-detail", {"all", "full", "beneficiary-detail"}, ""},
      {"claim-summary,claim-detail", {"claim-summary", "claim-detail"}, ""},
      // names are compared exactly, element by element
      {"beneficiaries, limit-check", {}, "알 수 없는 실행 모드:  limit-check"},
      {"beneficiaries,", {}, "알 수 없는 실행 모드: "},
      {",beneficiaries", {}, "알 수 없는 실행 모드: "},
      {"", {}, "알 수 없는 실행 모드: "},
      {",", {}, "알 수 없는 실행 모드: "},
      {"all;full", {}, "알 수 없는 실행 모드: all;full"},
      // the first unknown name, before any other refusal
      {"billing,Full,claim-summary,nope", {}, "알 수 없는 실행 모드: Full"},
      {"auth-only,beneficiarie", {}, "알 수 없는 실행 모드: beneficiarie"},
      {"auth-only,beneficiaries", {}, "auth-only 모드는 다른 모드와 함께 실행할 수 없음"},
      {"all,auth-only", {}, "auth-only 모드는 다른 모드와 함께 실행할 수 없음"},
      {"billing,auth-only,claim-summary", {}, "auth-only 모드는 다른 모드와 함께 실행할 수 없음"},
      // the two modes in list order, the section that both fill
      {"billing,claim-summary",
       {},
       "함께 실행할 수 없는 모드: billing, claim-summary (claim_summaries)"},
      {"claim-summary,billing",
       {},
       "함께 실행할 수 없는 모드: claim-summary, billing (claim_summaries)"},
      {"claim-detail,account,billing",
       {},
       "함께 실행할 수 없는 모드: claim-detail, billing (claim_details)"},
      {"account,billing,claim-detail,claim-summary",
       {},
       "함께 실행할 수 없는 모드: billing, claim-detail (claim_details)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    auto plan = planModes(c.list);
    if (c.modes.empty()) {
      ASSERT_FALSE(plan.has_value()) << names(*plan).size();
      EXPECT_EQ(plan.error(), c.refusal);
    } else {
      ASSERT_TRUE(plan.has_value()) << plan.error();
      EXPECT_FALSE(plan->authOnly);
      EXPECT_THAT(names(*plan), ElementsAreArray(c.modes));
    }
  }
}

TEST(PlanModes, AuthOnlyAloneEndsWithTheLogin) {
  for (std::string_view list : {"auth-only", "auth-only,auth-only"}) {
    auto plan = planModes(list);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_TRUE(plan->authOnly);
    EXPECT_THAT(plan->modes, IsEmpty());
  }
}

// Which modes go together follows from what their operations fill. Today
// only billing's sweep meets sections that other modes fetch on their own.
TEST(PlanModes, ConflictsAreThoseOfTheModeTable) {
  std::set<std::pair<std::string_view, std::string_view>> refused;
  for (const Mode& a : modeTable()) {
    for (const Mode& b : modeTable()) {
      if (&a == &b) continue;
      auto plan = planModes(fmt::format("{},{}", a.name, b.name));
      if (plan) continue;
      EXPECT_THAT(plan.error(), HasSubstr("함께 실행할 수 없는 모드: ")) << plan.error();
      refused.insert({a.name, b.name});
    }
  }
  using P = std::pair<std::string_view, std::string_view>;
  EXPECT_THAT(refused, ElementsAre(P{"billing", "claim-detail"}, P{"billing", "claim-summary"},
                                   P{"claim-detail", "billing"}, P{"claim-summary", "billing"}));
}

TEST(SectionKey, FirstSectionInDocumentOrder) {
  using R = CorvaneResult;
  EXPECT_EQ(sectionKey(sectionsOf<&R::Beneficiaries>()), "beneficiaries");
  EXPECT_EQ(sectionKey(sectionsOf<&R::EvalScheduleAnytime>()), "eval_schedule_anytime");
  EXPECT_EQ(sectionKey(sectionsOf<&R::DailyServices, &R::ClaimSummaries>()), "claim_summaries");
  EXPECT_EQ(sectionKey(0), "");
}

// Every argument a mode could need, so that every operation of the table runs.
QueryArgs everyArgument() {
  QueryArgs o;
  o.ltcMgmtNo = "L0000000001";
  o.receiptNo = "R1";
  o.month = o.yearMonth = o.from = o.to = "202503";
  o.year = "2025";
  o.planId = o.recipientId = "P1";
  return o;
}

// The sections present in a result, as a set like Operation::fills.
Sections present(const CorvaneResult& r) {
  Sections out = 0;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& f) {
          if constexpr (requires { (r.*f.member).has_value(); }) {
            if ((r.*f.member).has_value()) out |= Sections{1} << index;
          }
          ++index;
        };
        (one(field), ...);
      },
      CorvaneResult::fields);
  return out;
}

// Answers every request without rows, so that each fetch succeeds with
// nothing and fills what it fills; or refuses every request.
class AnswerEverything final : public npbs::Transport {
 public:
  test::ScriptedTransport::Reply send(const npbs::HttpRequest&, const Deadline&) override {
    ++sent;
    if (refuse) return test::ScriptedTransport::unreachable("connection refused");
    return test::ScriptedTransport::ok(
        "<Root><Parameters><Parameter id=\"ErrorCode\" type=\"string\">0</Parameter>"
        "</Parameters></Root>");
  }
  bool refuse = false;
  int sent = 0;
};

class ModeTableFills : public ::testing::Test {
 protected:
  ModeTableFills() { log::setSink(&log_); }
  ~ModeTableFills() override { log::setSink(nullptr); }

  std::ostringstream log_;
  Deadline deadline_ = Deadline::after(std::chrono::seconds(60));
  npbs::PortalSession session_;
  AnswerEverything transport_;
  test::CountingSleeper sleeper_;
  npbs::PortalCall call_{deadline_, transport_, session_, sleeper_, LocalDate{2025, 3, 5}};
};

// The conflicts and the sharing rest on what each operation says it fills.
TEST_F(ModeTableFills, EveryOperationFillsWhatItDeclares) {
  const QueryArgs args = everyArgument();
  for (const Mode& mode : modeTable()) {
    for (const Operation& op : mode.operations) {
      SCOPED_TRACE(fmt::format("{} {}", mode.name, op.name));
      EXPECT_NE(op.fills, 0u);
      CorvaneResult r;
      auto ran = op.run(call_, args, r);
      ASSERT_TRUE(ran) << ran.error().text();
      EXPECT_EQ(present(r), op.fills) << sectionKey(present(r) ^ op.fills);
    }
  }
}

// One fetch is one `run`: wherever it appears it fills the same sections, and
// the modes that share it give it the same arguments.
TEST(ModeTable, SharedFetchesAreTheSameEverywhere) {
  for (const Mode& a : modeTable()) {
    for (const Mode& b : modeTable()) {
      if (&a == &b) continue;
      for (const Operation& x : a.operations) {
        for (const Operation& y : b.operations) {
          if (x.run != y.run) continue;
          SCOPED_TRACE(fmt::format("{} in {} and {}", x.name, a.name, b.name));
          EXPECT_EQ(x.fills, y.fills);
          EXPECT_EQ(x.name, y.name);
          EXPECT_TRUE(a.rules.empty() && b.rules.empty() && a.required.empty() &&
                      b.required.empty());
        }
      }
    }
  }
}

std::optional<std::string> argumentsRefusal(std::string_view list, const QueryArgs& o) {
  auto plan = planModes(list);
  if (!plan) return "refused: " + plan.error();
  return checkArguments(*plan, o);
}

TEST(CheckArguments, EveryListedModeInListOrder) {
  QueryArgs o;
  EXPECT_EQ(argumentsRefusal("beneficiaries,limit-check,usage-plan", o),
            "usage-plan mode 필수 인자 누락: --ltc-mgmt-no");
  EXPECT_EQ(argumentsRefusal("payment-cost,usage-plan", o), "payment-cost: --from, --to 필수");
  o.from = o.to = "202501";
  EXPECT_EQ(argumentsRefusal("payment-cost,usage-plan", o),
            "usage-plan mode 필수 인자 누락: --ltc-mgmt-no");
  // shared flags: one -ltc-mgmt-no serves both modes that need it
  o.ltcMgmtNo = "L1";
  EXPECT_EQ(argumentsRefusal("payment-cost,usage-plan,care-plan-basic", o), std::nullopt);
  o.scheduleType = "weekly";
  EXPECT_EQ(argumentsRefusal("usage-plan,evaluation-schedule", o),
            "evaluation-schedule mode 잘못된 인자: --schedule-type weekly (regular, anytime, all)");
  EXPECT_EQ(argumentsRefusal("usage-plan,evaluation-result", o), std::nullopt);
}

// Operations of the test's own, to follow what runs in which order.
std::vector<std::string>* g_ran = nullptr;

template <int N>
Result<void> records(const npbs::PortalCall&, const QueryArgs& args, CorvaneResult&) {
  g_ran->push_back(fmt::format("op{} month={}", N, args.month));
  return {};
}
template <int N>
Result<void> fails(const npbs::PortalCall&, const QueryArgs&, CorvaneResult&) {
  g_ran->push_back(fmt::format("op{} fails", N));
  return std::unexpected(Error("connection reset"));
}

class RunModes : public ModeTableFills {
 protected:
  RunModes() { g_ran = &ran_; }
  ~RunModes() override { g_ran = nullptr; }

  std::optional<CorvaneResult> runAll(std::vector<const Mode*> modes, const QueryArgs& opts = {}) {
    return runModes(planOf(std::move(modes)), call_, opts, result_);
  }

  std::vector<std::string> ran_;
  CorvaneResult result_;
};

TEST_F(RunModes, EachModeInTurnWithItsOwnArgumentsAndSharedFetchesOnce) {
  const Operation one{"One", Failure::Hard, failures::kSchedules, &records<1>, 1};
  const Operation two{"Two", Failure::Hard, failures::kAttendance, &records<2>, 2};
  const Operation two_again{"Two", Failure::Hard, failures::kBilling, &records<2>, 2};
  const Operation three{"Three", Failure::Soft, {"", "⚠️ 셋 실패"}, &fails<3>, 4};
  const Mode first{"first", {}, "", {}, {one, two}};
  const Mode second{"second",
                    {},
                    "",
                    {{&QueryArgs::month, ArgRule::NormalisedOrCurrentMonth}},
                    {two_again, three, one}};
  const Mode third{"third", {}, "", {}, {three, two}};
  QueryArgs opts;
  opts.month = "";
  auto failed = runAll({&first, &second, &third}, opts);
  EXPECT_FALSE(failed.has_value());
  EXPECT_THAT(ran_, ElementsAre("op1 month=", "op2 month=", "op3 fails"));
  EXPECT_THAT(log_.str(), HasSubstr(" [1/3] first\n"));
  const std::string log = log_.str();
  EXPECT_LT(log.find("[2/3] second"), log.find("⚠️ 셋 실패: connection reset"));
  EXPECT_LT(log.find("⚠️ 셋 실패: connection reset"), log.find("[3/3] third"));
  EXPECT_EQ(log.find("셋 실패", log.find("[3/3] third")), std::string::npos) << log;
}

TEST_F(RunModes, ArgumentsAreEachModesOwn) {
  const Operation a{"A", Failure::Hard, failures::kSchedules, &records<1>, 1};
  const Operation b{"B", Failure::Hard, failures::kAttendance, &records<2>, 2};
  const Mode normalising{
      "n", {}, "", {{&QueryArgs::month, ArgRule::NormalisedOrCurrentMonth}}, {a}};
  const Mode plain{"p", {}, "", {}, {b}};
  QueryArgs opts;
  opts.month = "2025-01";
  EXPECT_FALSE(runAll({&plain, &normalising}, opts).has_value());
  EXPECT_THAT(ran_, ElementsAre("op2 month=2025-01", "op1 month=202501"));
}

TEST_F(RunModes, HardFailureOfALaterModeEndsTheRun) {
  const Operation a{"A", Failure::Hard, failures::kSchedules, &records<1>, 1};
  const Operation b{"B", Failure::Hard, failures::kAttendance, &fails<2>, 2};
  const Operation c{"C", Failure::Hard, failures::kContracts, &records<3>, 4};
  const Mode first{"first", {}, "", {}, {a}};
  const Mode second{"second", {}, "", {}, {b, c}};
  const Mode third{"third", {}, "", {}, {c}};
  auto failed = runAll({&first, &second, &third});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->ErrorCode, "CRAWL_ATTENDANCE_FAILED");
  EXPECT_EQ(failed->Error, "출퇴근 기록 조회 실패: connection reset");
  EXPECT_THAT(ran_, ElementsAre("op1 month=", "op2 fails"));
  EXPECT_THAT(log_.str(), Not(HasSubstr(" [3/3] third\n")));
}

// The code of a shared fetch's failure is that of the first mode that runs it.
TEST_F(RunModes, SharedFetchFailsUnderTheFirstModesCode) {
  const Mode* billing = findMode("billing");
  const Mode* detail = findMode("beneficiary-detail");
  transport_.refuse = true;
  for (auto [modes, code] :
       {std::pair{std::vector{billing, detail}, "CRAWL_BILLING_FAILED"},
        std::pair{std::vector{detail, billing}, "CRAWL_BENEFICIARY_DETAILS_FAILED"}}) {
    CorvaneResult r;
    auto failed = runModes(planOf(modes), call_, QueryArgs{}, r);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->ErrorCode, code) << failed->Error;
    EXPECT_FALSE(r.BeneficiaryDetails.has_value());
  }
  EXPECT_EQ(transport_.sent, 2);  // the target list, once in each run
}

// No two modes of the table list one fetch hard and soft; these do, so that
// both orders are seen: the fetch runs once, in the mode listed first, and
// its failure ends the run under the hard listing's code.
TEST_F(RunModes, SharedFetchRunsHardWhenAnyModeNeedsItHard) {
  const Operation soft{"Shared", Failure::Soft, {"", "⚠️ 공유 실패"}, &fails<1>, 1};
  const Operation hard{"Shared", Failure::Hard, failures::kAttendance, &fails<1>, 1};
  const Operation other{"Other", Failure::Hard, failures::kSchedules, &records<2>, 2};
  const Mode lenient{"lenient", {}, "", {}, {soft, other}};
  const Mode strict{"strict", {}, "", {}, {hard}};
  for (const auto& modes : {std::vector{&lenient, &strict}, std::vector{&strict, &lenient}}) {
    SCOPED_TRACE(modes.front()->name);
    ran_.clear();
    const ModePlan plan = planOf(modes);
    ASSERT_EQ(plan.fetches.size(), 2u);
    EXPECT_EQ(plan.fetches[0]->failure, Failure::Hard);
    EXPECT_EQ(plan.fetches[0], &strict.operations[0]);
    auto failed = runModes(plan, call_, QueryArgs{}, result_);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->ErrorCode, "CRAWL_ATTENDANCE_FAILED");
    EXPECT_THAT(ran_, ElementsAre("op1 fails"));
  }
  EXPECT_THAT(log_.str(), Not(HasSubstr("공유 실패")));

  // Soft wherever listed: logged once, and the run goes on.
  const Mode lenient_too{"lenient too", {}, "", {}, {soft}};
  ran_.clear();
  EXPECT_FALSE(runAll({&lenient_too, &lenient}).has_value());
  EXPECT_THAT(ran_, ElementsAre("op1 fails", "op2 month="));
}

// A single mode logs as it did before lists: no place in a list.
TEST_F(RunModes, OneModeHasNoProgressLine) {
  const Operation a{"A", Failure::Hard, failures::kSchedules, &records<1>, 1};
  const Mode only{"only", {}, "", {}, {a}};
  EXPECT_FALSE(runAll({&only}).has_value());
  EXPECT_EQ(log_.str(), "");
}

}  // namespace
}  // namespace corvane::cli
