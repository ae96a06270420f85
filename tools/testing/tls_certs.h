#pragma once

#include <openssl/x509.h>

#include <string>
#include <string_view>

#include "base/error.h"

// Throw-away TLS material for loopback servers in tests, the simulator and the
// demo: a self-signed test CA and a server certificate for 127.0.0.1 and
// localhost signed by it. Made in memory at start-up, never kept.
namespace corvane::testing {

struct TlsMaterial {
  std::string caCertPem;      // trust this (SSL_CERT_FILE / CURLOPT_CAINFO)
  std::string serverCertPem;  // leaf, CN and SAN 127.0.0.1 / localhost
  std::string serverKeyPem;   // PKCS #8, unencrypted
};

// `issuer_cn` names the CA (so that two sets can be told apart). The server
// certificate carries `server_key` when given (a server whose TLS key is also
// its key for other purposes), else a new RSA key.
[[nodiscard]] Result<TlsMaterial> makeTlsMaterial(const std::string& issuer_cn = "corvane test CA",
                                                  EVP_PKEY* server_key = nullptr);

// Adds the X.509 v3 extension `nid` written in OpenSSL's configuration syntax
// ("critical,CA:TRUE"); `issuer` may be `cert` itself.
[[nodiscard]] bool addExtension(X509* cert, X509* issuer, int nid, const char* value);

// Writes `data` to `path`, readable by the owner only (keys and credentials
// go through here); error when it cannot.
[[nodiscard]] Result<void> writePrivateFile(const std::string& path, std::string_view data);

}  // namespace corvane::testing
