#pragma once

#include <string>

namespace corvane::npbs {

// The read-only record every fetch receives, built by the driver after login.
struct PortalSession {
  bool saveRawResponses = false;  // roster and contracts also write their raw answer
  bool verbose = false;           // fetches and fetchAPI write progress lines
  std::string userNo;             // the institution code
  std::string sessionID;          // never logged
  std::string ccsession;          // cookie value, never logged
  std::string wmonid;             // cookie value, never logged
};

}  // namespace corvane::npbs
