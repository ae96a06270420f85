#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"
#include "base/ossl.h"
#include "npbs/http.h"

namespace corvane::npbs {

// The logged-in client: the institution's credential, the HTTP client with its
// cookie jar, and the portal session id once Login has found one.
class AuthClient {
 public:
  // Loads the key pair from `cert_dir` ("인증서 로드 실패: %w" on failure), reads
  // the NPKI random number and builds the HTTP client.
  [[nodiscard]] static Result<std::unique_ptr<AuthClient>> New(const std::string& cert_dir,
                                                               std::string_view password);

  // The certificate login under the run deadline; sets the session id. A
  // failure that may pass (no connection, an answer other than a redirect cut
  // off, the portal's certificate not fetched from the handshake) carries
  // TransientFault; any other answer of the portal is a LoginError, which only
  // a 5xx page or a 2xx page that is not the portal's alert page (a gateway's
  // maintenance notice, its title in the text, marked GatewayPage) makes worth
  // another try (isPassingFault).
  [[nodiscard]] Result<void> Login(const Deadline& deadline, const std::string& user_no);

  [[nodiscard]] const std::string& GetSessionID() const { return sessionID_; }
  [[nodiscard]] std::string GetCcsession() const;
  [[nodiscard]] std::string GetWmonid() const;
  void Close() {}

  [[nodiscard]] HttpClient& httpClient() { return *httpClient_; }
  // What the login and the fetches send through: the HTTP client, or a
  // transport that wraps it (a recording one).
  [[nodiscard]] Transport& transport() { return through_ != nullptr ? *through_ : *httpClient_; }
  void sendThrough(Transport& wrapper) { through_ = &wrapper; }

 private:
  AuthClient() = default;

  std::unique_ptr<HttpClient> httpClient_;
  Transport* through_ = nullptr;
  ossl::X509Ptr cert_;
  ossl::EvpPkeyPtr privKey_;
  std::vector<std::uint8_t> npkiRandomNum_;
  std::string sessionID_;
};

// The session id after the first "SESSIONCHECK!" in a Location value or a
// page, up to the first byte that cannot be part of it in a URL ("&", a quote,
// "<", ">", ";", "#", "?", white space or a control byte); none without a
// marker.
[[nodiscard]] std::optional<std::string> sessionIdAfterMarker(std::string_view text);

// NewAuthClient of the driver's algorithm.
[[nodiscard]] inline Result<std::unique_ptr<AuthClient>> NewAuthClient(const std::string& cert_dir,
                                                                       std::string_view password) {
  return AuthClient::New(cert_dir, password);
}

}  // namespace corvane::npbs
