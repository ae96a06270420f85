#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"
#include "npbs/areas/roster.h"
#include "npbs/http.h"
#include "npbs/session.h"

// The portal as the driver uses it: the logged-in client and the fetch
// operations. The real implementations talk to the portal; tests hand the
// driver their own to run whole modes without a network.
namespace corvane::cli {

// What every fetch receives from the run.
struct FetchContext {
  const Deadline& deadline;
  npbs::HttpClient* http;  // the logged-in client's; null behind test doubles
  const npbs::PortalSession& session;
};

// The logged-in client as the driver sees it (the AuthClient in a real run).
class PortalClient {
 public:
  virtual ~PortalClient() = default;
  [[nodiscard]] virtual Result<void> Login(const Deadline& deadline,
                                           const std::string& user_no) = 0;
  [[nodiscard]] virtual std::string GetSessionID() const = 0;
  [[nodiscard]] virtual std::string GetCcsession() const = 0;
  [[nodiscard]] virtual std::string GetWmonid() const = 0;
  [[nodiscard]] virtual npbs::HttpClient* httpClient() = 0;
  virtual void Close() {}
};

template <class Rows>
using FetchFn = std::function<Result<Rows>(const FetchContext&)>;

struct Portal {
  std::function<Result<std::unique_ptr<PortalClient>>(const std::string& cert_dir,
                                                      const std::string& password)>
      NewAuthClient;
  FetchFn<std::vector<npbs::Beneficiary>> FetchBeneficiaries;
  FetchFn<std::vector<npbs::Contract>> FetchContracts;
};

// The operations that talk to the portal.
[[nodiscard]] Portal realPortal();

}  // namespace corvane::cli
