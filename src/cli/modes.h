#pragma once

#include <bit>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "cli/flags.h"
#include "cli/portal.h"
#include "cli/result.h"
#include "npbs/fetch.h"

// The run modes: which arguments each needs, which fetches it runs in which
// order, and where their rows go in the result document.
namespace corvane::cli {

enum class Failure {
  Hard,  // ends the run with a failure document
  Soft,  // logged; the run goes on without the section
};

// Runs one fetch with the mode's arguments and puts its rows into the result.
// An operation may read sections that earlier operations of its mode filled.
using RunFn = Result<void> (*)(const npbs::PortalCall&, const QueryArgs&, CorvaneResult&);

// A set of keys of the result document, one bit per key by its place in the
// document: the sections an operation fills.
using Sections = std::uint64_t;
static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(CorvaneResult::fields)>> <= 64);

namespace detail {

template <auto Member, class Field>
constexpr bool isMember(const Field& field) {
  if constexpr (std::is_same_v<decltype(Field::member), decltype(Member)>) {
    return field.member == Member;
  } else {
    return false;
  }
}

template <auto Member>
constexpr Sections sectionBit() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return ((isMember<Member>(std::get<I>(CorvaneResult::fields)) ? Sections{1} << I : 0) | ...);
  }
  (std::make_index_sequence<
      std::tuple_size_v<std::remove_cvref_t<decltype(CorvaneResult::fields)>>>{});
}

template <auto Member, class Field>
constexpr bool declaresNull(const Field& field) {
  if constexpr (requires { field.nullWhen; }) {
    return isMember<Member>(field) && !field.nullWhen.empty();
  } else {
    return false;
  }
}

template <auto Member>
constexpr bool mayBeNull() {
  return std::apply([](const auto&... field) { return (declaresNull<Member>(field) || ...); },
                    CorvaneResult::fields);
}

template <class Rows>
inline constexpr bool canBeNull = false;
template <class Rows>
inline constexpr bool canBeNull<std::optional<Rows>> = true;

}  // namespace detail

// A fetch's rows that can be absent go only into a section whose declaration
// says when its data is null, so that the schema never denies what is written.
template <auto Section, class Rows>
constexpr void checkNullable() {
  static_assert(!detail::canBeNull<Rows> || detail::mayBeNull<Section>(),
                "rows that can be absent fill a section declared with npbs::mayBeNull");
}

// The sections that are these members of the result: sectionsOf<&CorvaneResult::Schedules>().
template <auto... Members>
consteval Sections sectionsOf() {
  constexpr Sections sections = (detail::sectionBit<Members>() | ... | 0);
  static_assert(std::popcount(sections) == sizeof...(Members),
                "each member is a section of the result, named once");
  return sections;
}

// The key of the first section of the set in document order ("" for none).
[[nodiscard]] std::string_view sectionKey(Sections sections);

struct Operation {
  std::string_view name;
  Failure failure;
  // Hard: the code and driver's text of the failure document. Soft: the log
  // line's text before ": <error>".
  FetchFailure report;
  // The fetch itself. Operations with the same `run` are one fetch, whatever
  // their failure report: billing's beneficiary details are the ones of
  // beneficiary-detail and full, so a run of several modes sends it once.
  RunFn run = nullptr;
  Sections fills = 0;                        // what `run` puts into the result
  bool (*when)(const QueryArgs&) = nullptr;  // nullptr: always runs
};

// How a mode's fetches receive an argument.
enum class ArgRule {
  Normalised,                // YYYY-MM becomes YYYYMM; empty stays empty
  NormalisedOrCurrentMonth,  // as Normalised; empty means the current month
  OrCurrentYear,             // empty means the current year
};

struct ModeArg {
  std::string QueryArgs::*flag;
  ArgRule rule;
};

struct Mode {
  std::string_view name;
  std::vector<std::string QueryArgs::*> required;  // each must be non-empty
  std::string_view missingText;                    // the INVALID_ARGS text
  std::vector<ModeArg> rules;                      // others pass unchanged
  std::vector<Operation> operations;               // in this order
};

inline constexpr std::string_view kAuthOnlyMode = "auth-only";

// Every mode but auth-only, which ends after the login.
[[nodiscard]] const std::vector<Mode>& modeTable();
// Compared exactly; nullptr when no mode has that name.
[[nodiscard]] const Mode* findMode(std::string_view name);
// auth-only or a row of the table. A name that is neither would log in and
// report success with no data, which a caller cannot tell from an empty
// institution, so the driver refuses it before anything else happens.
[[nodiscard]] bool knownMode(std::string_view name);
// The INVALID_ARGS text for a mode name that is not known.
[[nodiscard]] std::string unknownModeText(std::string_view name);

// A month of exactly 7 bytes with "-" as the fifth loses that byte
// (2025-03 gives 202503); anything else is returned unchanged.
[[nodiscard]] std::string normalizeMonth(std::string_view month);

// The mode's INVALID_ARGS text when one of its required arguments is empty.
[[nodiscard]] std::optional<std::string_view> missingArguments(const Mode& mode,
                                                               const QueryArgs& opts);
// The mode's INVALID_ARGS text when an argument that takes one of a few
// values holds another (a schedule type that selects no fetch at all).
[[nodiscard]] std::optional<std::string> invalidChoice(const Mode& mode, const QueryArgs& opts);
// The arguments as the mode's fetches receive them, `today` giving the
// current month and year.
[[nodiscard]] QueryArgs modeArguments(const Mode& mode, QueryArgs opts, const LocalDate& today);
// The operations that run with these arguments, in order.
[[nodiscard]] std::vector<const Operation*> selectedOperations(const Mode& mode,
                                                               const QueryArgs& args);

// Runs the operations in order into `result`. A soft failure is logged and
// skipped; the first hard failure stops the run and gives its failure document.
[[nodiscard]] std::optional<CorvaneResult> runOperations(
    const std::vector<const Operation*>& operations, const npbs::PortalCall& call,
    const QueryArgs& args, CorvaneResult& result);

// The modes of one run, from the mode flag: one name or a comma-separated
// list ("beneficiaries,limit-check"), run after one login.
struct ModePlan {
  bool authOnly = false;           // auth-only alone: the run ends with the login
  std::vector<const Mode*> modes;  // in list order, a repeated name once
  // Every fetch of the modes once, as the listing it runs under: the first
  // hard one when any mode lists it hard, so that its failure ends the run
  // whichever mode reaches it first; otherwise its first listing. A listing
  // counts whatever the arguments select, as for conflicts.
  std::vector<const Operation*> fetches;
};

// The plan of these modes, in this order.
[[nodiscard]] ModePlan planOf(std::vector<const Mode*> modes);

inline constexpr std::string_view kAuthOnlyAloneText =
    "auth-only 모드는 다른 모드와 함께 실행할 수 없음";

// The list as a plan, or the INVALID_ARGS text that refuses it: the first
// name that is no mode (an empty element is the name ""), auth-only beside
// other modes, or two modes that fill one section with different fetches
// ("함께 실행할 수 없는 모드: billing, claim-summary (claim_summaries)").
// Needs nothing but the list, so the run refuses before the key is loaded.
[[nodiscard]] std::expected<ModePlan, std::string> planModes(std::string_view list);

// The INVALID_ARGS text of the first listed mode whose arguments are missing
// or hold a value it cannot take, checked mode by mode in list order.
[[nodiscard]] std::optional<std::string> checkArguments(const ModePlan& plan,
                                                        const QueryArgs& opts);

// Runs the listed modes in order, each with its own view of the arguments
// and its operations in their order, into `result`. A fetch that an earlier
// mode ran is not sent again; each runs as the plan's listing of it. With more than one mode, a
// progress line
// "[2/3] limit-check" comes before each mode's operations. Failures as in
// runOperations: the first hard one ends the run with its failure document.
[[nodiscard]] std::optional<CorvaneResult> runModes(const ModePlan& plan,
                                                    const npbs::PortalCall& call,
                                                    const QueryArgs& opts, CorvaneResult& result);

}  // namespace corvane::cli
