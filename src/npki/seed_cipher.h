#pragma once

#include <openssl/crypto.h>

#include <memory>

#include "base/der.h"
#include "base/error.h"
#include "npki/key_pair.h"
#include "npki/pbes2.h"

namespace corvane::npki {

inline constexpr std::size_t kSeedBlockSize = 16;
inline constexpr std::size_t kSeedKeySize = 16;
inline constexpr const char* kSeedCbcOid = "1.2.410.200004.1.4";

// SEED-CBC decryption without any padding handling. Key and IV must be 16
// bytes and the ciphertext a non-empty run of whole blocks.
[[nodiscard]] Result<der::Bytes> seedCbcDecryptBlocks(der::ByteView key, der::ByteView iv,
                                                      der::ByteView ciphertext);

// The legacy scheme's decryption: every one of the last p bytes must equal p.
[[nodiscard]] Result<der::Bytes> seedCBCDecryptRaw(der::ByteView key, der::ByteView iv,
                                                   der::ByteView ciphertext);

// The PBES2 registry entry for SEED-CBC; only the last byte of the padding is
// examined, as the decryptor's contract has it.
class SeedCBCCipher final : public Pbes2Cipher {
 public:
  [[nodiscard]] std::size_t keySize() const override { return kSeedKeySize; }
  [[nodiscard]] Result<der::Bytes> decrypt(der::ByteView key, der::ByteView iv,
                                           der::ByteView ciphertext) const override;
  static std::unique_ptr<Pbes2Cipher> make() { return std::make_unique<SeedCBCCipher>(); }
};

// Overwrites key material when it goes out of scope.
class Wipe {
 public:
  explicit Wipe(der::Bytes& bytes) : bytes_(bytes) {}
  ~Wipe() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  Wipe(const Wipe&) = delete;
  Wipe& operator=(const Wipe&) = delete;

 private:
  der::Bytes& bytes_;
};

}  // namespace corvane::npki
