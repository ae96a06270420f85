#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/flags.h"
#include "npbs/recording_transport.h"
#include "npbs/redaction.h"

// -capture DIR: a record of one run that holds no personal data, for the
// vendor who has to see what the portal sent on a failed night, and for the
// simulator to serve again (corvane-portal-sim --replay DIR).
//
// The folder holds one file per exchange with the portal, in order, the
// run's document (result.json), its progress log (log.txt), manifest.json and
// README.txt. Every personal value in them is a pseudonym of the same shape
// under a key made for this capture and never written (npbs/redaction.h).
// The login's signed proofs, the certificate, its serial, the random number,
// the password and every cookie value are never written at all.
namespace corvane::cli {

// A stream that writes to `target` and keeps a copy of what went through.
class CopyingStream final : public std::ostream {
 public:
  explicit CopyingStream(std::ostream& target);
  [[nodiscard]] const std::string& copy() const { return buf_.copy; }

 private:
  struct Buf final : std::streambuf {
    explicit Buf(std::ostream& t) : target(t) {}
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;
    std::ostream& target;
    std::string copy;
  };
  Buf buf_;
};

class Capture final : public npbs::ExchangeRecorder {
 public:
  // Creates `dir` owner-only (or takes it when it is an empty folder) and
  // writes README.txt into it. Fails, touching nothing, when `dir` is a file
  // or a folder that holds anything. `given` names the flags on the command
  // line, in order.
  [[nodiscard]] static Result<std::unique_ptr<Capture>> open(const std::string& dir,
                                                             const Options& opts,
                                                             std::vector<std::string> given);

  // The progress log goes through this stream (to `log`, and into the capture).
  [[nodiscard]] std::ostream& logThrough(std::ostream& log);
  // So does the document (to `out`).
  [[nodiscard]] std::ostream& documentThrough(std::ostream& out);

  void record(const npbs::HttpRequest& request,
              const std::expected<npbs::HttpResponse, npbs::HttpError>& outcome) override;

  // Writes result.json, log.txt and manifest.json; warns in the log when a
  // file could not be written.
  void finish(int exit_status);

 private:
  Capture(std::string dir, const Options& opts, std::vector<std::string> given);
  void write(const std::string& name, std::string_view bytes);

  std::string dir_;
  npbs::Pseudonyms names_;
  std::vector<std::string> given_;
  std::vector<std::pair<std::string, std::string>> flagValues_;  // pseudonymous where personal
  std::vector<std::string> replayArgs_;
  std::vector<std::pair<std::string, std::string>> replayEnv_;
  std::string mode_;
  std::string institution_;  // the institution code's pseudonym
  std::string startedAt_, localDate_;
  std::vector<std::string> files_;
  std::vector<std::string> unwritten_;
  int sequence_ = 0;
  std::unique_ptr<CopyingStream> log_, document_;
};

// The run's document with the capture's replacements: values under "data"
// as the answers' cells were replaced, the error text as free text; the
// envelopes' own dates, months and years (the run's, from its clock and
// flags), numbers and keys as written.
[[nodiscard]] std::string redactDocument(std::string_view json, npbs::Pseudonyms& names);

}  // namespace corvane::cli
