#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// What the simulator does wrong on purpose. The same names serve as
// command-line flags (--rate-limit=code) and as query parameters of the
// control endpoint (POST /__sim/faults?rate-limit=code), so one running
// simulator can play many scenes.
namespace corvane::portal_sim {

enum class RateLimit { Off, Notice, Code };
// How a verified login is answered.
enum class LoginAnswer { Ok, PortalPage, Elsewhere, Alert, NoLocation };
// A passing fault of the first login after the faults were set: a 500 page,
// or headers and then the connection ends before the body.
// Maintenance: the gateway's maintenance page (status 200, HTML) in place of
// the login's answer.
enum class LoginFault { Off, ServerError, Drop, Maintenance };
// How a dataset answer is written: as usual, with every attribute in single
// quotes, or after a long prolog (blank lines, a byte order mark, the
// declaration, a comment, a processing instruction and a DOCTYPE), all of it
// XML the portal's platform may send.
enum class XmlStyle { Plain, SingleQuotes, Prolog };
// Which follow-up page reveals the session id after "SESSIONCHECK!".
// Quoted: in a script of the first page, the id closed by a quote, not by "&".
enum class SessionCheck { Body, Location, Manage, None, Quoted };

struct Faults {
  // Data answers (all endpoints, or only the one named by `only`).
  RateLimit rateLimit = RateLimit::Off;
  bool businessError = false;
  bool serverError = false;
  bool redirect = false;  // a 302 to the login page, as when the session has ended
  // The session ends for real: this answer and every later one to that
  // session are the 302 to the login page, until the client logs in again.
  bool endSession = false;
  bool drop = false;
  // The gateway's maintenance page (status 200, HTML) in place of the answer.
  bool maintenance = false;
  bool gzip = false;
  XmlStyle xmlStyle = XmlStyle::Plain;
  int delayMs = 0;
  // Columns the answers no longer have, as after a change of the portal's
  // screens: gone from every dataset's column list and rows.
  std::vector<std::string> dropColumns;
  std::string only;
  // Of the requests `only` selects, counted from 1 since the faults were set:
  // the first that fails, and how many fail from there (0: all later ones).
  int from = 1;
  int times = 0;
  // Login.
  LoginAnswer login = LoginAnswer::Ok;
  LoginFault loginFault = LoginFault::Off;
  int loginDelayMs = 0;
  SessionCheck sessionCheck = SessionCheck::Body;

  [[nodiscard]] bool appliesTo(std::string_view path) const { return only.empty() || only == path; }
  // Whether the n-th request that `only` selects fails.
  [[nodiscard]] bool fires(long n) const { return n >= from && (times == 0 || n < from + times); }
};

// Sets one switch by name; error for an unknown name or value.
[[nodiscard]] Result<void> setFault(Faults& faults, std::string_view name, std::string_view value);

// One line per switch, for the control endpoint's answer.
[[nodiscard]] std::string describe(const Faults& faults);

}  // namespace corvane::portal_sim
