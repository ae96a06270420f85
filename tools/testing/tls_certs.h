#pragma once

#include <string>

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

// `issuer_cn` names the CA (so that two sets can be told apart).
[[nodiscard]] Result<TlsMaterial> makeTlsMaterial(const std::string& issuer_cn = "corvane test CA");

// Writes `text` to `path` (mode 0600); error when it cannot.
[[nodiscard]] Result<void> writeTextFile(const std::string& path, const std::string& text);

}  // namespace corvane::testing
