#include "cli/driver.h"

#include <fmt/format.h>

#include <chrono>
#include <ostream>

#include "base/clock.h"
#include "base/deadline.h"
#include "base/log.h"
#include "base/platform.h"
#include "build_info.h"
#include "cli/cert_list.h"
#include "cli/flags.h"
#include "cli/modes.h"
#include "cli/password.h"
#include "cli/result.h"
#include "cli/schema.h"

namespace corvane::cli {
namespace {

// Points the progress log at the run's stream and back when the run returns,
// so that no log line outlives the stream it was given.
class LogSinkScope {
 public:
  LogSinkScope(std::ostream& err, bool quiet) {
    log::setSink(&err, quiet ? log::Lines::WarningsOnly : log::Lines::All);
  }
  ~LogSinkScope() { log::setSink(nullptr); }
  LogSinkScope(const LogSinkScope&) = delete;
  LogSinkScope& operator=(const LogSinkScope&) = delete;
};

int writeDocument(const CorvaneResult& result, std::ostream& out, std::ostream& err, int status) {
  if (auto written = outputJSON(result, out); !written) {
    err << "JSON 출력 실패: " << written.error().text() << "\n";
    return 1;
  }
  return status;
}

int writeFailure(std::string error, std::string_view code, std::ostream& out, std::ostream& err) {
  return writeDocument(failureResult(std::move(error), code), out, err, 1);
}

}  // namespace

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const Portal& portal) {
  auto parsed = parseFlags(args);
  if (!parsed) {
    if (parsed.error().help) {
      err << usage();
      return 0;
    }
    err << parsed.error().message << "\n" << usage();
    return 2;
  }
  Options opts = std::move(*parsed);

  if (opts.version) {
    out << "corvane " << build::kVersionText << "\n";
    out.flush();
    return out ? 0 : 1;
  }
  if (opts.schema) {
    out << resultSchema();
    out.flush();
    return out ? 0 : 1;
  }
  if (opts.listCerts) return runListCerts(opts.certRoot, out, err);

  // Before the argument check: reading a password file may warn about it.
  LogSinkScope log_scope(err, opts.quiet);
  if (opts.password.empty()) {
    const auto env_password = platform::environment(kPasswordEnv);
    auto other =
        passwordFromFileOrEnv(opts.passwordFile, env_password ? env_password->c_str() : nullptr);
    if (!other) return writeFailure(other.error().text(), codes::kInvalidArgs, out, err);
    opts.password = std::move(*other);
  }

  if (opts.certDir.empty() || opts.password.empty() || opts.userNo.empty()) {
    return writeFailure(std::string(kMissingRequiredText), codes::kInvalidArgs, out, err);
  }
  auto plan = planModes(opts.mode);
  if (!plan) return writeFailure(std::move(plan.error()), codes::kInvalidArgs, out, err);

  const Deadline deadline = Deadline::after(std::chrono::seconds(opts.timeout));

  auto client = portal.NewAuthClient(opts.certDir, opts.password);
  if (!client) {
    return writeFailure(fmt::format("{}: {}", kAuthInitText, client.error()),
                        codes::kAuthInitFailed, out, err);
  }
  PortalClient& auth = **client;

  if (auto login = auth.Login(deadline, opts.userNo); !login) {
    // Judged now: a login that ran into the deadline is a time-out, whatever
    // the failing step reported.
    auto code = deadline.passed() ? codes::kAuthTimeout : codes::kAuthSiteLoginFailed;
    return writeFailure(fmt::format("{}: {}", kLoginText, login.error()), code, out, err);
  }

  CorvaneResult result;
  result.Success = true;
  if (plan->authOnly) {
    auth.Close();
    return writeDocument(result, out, err, 0);
  }

  const npbs::PortalSession session{
      .saveRawResponses = false,
      .verbose = true,
      .userNo = opts.userNo,
      .sessionID = auth.GetSessionID(),
      .ccsession = auth.GetCcsession(),
      .wmonid = auth.GetWmonid(),
      .strict = opts.strict,
  };

  // Every listed mode's arguments before the first fetch of any.
  if (auto refused = checkArguments(*plan, opts)) {
    return writeFailure(std::move(*refused), codes::kInvalidArgs, out, err);
  }
  npbs::RealSleeper real_sleeper;
  const npbs::PortalCall call{deadline, auth.transport(), session,
                              portal.sleeper != nullptr ? *portal.sleeper : real_sleeper,
                              LocalDate::today()};
  if (auto failed = runModes(*plan, call, opts, result)) {
    return writeDocument(*failed, out, err, 1);
  }

  auth.Close();
  return writeDocument(result, out, err, 0);
}

}  // namespace corvane::cli
