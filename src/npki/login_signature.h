#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace corvane::npki {

// The KISA randomNum attribute (1.2.410.200004.10.1.1.3) of a decrypted PKCS #8
// PrivateKeyInfo: the data bytes of its first BIT STRING value. Empty, and no
// error, when the key carries no such attribute.
[[nodiscard]] Result<std::vector<std::uint8_t>> ExtractNpkiRandomNum(
    std::span<const std::uint8_t> pkcs8);

// A DER PKCS #7 ContentInfo of type signedData over `content` (attached):
// SHA-256, the three signed attributes (contentType, signingTime as UTCTime,
// messageDigest), sha256WithRSAEncryption, the signer certificate only.
[[nodiscard]] Result<std::vector<std::uint8_t>> SignPKCS7(X509* cert, EVP_PKEY* key,
                                                          std::span<const std::uint8_t> content);

}  // namespace corvane::npki
