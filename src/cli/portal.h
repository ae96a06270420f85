#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/deadline.h"
#include "base/error.h"
#include "npbs/fetch.h"
#include "npbs/http.h"

// The portal as the driver sees it: a client that logs in and then carries
// every request over its transport. Tests hand the driver a client of their
// own whose transport answers from a script, so whole modes run without a
// network; the fetches themselves are always the real ones.
namespace corvane::cli {

// The logged-in client (the AuthClient in a real run).
class PortalClient {
 public:
  virtual ~PortalClient() = default;
  [[nodiscard]] virtual Result<void> Login(const Deadline& deadline,
                                           const std::string& user_no) = 0;
  [[nodiscard]] virtual std::string GetSessionID() const = 0;
  [[nodiscard]] virtual std::string GetCcsession() const = 0;
  [[nodiscard]] virtual std::string GetWmonid() const = 0;
  [[nodiscard]] virtual npbs::Transport& transport() = 0;
  // Every later request, the login's included, goes through `wrapper`, which
  // passes it on to transport(). A client whose login sends nothing over
  // transport() may ignore it.
  virtual void sendThrough(npbs::Transport& wrapper) { (void)wrapper; }
  virtual void Close() {}
};

struct Portal {
  // `password` is a view of the driver's Secret, valid for the call only.
  std::function<Result<std::unique_ptr<PortalClient>>(const std::string& cert_dir,
                                                      std::string_view password)>
      NewAuthClient;
  npbs::Sleeper* sleeper = nullptr;  // the pauses of multi-request fetches; nullptr: real ones
};

// The real portal.
[[nodiscard]] Portal realPortal();

}  // namespace corvane::cli
