#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

// The command line: flags with one or two dashes, the value after "=" or as the
// next argument; boolean flags stand alone or take "=true"/"=false". Every
// argument is a flag or a flag's value: any other is refused, as an undeclared
// flag is, rather than taken for the end of the flags (which would drop the
// ones after it unseen). "--" may close the list.
namespace corvane::cli {

// The flags that the portal's queries take: what a mode's fetches read. Each
// mode of a run works on its own copy, its defaults filled in (cli/modes.h).
struct QueryArgs {
  std::string ltcMgmtNo;
  std::string receiptNo;
  std::string month;
  std::string planId;
  std::string recipientId;
  std::string active;
  std::string status;
  std::string from;
  std::string to;
  std::string year;
  std::string yearMonth;
  bool detail = false;
  std::string scheduleType = "all";
};

// Every flag's value; the defaults are the flags' defaults. One for the whole
// run: it holds the password, and is never copied.
struct Options : QueryArgs {
  bool version = false;
  bool schema = false;     // print the result document's JSON Schema and exit
  bool listCerts = false;  // list the NPKI certificates found and exit
  std::string certRoot;    // where -list-certs looks: a path list
  std::string certDir;
  Secret password;           // cleared once the key is decrypted
  std::string passwordFile;  // read when `password` is empty (see cli/password.h)
  std::string userNo;
  std::string mode = "all";
  std::int64_t timeout = 120;  // seconds
  bool strict = false;         // a portal answer without a column a record reads fails its fetch

  // Unattended runs.
  std::int64_t retry = 0;       // repeats of a request after a passing fault
  std::int64_t retryWait = 45;  // seconds after a rate-limit notice; the back-off's cap
  std::string output;           // -o: the document to this file instead of stdout
  std::string logFile;          // -log: the progress log appended to this file
  bool savePassword = false;    // store the password for -cert-dir and exit
  bool forgetPassword = false;  // remove the stored password for -cert-dir and exit
  bool quiet = false;           // no progress log; warnings about the result still written
  std::string capture;          // -capture: a record of the run without personal data, here
};

// Why parsing did not give options: a help request (-h, -help) or a refused
// command line with the parser's message.
struct FlagError {
  bool help = false;
  std::string message;
};

// The value of -password goes into a Secret and nowhere else: its bytes in
// `args` are overwritten, and so is the argument in the process's own command
// line (platform::hideArgument).
[[nodiscard]] std::expected<Options, FlagError> parseFlags(std::span<std::string> args);

// The positions in `args` that give flag `name` (written in any of its forms)
// and its value, as far as parseFlags reads.
[[nodiscard]] std::vector<std::size_t> flagPositions(std::span<const std::string> args,
                                                     std::string_view name);

// The names of the flags `args` gives, in order, as far as parseFlags reads.
[[nodiscard]] std::vector<std::string> flagNamesGiven(std::span<const std::string> args);

// The usage listing: every flag sorted by name, with its help text and default.
[[nodiscard]] std::string usage();

}  // namespace corvane::cli
