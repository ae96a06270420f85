#include "cli/driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>

#include "base/clock.h"
#include "base/deadline.h"
#include "base/log.h"
#include "base/platform.h"
#include "base/stop.h"
#include "build_info.h"
#include "cli/capture.h"
#include "cli/cert_list.h"
#include "cli/flags.h"
#include "cli/modes.h"
#include "cli/password.h"
#include "cli/response_file.h"
#include "cli/result.h"
#include "cli/schema.h"
#include "cli/stored_password.h"
#include "npbs/recording_transport.h"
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

// Where a run's one document goes (standard output, or held for -o), and
// what it said, for the run's last log line.
class DocumentOut {
 public:
  explicit DocumentOut(std::ostream& stream) : stream_(stream) {}

  // The outcome line goes to `err` as well as to the log (which is a file):
  // where a service manager keeps what a program says, so that a failure's
  // reason is seen without the log. A quiet run copies it unless it succeeded,
  // as it keeps it in the log.
  void copyOutcomeTo(std::ostream& err, bool quiet) {
    outcome_copy_ = &err;
    quiet_ = quiet;
  }

  // Writes the document; returns `status`, or 1 when it could not be written.
  int write(const CorvaneResult& result, std::ostream& err, int status) {
    // A failure that came from a stop is worded by what it cut short (a
    // console read, a request); the document says the run was stopped.
    if (!result.Success && stop::requested() &&
        result.Error.find(stop::text()) == std::string::npos) {
      CorvaneResult said = result;
      said.Error =
          said.Error.empty() ? stop::text() : fmt::format("{} ({})", said.Error, stop::text());
      return writeNow(said, err, status);
    }
    return writeNow(result, err, status);
  }
  // The document did not reach its place after all.
  void notWritten(std::string why) { not_written_ = std::move(why); }

  // The run's last line: how it ended. Kept by a quiet run unless it succeeded.
  void writeOutcome() const {
    if (!not_written_.empty()) {
      tell(fmt::format("❌ 실행 결과: 실패, 결과 문서를 쓰지 못함: {} (문서: {})", not_written_,
                       summary_),
           true);
    } else if (succeeded_) {
      tell(fmt::format("✅ 실행 결과: {}", summary_), false);
    } else {
      tell(fmt::format("❌ 실행 결과: {}", summary_), true);
    }
  }

 private:
  void tell(const std::string& line, bool failed) const {
    if (failed) {
      log::warningLine(line);
    } else {
      log::line(line);
    }
    if (outcome_copy_ != nullptr && (failed || !quiet_)) log::lineTo(*outcome_copy_, line);
  }

  int writeNow(const CorvaneResult& result, std::ostream& err, int status) {
    summary_ = summaryOf(result);
    succeeded_ = result.Success && status == 0;
    if (auto written = outputJSON(result, stream_); !written) {
      err << "JSON 출력 실패: " << written.error().text() << "\n";
      notWritten(written.error().text());
      return 1;
    }
    return status;
  }

  std::ostream& stream_;
  std::string summary_;
  bool succeeded_ = false;
  std::string not_written_;
  std::ostream* outcome_copy_ = nullptr;
  bool quiet_ = false;
};

int writeDocument(const CorvaneResult& result, DocumentOut& out, std::ostream& err, int status) {
  return out.write(result, err, status);
}

int writeFailure(std::string error, std::string_view code, DocumentOut& out, std::ostream& err) {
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

constexpr std::string_view kRetryFlagsText =
    "-retry, -retry-wait: -retry는 0 이상, -retry-wait는 1 이상의 정수여야 함";
constexpr std::string_view kTimeoutFlagText = "-timeout: 1 이상의 정수여야 함";

int runWith(Options& opts, std::span<const ResponseFile> password_holders, DocumentOut& out,
            std::ostream& err, const Portal& portal, Capture* capture);

// -save-password and -forget-password: nothing goes to the portal.
int runPasswordStore(const Options& opts, DocumentOut& out, std::ostream& err,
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
  auto client = portal.NewAuthClient(opts.certDir, password->view());
  if (!client) {
    return writeFailure(fmt::format("{}: {}", kAuthInitText, client.error()),
                        codes::kAuthInitFailed, out, err);
  }
  auto target = credentialTarget(opts.certDir);
  if (!target) {
    return writeFailure(fmt::format("{}: {}", kAuthInitText, target.error()),
                        codes::kAuthInitFailed, out, err);
  }
  auto stored = platform::writeCredential(*target, *password);
  password->clear();
  if (!stored) return writeFailure(stored.error().text(), codes::kCredentialStoreFailed, out, err);
  return writeDocument(done, out, err, 0);
}

}  // namespace

int run(std::vector<std::string> args, std::ostream& out, std::ostream& err, const Portal& portal) {
  std::vector<ResponseFile> password_holders;
  std::expected<Options, FlagError> parsed;
  std::vector<std::string> given;
  {
    // The arguments of response files are judged as if typed. Both lists are
    // wiped once parsed (the expanded one at the end of this block): either
    // may hold the password.
    auto expanded = expandResponseFiles(args);
    wipeArguments(args);
    if (!expanded) {
      LogSinkScope log_scope(err, false);
      DocumentOut document(out);
      const int status = writeFailure(expanded.error().text(), codes::kInvalidArgs, document, err);
      document.writeOutcome();
      return status;
    }
    const std::vector<std::size_t> password_at = flagPositions(expanded->args, "password");
    given = flagNamesGiven(expanded->args);
    parsed = parseFlags(expanded->args);
    for (const ResponseFile& file : expanded->files) {
      if (std::ranges::any_of(password_at, [&file](std::size_t i) {
            return i >= file.first && i < file.first + file.count;
          })) {
        password_holders.push_back(file);
      }
    }
  }
  // Reading and parsing the arguments passed the password through the stack.
  clearStack();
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

  // From here on a run: its document, and as its last log line how it ended
  // (-version, -schema, -list-certs and -h are answers, not runs).
  //
  // -o and -log first, so that nothing else is read (no password, no key) for
  // a run that could not report. A refused -o goes to standard output, the
  // one place left; every later failure goes where -o says, so that a failed
  // run never leaves an older success there.
  if (!opts.output.empty()) {
    if (auto usable = platform::checkReplaceable(opts.output); !usable) {
      LogSinkScope log_scope(err, opts.quiet);
      DocumentOut document(out);
      const int status = writeFailure(fmt::format("-o: 결과 파일을 쓸 수 없음: {}", usable.error()),
                                      codes::kInvalidArgs, document, err);
      document.writeOutcome();
      return status;
    }
  }
  std::optional<std::string> refused;
  std::unique_ptr<std::ostream> log_file;
  if (!opts.logFile.empty()) {
    auto opened = platform::openAppending(opts.logFile);
    if (!opened) {
      refused = fmt::format("-log: 로그 파일을 열 수 없음: {}", opened.error());
    } else {
      log_file = std::move(*opened);
    }
  }
  // A capture records the run from here on; its folder is checked before
  // anything is read, as -o's and -log's files are.
  std::unique_ptr<Capture> capture;
  if (!refused && !opts.capture.empty()) {
    auto opened = Capture::open(opts.capture, opts, std::move(given));
    if (!opened) {
      refused = fmt::format("-capture: {}", opened.error());
    } else {
      capture = std::move(*opened);
    }
  }
  std::ostream& log_out =
      capture ? capture->logThrough(log_file ? *log_file : err) : (log_file ? *log_file : err);
  // Before the argument check: reading a password file may warn about it.
  LogSinkScope log_scope(log_out, opts.quiet);
  // The document is held until complete, then put in place in one step.
  std::ostringstream held;
  std::ostream& document_stream = opts.output.empty() ? out : held;
  DocumentOut document(capture ? capture->documentThrough(document_stream) : document_stream);
  if (log_file) document.copyOutcomeTo(err, opts.quiet);
  int status = refused ? writeFailure(std::move(*refused), codes::kInvalidArgs, document, err)
                       : runWith(opts, password_holders, document, log_out, portal, capture.get());
  if (opts.output.empty()) {
    document.writeOutcome();
    if (capture) capture->finish(status);
    return status;
  }
  if (auto written = platform::replaceFileWhole(opts.output, held.str()); !written) {
    const platform::ReplaceFailure& failure = written.error();
    if (!failure.kept.empty()) {
      log::warn("⚠️ 결과 문서를 {}(으)로 옮기지 못해 {}에 남김: {}", opts.output,
                failure.kept, failure.error);
      document.notWritten(fmt::format("{}에 두지 못하고 {}에 남김", opts.output, failure.kept));
    } else {
      document.notWritten(failure.error.text());
    }
    status = 1;
  }
  document.writeOutcome();
  if (capture) capture->finish(status);
  return status;
}

namespace {

int runWith(Options& opts, std::span<const ResponseFile> password_holders, DocumentOut& out,
            std::ostream& err, const Portal& portal, Capture* capture) {
  // A response file that holds the password is a password file.
  for (const ResponseFile& file : password_holders) warnAboutReaders(file.path, file.readers);
  bool password_from_file = false;
  if (opts.savePassword || opts.forgetPassword) {
    opts.password.clear();  // the one to store is asked for
    return runPasswordStore(opts, out, err, portal);
  }
  if (opts.password.empty()) {
    auto other = passwordFromFileOrEnv(opts.passwordFile);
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
  if (opts.retry < 0 || opts.retryWait < 1) {
    return writeFailure(std::string(kRetryFlagsText), codes::kInvalidArgs, out, err);
  }
  if (opts.timeout < 1) {
    return writeFailure(std::string(kTimeoutFlagText), codes::kInvalidArgs, out, err);
  }

  const Deadline deadline = Deadline::after(std::chrono::seconds(opts.timeout));

  auto client = portal.NewAuthClient(opts.certDir, opts.password.view());
  // Decrypted or refused, the key needs the password no more; a second login
  // signs with the loaded key.
  const bool trailing_blank = password_from_file && endsInBlank(opts.password.view());
  opts.password.clear();
  // So did the key's decryption, in frames of its own and of the libraries.
  clearStack();
  if (!client) {
    if (trailing_blank && keyDidNotDecrypt(client.error())) log::line(kTrailingBlankWarning);
    return writeFailure(fmt::format("{}: {}", kAuthInitText, client.error()),
                        codes::kAuthInitFailed, out, err);
  }
  PortalClient& auth = **client;
  // A capture records below the senders: every request of the run, the
  // login's included, passes its transport.
  std::optional<npbs::RecordingTransport> recorder;
  if (capture != nullptr) {
    recorder.emplace(auth.transport(), *capture);
    auth.sendThrough(*recorder);
  }
  npbs::Transport& transport = recorder ? *recorder : auth.transport();

  // The session values are those of the login that gets through (log_in).
  npbs::PortalSession session{
      .verbose = true,
      .userNo = opts.userNo,
      .sessionID = {},
      .ccsession = {},
      .wmonid = {},
      .strict = opts.strict,
  };
  npbs::RealSleeper real_sleeper;
  npbs::Sleeper& sleeper = portal.sleeper != nullptr ? *portal.sleeper : real_sleeper;
  npbs::RetryPolicy retry{
      .times = opts.retry,
      .wait = std::chrono::seconds(opts.retryWait),
      .sleeper = &sleeper,
      .loginAgain = nullptr,  // set once the first login got through
      .loginsAgain = 0,
  };
  const npbs::RetryPolicy* retry_policy = opts.retry > 0 ? &retry : nullptr;
  // A login that met a passing fault is made again, as a request would be
  // sent again; the session values are those of the login that got through.
  auto log_in = [&](const Deadline& d) -> Result<void> {
    auto login = npbs::sendWithRetries(d, retry_policy, "로그인",
                                       [&] { return auth.Login(d, opts.userNo); });
    if (!login) return login;
    session.sessionID = auth.GetSessionID();
    session.ccsession = auth.GetCcsession();
    session.wmonid = auth.GetWmonid();
    return {};
  };

  if (auto login = log_in(deadline); !login) {
    // A login that ran into the deadline is a time-out, whatever the failing
    // step reported: judged now, or by the chain, since curl's own timer is
    // set to the time left and may end the request a moment before the
    // deadline reads as passed. A stop is no time-out: the login was cut
    // short from outside.
    const bool timed_out = deadline.passed() || login.error().find<DeadlineExceeded>() != nullptr;
    auto code = timed_out && !stop::requested() ? codes::kAuthTimeout : codes::kAuthSiteLoginFailed;
    return writeFailure(fmt::format("{}: {}", kLoginText, login.error()), code, out, err);
  }

  CorvaneResult result;
  result.Success = true;
  if (plan->authOnly) {
    auth.Close();
    return writeDocument(result, out, err, 0);
  }

  // A second login renews the session in place: the fetches hold it by
  // reference, so every later request carries the new one.
  retry.loginAgain = log_in;
  session.retry = retry_policy;

  // Every listed mode's arguments before the first fetch of any.
  if (auto refused = checkArguments(*plan, opts)) {
    return writeFailure(std::move(*refused), codes::kInvalidArgs, out, err);
  }
  const npbs::PortalCall call{deadline, transport, session, sleeper, LocalDate::today()};
  if (auto failed = runModes(*plan, call, opts, result)) {
    return writeDocument(*failed, out, err, 1);
  }
  // A stop that cut short a fetch whose failure is only logged leaves its
  // section out of a document that would read as a success: a stopped run
  // ends as stopped, reported as its last hard fetch would be.
  if (stop::requested()) {
    const Operation* last_hard = nullptr;
    for (const Operation* op : plan->fetches) {
      if (op->failure == Failure::Hard) last_hard = op;
    }
    if (last_hard != nullptr) {
      return writeFailure(fmt::format("{}: {}", last_hard->report.text, stop::text()),
                          last_hard->report.code, out, err);
    }
  }

  auth.Close();
  return writeDocument(result, out, err, 0);
}

}  // namespace

}  // namespace corvane::cli
