#pragma once

#include <openssl/x509.h>

#include <string>
#include <utility>

#include "base/error.h"
#include "base/ossl.h"
#include "tools/npki_fixtures/npki_fixtures.h"

namespace corvane::e2e {

// A CA of a suite's own, which the suite's simulator is told to trust, and
// the one key that the suite's certificates share.
struct SuiteCa {
  ossl::EvpPkeyPtr caKey, key;
  ossl::X509Ptr ca;
};

// Makes the CA named `name` and writes it as DER to `ca_der_path` (the
// simulator's --ca).
inline Result<SuiteCa> makeSuiteCa(const std::string& name, const std::string& ca_der_path) {
  auto ca_key = fixtures::newRsaKey();
  if (!ca_key) return std::unexpected(std::move(ca_key.error()));
  auto key = fixtures::newRsaKey();
  if (!key) return std::unexpected(std::move(key.error()));
  auto ca =
      fixtures::makeCertificate(ca_key->get(), name, fixtures::CertKind::Ca, nullptr, nullptr, 1);
  if (!ca) return std::unexpected(std::move(ca.error()));
  auto ca_der = ossl::toDer(i2d_X509, static_cast<const X509*>(ca->get()));
  if (!ca_der) return std::unexpected(std::move(ca_der.error()));
  if (auto written = fixtures::writeFile(ca_der_path, *ca_der); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return SuiteCa{std::move(*ca_key), std::move(*key), std::move(*ca)};
}

}  // namespace corvane::e2e
