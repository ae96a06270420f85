#pragma once

#include <string>
#include <vector>

#include "npbs/retry.h"

namespace corvane::npbs {

// The read-only record every fetch receives, built by the driver after login.
struct PortalSession {
  bool verbose = false;   // fetches and fetchAPI write progress lines
  std::string userNo;     // the institution code
  std::string sessionID;  // never logged
  std::string ccsession;  // cookie value, never logged
  std::string wmonid;     // cookie value, never logged
  // An answer without a column its records read fails the fetch, and so does
  // a request a loop over items would skip.
  bool strict = false;

  // The endpoints (by label) and sets of missing columns reported so far in
  // this run: each pair is reported once, however many requests meet it, and
  // another set on the same endpoint is reported too. Not part of what the
  // session says, only of what the run has already told.
  mutable std::vector<std::string> columnsReported{};

  // How a request that failed for a passing reason is repeated; nullptr:
  // never. A second login renews the three session values above in place, so
  // every later request (and a repeated one) carries the new session.
  const RetryPolicy* retry = nullptr;
};

// The session values a request document repeats.
struct SessionValues {
  std::string sessionID, ccsession, wmonid;
  friend bool operator==(const SessionValues&, const SessionValues&) = default;
};

[[nodiscard]] inline SessionValues sessionValuesOf(const PortalSession& s) {
  return {s.sessionID, s.ccsession, s.wmonid};
}

}  // namespace corvane::npbs
