/*
 * Provides SEED-CBC decryption through OpenSSL and registers it as a PBES2 cipher. InitCrypto runs
 * initOnce a single time per process: it loads the default and legacy providers, fetches SEED-CBC
 * into a shared, never-destroyed CryptoState, and registers SeedCBCCipher only when all of that
 * succeeded; otherwise the stored failure is returned by every later InitCrypto call.
 * seedCbcDecryptBlocks calls InitCrypto itself and does the raw block decryption. The two padding
 * variants built on it, seedCBCDecryptRaw with a full check and SeedCBCCipher::decrypt with a
 * last-byte check, wipe any plaintext they reject or trim.
 */
#include "npki/seed_cipher.h"

#include <openssl/provider.h>

#include <mutex>
#include <optional>

#include "base/ossl.h"

namespace corvane::npki {
namespace {

// Shared by all decryptions after initOnce; a set `failure` means the fields after the failing
// step stayed empty.
struct CryptoState {
  ossl::ProviderPtr defaultProvider;
  ossl::ProviderPtr legacyProvider;
  ossl::EvpCipherPtr seed;
  std::optional<Error> failure;
};

// Never destroyed: OpenSSL's own exit handler releases the handles (below),
// whatever the order of static destructors.
CryptoState& state() {
  static CryptoState* s = new CryptoState;
  return *s;
}

// Runs from OPENSSL_atexit and frees the cipher before the providers that supply it.
void releaseCrypto() {
  CryptoState& s = state();
  s.seed.reset();
  s.legacyProvider.reset();
  s.defaultProvider.reset();
}

void initOnce() {
  CryptoState& s = state();
  // Loading any provider explicitly switches off the implicit default one,
  // so both are loaded.
  s.defaultProvider.reset(OSSL_PROVIDER_load(nullptr, "default"));
  if (!s.defaultProvider) {
    s.failure = ossl::error("cannot load the OpenSSL \"default\" provider");
    return;
  }
  // The release handler is registered only once a provider exists to release.
  OPENSSL_atexit(releaseCrypto);
  s.legacyProvider.reset(OSSL_PROVIDER_load(nullptr, "legacy"));
  if (!s.legacyProvider) {
    s.failure = ossl::error("cannot load the OpenSSL \"legacy\" provider, which SEED-CBC needs");
    return;
  }
  s.seed.reset(EVP_CIPHER_fetch(nullptr, "SEED-CBC", nullptr));
  if (!s.seed) {
    s.failure = ossl::error("SEED-CBC is not available from the OpenSSL \"legacy\" provider");
    return;
  }
  // Registration comes last, so a failure at any earlier step leaves SEED-CBC unsupported rather
  // than half-working. DecryptPBES2 does not call InitCrypto, so it finds SEED-CBC only after
  // InitCrypto has run.
  RegisterPbes2Cipher(kSeedCbcOid, &SeedCBCCipher::make);
}

}  // namespace

// Once the flag is set, a failed initialisation is not retried; every later call returns the
// stored failure.
Result<void> InitCrypto() {
  static std::once_flag once;
  std::call_once(once, initOnce);
  if (state().failure) return std::unexpected(*state().failure);
  return {};
}

Result<der::Bytes> seedCbcDecryptBlocks(der::ByteView key, der::ByteView iv,
                                        der::ByteView ciphertext) {
  if (auto init = InitCrypto(); !init) return std::unexpected(std::move(init.error()));
  if (key.size() != kSeedKeySize) return failf("SEED key of {} bytes, need 16", key.size());
  if (iv.size() != kSeedBlockSize)
    return failf("IV length {} is not the SEED block size", iv.size());
  // Refusing empty input here lets callers read the last byte of any successful result without a
  // size check.
  if (ciphertext.empty()) return fail("empty ciphertext");
  if (ciphertext.size() % kSeedBlockSize != 0) {
    return failf("ciphertext length {} not multiple of block size", ciphertext.size());
  }
  ossl::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  der::Bytes out(ciphertext.size());
  int n = 0;
  int tail = 0;
  // Padding is off because the callers strip it themselves. With whole blocks and no padding,
  // Final adds nothing, so n + tail equals the ciphertext size.
  if (!ctx ||
      EVP_DecryptInit_ex2(ctx.get(), state().seed.get(), key.data(), iv.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &n, ciphertext.data(),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
    // `out` may already hold partial plaintext, so it is wiped before the error returns.
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(ossl::error("SEED-CBC decryption failed"));
  }
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

namespace {

// A rejected plaintext is wiped before it is dropped: it may hold key material.
std::unexpected<Error> dropPlaintext(der::Bytes& p, std::string message) {
  OPENSSL_cleanse(p.data(), p.size());
  return std::unexpected(Error(std::move(message)));
}

void stripPadding(der::Bytes& p, unsigned pad) {
  // The trimmed bytes are cleansed first, because resize alone leaves them in the vector's spare
  // capacity.
  OPENSSL_cleanse(p.data() + p.size() - pad, pad);
  p.resize(p.size() - pad);
}

}  // namespace

Result<der::Bytes> seedCBCDecryptRaw(der::ByteView key, der::ByteView iv,
                                     der::ByteView ciphertext) {
  auto plain = seedCbcDecryptBlocks(key, iv, ciphertext);
  if (!plain) return plain;
  der::Bytes& p = *plain;
  // `p` is non-empty here, because seedCbcDecryptBlocks refuses empty ciphertext.
  unsigned pad = p.back();
  // For example, a last byte of 4 requires the final four bytes all to be 4; 0 or anything over 16
  // is refused before the loop.
  if (pad < 1 || pad > kSeedBlockSize)
    return dropPlaintext(p, fmt::format("잘못된 PKCS#7 패딩: {}", pad));
  for (std::size_t i = p.size() - pad; i < p.size(); ++i) {
    if (p[i] != pad) return dropPlaintext(p, fmt::format("PKCS#7 패딩 검증 실패 (offset {})", i));
  }
  stripPadding(p, pad);
  return plain;
}

Result<der::Bytes> SeedCBCCipher::decrypt(der::ByteView key, der::ByteView iv,
                                          der::ByteView ciphertext) const {
  // An empty ciphertext passes this check and is then rejected by seedCbcDecryptBlocks as empty.
  if (!ciphertext.empty() && ciphertext.size() % kSeedBlockSize != 0) {
    return failf("ciphertext length {} not multiple of block size", ciphertext.size());
  }
  auto plain = seedCbcDecryptBlocks(key, iv, ciphertext);
  if (!plain) return plain;
  der::Bytes& p = *plain;
  // Only the last byte is examined here: the PBES2 path is lenient by design.
  unsigned pad = p.back();
  // A last byte of 5 drops five bytes, whatever the other four hold.
  if (pad < 1 || pad > kSeedBlockSize)
    return dropPlaintext(p, fmt::format("invalid PKCS#7 padding: {}", pad));
  stripPadding(p, pad);
  return plain;
}

}  // namespace corvane::npki
