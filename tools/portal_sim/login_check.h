#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/ossl.h"
#include "tools/portal_sim/der.h"

// The portal's side of the certificate login: the PKCS #7 signature over the
// fixed login text and the encrypted VID message, checked against the
// institutions the simulator knows.
namespace corvane::portal_sim {

struct RegisteredInstitution {
  std::string userNo;
  der::Bytes certDer;    // signCert.der
  der::Bytes randomNum;  // the key's NPKI random number
};

// Reads DIR/signCert.der and DIR/randomnum.hex.
[[nodiscard]] Result<RegisteredInstitution> loadInstitution(const std::string& dir,
                                                            const std::string& user_no);

using Form = std::map<std::string, std::string>;

// application/x-www-form-urlencoded; error on a malformed escape or a repeated name.
[[nodiscard]] Result<Form> parseForm(std::string_view body);

[[nodiscard]] std::optional<der::Bytes> fromHex(std::string_view hex);

class LoginVerifier {
 public:
  // `server_key_pem`: the key whose certificate the client encrypts the VID
  // under. `server_cert_der` (optional) also pins the certificate id the VID
  // message names. `ca_der` (optional) is the CA signer certificates must chain to.
  [[nodiscard]] static Result<LoginVerifier> create(const std::string& server_key_pem_path,
                                                    const std::string& server_cert_der_path,
                                                    const std::string& ca_der_path);

  void add(RegisteredInstitution institution);

  // Also accepts VID messages that name `cert` (the certificate of the TLS
  // handshake, which clients without a configured one seal the VID for).
  void acceptCertificate(std::shared_ptr<X509> cert);
  // The key VID messages are opened with; null when none was given.
  [[nodiscard]] EVP_PKEY* serverKey() const { return serverKey_.get(); }

  // The institution code on success; otherwise why the login is refused.
  [[nodiscard]] Result<std::string> verify(const Form& form) const;

 private:
  [[nodiscard]] Result<void> checkSignature(std::string_view hex,
                                            const RegisteredInstitution& inst) const;
  [[nodiscard]] Result<void> checkVid(std::string_view hex,
                                      const RegisteredInstitution& inst) const;

  std::shared_ptr<EVP_PKEY> serverKey_;
  std::vector<std::shared_ptr<X509>> serverCerts_;  // empty: any certificate id
  std::shared_ptr<X509> ca_;
  std::map<std::string, RegisteredInstitution> institutions_;
};

}  // namespace corvane::portal_sim
