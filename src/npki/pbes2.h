#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/der.h"
#include "base/error.h"
#include "base/ossl.h"

// PKCS #8 EncryptedPrivateKeyInfo decryption under PBES2 with PBKDF2. Written
// here rather than taken from OpenSSL because OpenSSL's decryptor has no
// pluggable cipher registry and reports failures in its own words.
namespace corvane::npki {

// A block cipher the decryptor can use, looked up by the dotted OID of the
// file's encryption scheme.
class Pbes2Cipher {
 public:
  virtual ~Pbes2Cipher() = default;
  // Bytes of PBKDF2 output the cipher takes as its key.
  [[nodiscard]] virtual std::size_t keySize() const = 0;
  // Decrypts and strips the padding.
  [[nodiscard]] virtual Result<der::Bytes> decrypt(der::ByteView key, der::ByteView iv,
                                                   der::ByteView ciphertext) const = 0;
};

using Pbes2CipherFactory = std::unique_ptr<Pbes2Cipher> (*)();

// Adds or replaces a registry entry. Meant for start-up, before any file is read.
void RegisterPbes2Cipher(std::string dotted_oid, Pbes2CipherFactory make);

struct Pbes2Limits {
  // Files asking for more PBKDF2 rounds are refused (only the fuzzer sets it).
  std::int64_t maxIterations = std::numeric_limits<std::int64_t>::max();
};

// The PBKDF2 parameters of a PBES2 file; `prf` is HMAC-SHA1's digest when the
// file names no PRF. A key length in the file is skipped: the cipher sets it.
struct Pbkdf2Params {
  der::ByteView salt;
  std::int64_t iterations = 0;
  const EVP_MD* prf = nullptr;
};
[[nodiscard]] Result<Pbkdf2Params> readPbkdf2Params(const std::optional<der::Element>& params);

// Decrypts a DER EncryptedPrivateKeyInfo and parses the plaintext as a PKCS #8
// PrivateKeyInfo. The password is used as its bytes.
[[nodiscard]] Result<ossl::EvpPkeyPtr> DecryptPBES2(der::ByteView file, std::string_view password,
                                                    const Pbes2Limits& limits = {});

}  // namespace corvane::npki
