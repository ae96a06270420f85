#pragma once

#include <optional>
#include <string>
#include <string_view>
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
using RunFn = Result<void> (*)(const npbs::PortalCall&, const Options&, CorvaneResult&);

struct Operation {
  std::string_view name;
  Failure failure;
  // Hard: the code and driver's text of the failure document. Soft: the log
  // line's text before ": <error>".
  FetchFailure report;
  RunFn run = nullptr;
  bool (*when)(const Options&) = nullptr;  // nullptr: always runs
};

// How a mode's fetches receive an argument.
enum class ArgRule {
  Normalised,                // YYYY-MM becomes YYYYMM; empty stays empty
  NormalisedOrCurrentMonth,  // as Normalised; empty means the current month
  OrCurrentYear,             // empty means the current year
};

struct ModeArg {
  std::string Options::*flag;
  ArgRule rule;
};

struct Mode {
  std::string_view name;
  std::vector<std::string Options::*> required;  // each must be non-empty
  std::string_view missingText;                  // the INVALID_ARGS text
  std::vector<ModeArg> rules;                    // others pass unchanged
  std::vector<Operation> operations;             // in this order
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
                                                               const Options& opts);
// The mode's INVALID_ARGS text when an argument that takes one of a few
// values holds another (a schedule type that selects no fetch at all).
[[nodiscard]] std::optional<std::string> invalidChoice(const Mode& mode, const Options& opts);
// The arguments as the mode's fetches receive them, `today` giving the
// current month and year.
[[nodiscard]] Options modeArguments(const Mode& mode, Options opts, const LocalDate& today);
// The operations that run with these arguments, in order.
[[nodiscard]] std::vector<const Operation*> selectedOperations(const Mode& mode,
                                                               const Options& args);

// Runs the operations in order into `result`. A soft failure is logged and
// skipped; the first hard failure stops the run and gives its failure document.
[[nodiscard]] std::optional<CorvaneResult> runOperations(
    const std::vector<const Operation*>& operations, const npbs::PortalCall& call,
    const Options& args, CorvaneResult& result);

}  // namespace corvane::cli
