#include "cli/driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <sstream>

#include "base/clock.h"
#include "base/deadline.h"
#include "base/log.h"
#include "base/platform.h"
#include "build_info.h"
#include "cli/cert_list.h"
#include "cli/flags.h"
#include "cli/modes.h"
#include "cli/password.h"
#include "cli/response_file.h"
#include "cli/result.h"
#include "cli/schema.h"
#include "cli/stored_password.h"
#include "npbs/retry.h"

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

// Whether loading failed because the key did not decrypt under the password
// (rather than a missing or damaged file): the PBES2 and the legacy scheme's
// texts for it.
bool keyDidNotDecrypt(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->message().starts_with("개인키 복호화 실패") ||
        e->message().starts_with("복호화된 PKCS#8 파싱 실패")) {
      return true;
    }
  }
  return false;
}

constexpr std::string_view kRetryFlagsText = "-retry, -retry-wait: 0 이상의 정수여야 함";

int runWith(Options& opts, std::span<const ResponseFile> password_holders, std::ostream& out,
            std::ostream& err, const Portal& portal);

// -save-password and -forget-password: nothing goes to the portal.
int runPasswordStore(const Options& opts, std::ostream& out, std::ostream& err,
                     const Portal& portal) {
  if (opts.savePassword && opts.forgetPassword) {
    return writeFailure("-save-password와 -forget-password는 함께 쓸 수 없음", codes::kInvalidArgs,
                        out, err);
  }
  if (!platform::hasCredentialStore()) {
    return writeFailure(std::string(kNoCredentialStoreText), codes::kInvalidArgs, out, err);
  }
  if (opts.certDir.empty()) {
    return writeFailure("-save-password/-forget-password: --cert-dir 필수", codes::kInvalidArgs,
                        out, err);
  }
  CorvaneResult done;
  done.Success = true;
  if (opts.forgetPassword) {
    auto target = credentialTarget(opts.certDir);
    if (!target) {
      return writeFailure(fmt::format("{}: {}", kAuthInitText, target.error()),
                          codes::kAuthInitFailed, out, err);
    }
    if (auto removed = platform::deleteCredential(*target); !removed) {
      return writeFailure(removed.error().text(), codes::kCredentialStoreFailed, out, err);
    }
    return writeDocument(done, out, err, 0);
  }

  auto password = readPasswordToStore();
  if (!password) {
    return writeFailure(fmt::format("비밀번호 읽기 실패: {}", password.error()),
                        codes::kInvalidArgs, out, err);
  }
  if (password->empty()) {
    return writeFailure("비밀번호 읽기 실패: 빈 비밀번호", codes::kInvalidArgs, out, err);
  }
  // Only a password that opens the key is stored.
  auto client = portal.NewAuthClient(opts.certDir, *password);
  if (!client) {
    return writeFailure(fmt::format("{}: {}", kAuthInitText, client.error()),
                        codes::kAuthInitFailed, out, err);
  }
  auto target = credentialTarget(opts.certDir);
  if (!target) {
    return writeFailure(fmt::format("{}: {}", kAuthInitText, target.error()),
                        codes::kAuthInitFailed, out, err);
  }
  if (auto stored = platform::writeCredential(*target, *password); !stored) {
    return writeFailure(stored.error().text(), codes::kCredentialStoreFailed, out, err);
  }
  return writeDocument(done, out, err, 0);
}

}  // namespace

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const Portal& portal) {
  std::vector<ResponseFile> password_holders;
  std::expected<Options, FlagError> parsed;
  {
    // The arguments of response files are judged as if typed. The expanded
    // list is wiped once parsed (it goes at the end of this block).
    auto expanded = expandResponseFiles(args);
    if (!expanded) return writeFailure(expanded.error().text(), codes::kInvalidArgs, out, err);
    parsed = parseFlags(expanded->args);
    const std::vector<std::size_t> password_at = flagPositions(expanded->args, "password");
    for (const ResponseFile& file : expanded->files) {
      if (std::ranges::any_of(password_at, [&file](std::size_t i) {
            return i >= file.first && i < file.first + file.count;
          })) {
        password_holders.push_back(file);
      }
    }
  }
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

  // -o and -log first, their own failures on standard output, so that nothing
  // else is read (no password, no key) for a run that could not report.
  if (!opts.output.empty()) {
    if (auto usable = platform::checkReplaceable(opts.output); !usable) {
      return writeFailure(fmt::format("-o: 결과 파일을 쓸 수 없음: {}", usable.error()),
                          codes::kInvalidArgs, out, err);
    }
  }
  std::unique_ptr<std::ostream> log_file;
  if (!opts.logFile.empty()) {
    auto opened = platform::openAppending(opts.logFile);
    if (!opened) {
      return writeFailure(fmt::format("-log: 로그 파일을 열 수 없음: {}", opened.error()),
                          codes::kInvalidArgs, out, err);
    }
    log_file = std::move(*opened);
  }
  std::ostream& log_out = log_file ? *log_file : err;
  if (opts.output.empty()) return runWith(opts, password_holders, out, log_out, portal);

  // The document is held until complete, then put in place in one step.
  std::ostringstream document;
  const int status = runWith(opts, password_holders, document, log_out, portal);
  if (auto written = platform::replaceFileWhole(opts.output, document.str()); !written) {
    log_out << "JSON 출력 실패: " << written.error().text() << "\n";
    return 1;
  }
  return status;
}

namespace {

int runWith(Options& opts, std::span<const ResponseFile> password_holders, std::ostream& out,
            std::ostream& err, const Portal& portal) {
  // Before the argument check: reading a password file may warn about it.
  LogSinkScope log_scope(err, opts.quiet);
  // A response file that holds the password is a password file.
  for (const ResponseFile& file : password_holders) warnAboutReaders(file.path, file.readers);
  bool password_from_file = false;
  if (opts.savePassword || opts.forgetPassword) return runPasswordStore(opts, out, err, portal);
  if (opts.password.empty()) {
    const auto env_password = platform::environment(kPasswordEnv);
    auto other =
        passwordFromFileOrEnv(opts.passwordFile, env_password ? env_password->c_str() : nullptr);
    if (!other) return writeFailure(other.error().text(), codes::kInvalidArgs, out, err);
    opts.password = std::move(other->text);
    password_from_file = other->fromFile;
  }
  if (opts.password.empty()) {
    // A store that cannot be read ends the run: going on would report a
    // missing password, or log in with none, and hide why.
    auto stored = storedPassword(opts.certDir);
    if (!stored) {
      return writeFailure(stored.error().text(), codes::kCredentialStoreFailed, out, err);
    }
    if (*stored) opts.password = std::move(**stored);
  }

  if (opts.certDir.empty() || opts.password.empty() || opts.userNo.empty()) {
    return writeFailure(std::string(kMissingRequiredText), codes::kInvalidArgs, out, err);
  }
  auto plan = planModes(opts.mode);
  if (!plan) return writeFailure(std::move(plan.error()), codes::kInvalidArgs, out, err);
  if (opts.retry < 0 || opts.retryWait < 0) {
    return writeFailure(std::string(kRetryFlagsText), codes::kInvalidArgs, out, err);
  }

  const Deadline deadline = Deadline::after(std::chrono::seconds(opts.timeout));

  auto client = portal.NewAuthClient(opts.certDir, opts.password);
  if (!client) {
    if (password_from_file && endsInBlank(opts.password) && keyDidNotDecrypt(client.error())) {
      log::line(kTrailingBlankWarning);
    }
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

  npbs::PortalSession session{
      .verbose = true,
      .userNo = opts.userNo,
      .sessionID = auth.GetSessionID(),
      .ccsession = auth.GetCcsession(),
      .wmonid = auth.GetWmonid(),
      .strict = opts.strict,
  };
  npbs::RealSleeper real_sleeper;
  npbs::Sleeper& sleeper = portal.sleeper != nullptr ? *portal.sleeper : real_sleeper;
  // A second login renews the session in place: the fetches hold it by
  // reference, so every later request carries the new one.
  const npbs::RetryPolicy retry{
      .times = opts.retry,
      .wait = std::chrono::seconds(opts.retryWait),
      .sleeper = &sleeper,
      .loginAgain = [&](const Deadline& d) -> Result<void> {
        if (auto login = auth.Login(d, opts.userNo); !login) return login;
        session.sessionID = auth.GetSessionID();
        session.ccsession = auth.GetCcsession();
        session.wmonid = auth.GetWmonid();
        return {};
      },
  };
  if (opts.retry > 0) session.retry = &retry;

  // Every listed mode's arguments before the first fetch of any.
  if (auto refused = checkArguments(*plan, opts)) {
    return writeFailure(std::move(*refused), codes::kInvalidArgs, out, err);
  }
  const npbs::PortalCall call{deadline, auth.transport(), session, sleeper, LocalDate::today()};
  if (auto failed = runModes(*plan, call, opts, result)) {
    return writeDocument(*failed, out, err, 1);
  }

  auth.Close();
  return writeDocument(result, out, err, 0);
}

}  // namespace

}  // namespace corvane::cli
