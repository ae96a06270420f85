#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/ossl.h"
#include "base/secret.h"

namespace corvane::npki {

// An institution's NPKI credential, decrypted.
struct KeyPair {
  ossl::X509Ptr cert;
  ossl::EvpPkeyPtr key;
  // The decrypted PrivateKeyInfo, attributes included; absent when the PBES2
  // key loaded but its raw bytes could not be recovered. Read for the NPKI
  // random number and then cleared.
  std::optional<Secret> pkcs8;
};

// Loads OpenSSL's `default` and `legacy` providers (SEED lives in `legacy`),
// fetches SEED-CBC and registers it with the PBES2 decryptor. Runs once; later
// calls return the first outcome. LoadKeyPair calls it itself.
[[nodiscard]] Result<void> InitCrypto();

// Reads `signCert.der` and `signPri.key` from `dir` and decrypts the key with
// `password` under either NPKI scheme (PBES2 + SEED-CBC or seedCBCWithSHA1).
// A certificate outside its validity period at `now` is refused before the
// key file is read (an error of kind CertificateValidityError); one that
// expires within 30 days logs a warning line and loads.
[[nodiscard]] Result<KeyPair> LoadKeyPair(const std::string& dir, std::string_view password,
                                          std::time_t now = std::time(nullptr));

}  // namespace corvane::npki
