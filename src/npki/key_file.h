#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/der.h"
#include "base/error.h"
#include "base/ossl.h"
#include "base/secret.h"
#include "npki/pbes2.h"

// The steps of key-file decryption, exposed for the tests and the fuzzer.
namespace corvane::npki {

struct DecryptedKey {
  ossl::EvpPkeyPtr key;
  std::optional<Secret> pkcs8;
};

// Recognises the scheme of `signPri.key` bytes and decrypts them. Errors carry
// the same texts as LoadKeyPair's, below its certificate and file steps.
[[nodiscard]] Result<DecryptedKey> decryptKeyFile(der::ByteView key_file, std::string_view password,
                                                  const Pbes2Limits& limits = {});

// The outer algorithm OID of an EncryptedPrivateKeyInfo-shaped file.
[[nodiscard]] Result<der::Oid> detectEncryptionOID(der::ByteView key_file);

[[nodiscard]] Result<DecryptedKey> loadKeyPairPBES2(der::ByteView key_file,
                                                    std::string_view password,
                                                    const Pbes2Limits& limits = {});
[[nodiscard]] Result<DecryptedKey> loadKeyPairLegacy(der::ByteView key_file,
                                                     std::string_view password,
                                                     const Pbes2Limits& limits = {});

// Recovers the PrivateKeyInfo bytes that the PBES2 decryptor does not hand
// out: PBKDF2 with the file's PRF, always SEED-CBC, last-byte padding check
// only. The bytes hold the private key: the caller wipes them.
[[nodiscard]] Result<der::Bytes> decryptPKCS8RawPBES2(der::ByteView key_file,
                                                      std::string_view password,
                                                      const Pbes2Limits& limits = {});

// seedCBCWithSHA1: PBKDF1-SHA1 key, IV rebuilt from the PrivateKeyInfo header.
[[nodiscard]] Result<der::Bytes> decryptSeedCBCWithSHA1(der::ByteView key_file,
                                                        std::string_view password,
                                                        const Pbes2Limits& limits = {});

// SHA-1(password || salt), then re-hashed until `iterations` digests were
// made; a count below 2 gives a single digest.
[[nodiscard]] std::array<std::uint8_t, 20> pbkdf1SHA1(std::string_view password, der::ByteView salt,
                                                      std::int64_t iterations);

// The first 16 bytes of an RSA PrivateKeyInfo of `length` bytes in total.
[[nodiscard]] std::array<std::uint8_t, 16> privateKeyInfoHeader(std::size_t length);

}  // namespace corvane::npki
