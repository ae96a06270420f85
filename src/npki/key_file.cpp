/*
 * Turns the bytes of an NPKI key file and a password into an OpenSSL private key, under either the
 * PBES2 scheme or the seedCBCWithSHA1 scheme. decryptKeyFile reads the outer algorithm OID and
 * hands off to loadKeyPairLegacy or loadKeyPairPBES2. The PBES2 path takes the key from
 * DecryptPBES2 and then separately recovers the raw PrivateKeyInfo bytes. The legacy path derives
 * a PBKDF1-SHA1 key, rebuilds the IV that the file lacks from the known PrivateKeyInfo header, and
 * parses the plaintext itself. LoadKeyPair reads signCert.der from a directory, refuses a
 * certificate outside its dates, and only then reads and decrypts signPri.key. Both entry points
 * call InitCrypto first.
 */
#include "npki/key_pair.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/platform.h"
#include "npki/certificate.h"
#include "npki/key_file.h"
#include "npki/key_scheme.h"
#include "npki/seed_cipher.h"

namespace corvane::npki {
namespace {

// Converts platform::readFile's bytes into der::Bytes and passes its error on unchanged.
Result<der::Bytes> readFile(const std::string& path) {
  auto bytes = platform::readFile(path);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return der::Bytes(bytes->begin(), bytes->end());
}

// The plaintext as a Secret; the buffer it came in is wiped.
Secret takeSecret(der::Bytes& plain) {
  // The Secret is built from plain before plain is wiped. The reverse order would hand the Secret
  // a wiped buffer.
  Secret out(plain);
  wipe(plain);
  return out;
}

// DER goes first into PKCS8_PRIV_KEY_INFO and then into EVP_PKEY, and each step fails with its own
// message.
Result<ossl::EvpPkeyPtr> parsePrivateKeyInfo(der::ByteView der) {
  const unsigned char* p = der.data();
  ossl::Pkcs8InfoPtr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!p8) return std::unexpected(ossl::error("not a PKCS #8 PrivateKeyInfo"));
  ossl::EvpPkeyPtr key(EVP_PKCS82PKEY(p8.get()));
  if (!key) return std::unexpected(ossl::error("unusable PKCS #8 private key"));
  return key;
}

}  // namespace

std::array<std::uint8_t, 20> pbkdf1SHA1(std::string_view password, der::ByteView salt,
                                        std::int64_t iterations) {
  std::array<std::uint8_t, 20> d{};
  ossl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  const EVP_MD* sha1 = EVP_sha1();
  unsigned int n = 0;
  bool ok = ctx && EVP_DigestInit_ex2(ctx.get(), sha1, nullptr) == 1 &&
            EVP_DigestUpdate(ctx.get(), password.data(), password.size()) == 1 &&
            EVP_DigestUpdate(ctx.get(), salt.data(), salt.size()) == 1 &&
            EVP_DigestFinal_ex(ctx.get(), d.data(), &n) == 1;
  // The loop starts at 1 because the first digest was made above. With iterations = 3: D1 =
  // SHA1(password||salt), D2 = SHA1(D1), D3 = SHA1(D2), and D3 is returned. Each round hashes d in
  // place: Update consumes it before Final overwrites it.
  for (std::int64_t i = 1; ok && i < iterations; ++i) {
    ok = EVP_DigestInit_ex2(ctx.get(), sha1, nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), d.data(), d.size()) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), d.data(), &n) == 1;
  }
  // SHA-1 from the default provider cannot fail short of a broken process.
  if (!ok) std::abort();
  return d;
}

// The total minus the first four bytes goes into bytes 2 and 3 as a big-endian length, and the
// remaining twelve bytes are fixed. For example, length 1218 gives body 1214 = 0x04BE, so bytes 2
// and 3 are 0x04 and 0xBE.
std::array<std::uint8_t, 16> privateKeyInfoHeader(std::size_t length) {
  std::size_t body = length - 4;
  return {0x30,
          0x82,
          static_cast<std::uint8_t>(body >> 8),
          static_cast<std::uint8_t>(body),
          0x02,
          0x01,
          0x00,
          0x30,
          0x0D,
          0x06,
          0x09,
          0x2A,
          0x86,
          0x48,
          0x86,
          0xF7};
}

// Walks the whole EncryptedPrivateKeyInfo shape, including the encrypted OCTET STRING, even though
// only the OID is returned. A file cut short after its OID is therefore rejected here, and every
// parse error is wrapped in one text.
Result<der::Oid> detectEncryptionOID(der::ByteView key_file) {
  auto parse = [&]() -> Result<der::Oid> {
    der::Reader top(key_file);
    auto info = top.enter(der::tag::Sequence);
    if (!info) return std::unexpected(std::move(info.error()));
    auto alg = info->enter(der::tag::Sequence);
    if (!alg) return std::unexpected(std::move(alg.error()));
    auto oid = alg->next(der::tag::Oid);
    if (!oid) return std::unexpected(std::move(oid.error()));
    // The algorithm parameters are optional. They are read and discarded only when something
    // follows the OID.
    if (!alg->empty()) {
      if (auto params = alg->next(); !params) return std::unexpected(std::move(params.error()));
    }
    if (auto data = info->next(der::tag::OctetString); !data) {
      return std::unexpected(std::move(data.error()));
    }
    return der::parseOid(oid->content);
  };
  auto oid = parse();
  if (!oid) return wrapped("EncryptedPrivateKeyInfo OID 감지 실패", std::move(oid.error()));
  return oid;
}

// Descends from EncryptedPrivateKeyInfo to the algorithm, to the PBES2 parameters, and from there
// to the key derivation function and the cipher. It keeps only the PBKDF2 parameters, the IV and
// the ciphertext. The scheme, KDF and cipher OIDs must be present but are not compared with
// anything.
Result<der::Bytes> decryptPKCS8RawPBES2(der::ByteView key_file, std::string_view password,
                                        const Pbes2Limits& limits) {
  der::Reader top(key_file);
  auto info = top.enter(der::tag::Sequence);
  if (!info) return std::unexpected(std::move(info.error()));
  auto alg = info->enter(der::tag::Sequence);
  if (!alg) return std::unexpected(std::move(alg.error()));
  if (auto scheme = alg->next(der::tag::Oid); !scheme) {
    return std::unexpected(std::move(scheme.error()));
  }
  auto params = alg->enter(der::tag::Sequence);
  if (!params) return std::unexpected(std::move(params.error()));
  auto kdf = params->enter(der::tag::Sequence);
  if (!kdf) return std::unexpected(std::move(kdf.error()));
  if (auto kdf_oid = kdf->next(der::tag::Oid); !kdf_oid) {
    return std::unexpected(std::move(kdf_oid.error()));
  }
  auto kdf_params_el = kdf->next(der::tag::Sequence);
  if (!kdf_params_el) return std::unexpected(std::move(kdf_params_el.error()));
  // The file's own PRF: a key derived with HMAC-SHA1 from a file made with
  // HMAC-SHA256 decrypts to noise and the NPKI random number is lost.
  auto kdf_params = readPbkdf2Params(*kdf_params_el);
  if (!kdf_params) return std::unexpected(std::move(kdf_params.error()));
  auto cipher = params->enter(der::tag::Sequence);
  if (!cipher) return std::unexpected(std::move(cipher.error()));
  if (auto cipher_oid = cipher->next(der::tag::Oid); !cipher_oid) {
    return std::unexpected(std::move(cipher_oid.error()));
  }
  auto iv = cipher->next(der::tag::OctetString);
  if (!iv) return std::unexpected(std::move(iv.error()));
  auto encrypted = info->next(der::tag::OctetString);
  if (!encrypted) return std::unexpected(std::move(encrypted.error()));

  // The limit is checked after parsing and before the costly derivation.
  if (kdf_params->iterations > limits.maxIterations) {
    return failf("unusable PBKDF2 iteration count {}", kdf_params->iterations);
  }
  // wipe_key guards the derived SEED key from here to the end of the function.
  der::Bytes key(kSeedKeySize);
  Wipe wipe_key(key);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), kdf_params->salt.data(),
                        static_cast<int>(kdf_params->salt.size()),
                        static_cast<int>(kdf_params->iterations), kdf_params->prf,
                        static_cast<int>(key.size()), key.data()) != 1) {
    return std::unexpected(ossl::error("PBKDF2 failed"));
  }
  return SeedCBCCipher().decrypt(key, iv->content, encrypted->content);
}

// This scheme's parameters are just a salt and an iteration count, with no IV. The views in
// LegacyFile point into key_file, which has to outlive them.
Result<der::Bytes> decryptSeedCBCWithSHA1(der::ByteView key_file, std::string_view password,
                                          const Pbes2Limits& limits) {
  struct LegacyFile {
    der::ByteView salt;
    std::int64_t iterations = 0;
    der::ByteView encrypted;
  };
  auto parse = [&]() -> Result<LegacyFile> {
    der::Reader top(key_file);
    auto info = top.enter(der::tag::Sequence);
    if (!info) return std::unexpected(std::move(info.error()));
    auto alg = info->enter(der::tag::Sequence);
    if (!alg) return std::unexpected(std::move(alg.error()));
    if (auto oid = alg->next(der::tag::Oid); !oid) return std::unexpected(std::move(oid.error()));
    auto params = alg->enter(der::tag::Sequence);
    if (!params) return std::unexpected(std::move(params.error()));
    auto salt = params->next(der::tag::OctetString);
    if (!salt) return std::unexpected(std::move(salt.error()));
    auto iter_el = params->next(der::tag::Integer);
    if (!iter_el) return std::unexpected(std::move(iter_el.error()));
    auto iterations = der::parseInteger(iter_el->content);
    if (!iterations) return std::unexpected(std::move(iterations.error()));
    auto encrypted = info->next(der::tag::OctetString);
    if (!encrypted) return std::unexpected(std::move(encrypted.error()));
    return LegacyFile{salt->content, *iterations, encrypted->content};
  };
  auto file = parse();
  if (!file) return wrapped("seedCBCWithSHA1 ASN.1 파싱 실패", std::move(file.error()));
  // CBC works on whole blocks. The length is checked before any key is derived.
  if (file->encrypted.size() % kSeedBlockSize != 0) {
    return failf("암호문 길이 {}가 블록 크기의 배수가 아님", file->encrypted.size());
  }
  if (file->iterations > limits.maxIterations) {
    return failf("반복 횟수 {}가 한도를 넘음", file->iterations);
  }

  std::array<std::uint8_t, 20> dk = pbkdf1SHA1(password, file->salt, file->iterations);
  // Only the first kSeedKeySize bytes of the 20-byte digest become the key, and the whole digest
  // is cleansed right after.
  der::Bytes key(dk.begin(), dk.begin() + kSeedKeySize);
  OPENSSL_cleanse(dk.data(), dk.size());
  Wipe wipe_key(key);

  // With a wrong IV only the first CBC block comes out wrong, so a zero IV
  // yields everything but the PrivateKeyInfo header, whose value is known.
  std::array<std::uint8_t, kSeedBlockSize> zero_iv{};
  auto first = seedCBCDecryptRaw(key, zero_iv, file->encrypted);
  if (!first) return wrapped("zero-IV 복호화 실패", std::move(first.error()));
  Wipe wipe_first(*first);
  // A full block is needed to XOR against the header.
  if (first->size() < kSeedBlockSize) {
    return failf("복호화된 평문이 {}바이트로 IV를 복원할 수 없음", first->size());
  }
  // In CBC the first plaintext block is D(C1) XOR IV. With a zero IV, first starts with D(C1)
  // itself, so XOR with the expected header yields the real IV. The header's length field comes
  // from first->size().
  std::array<std::uint8_t, 16> iv = privateKeyInfoHeader(first->size());
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] ^= (*first)[i];

  // The second pass with the rebuilt IV gives the whole PrivateKeyInfo. The bytes are not checked
  // here; loadKeyPairLegacy parses them.
  auto second = seedCBCDecryptRaw(key, iv, file->encrypted);
  OPENSSL_cleanse(iv.data(), iv.size());
  if (!second) return wrapped("복원한 IV로 복호화 실패", std::move(second.error()));
  return second;
}

// The key itself comes from DecryptPBES2. The file is decrypted a second time only for the
// PrivateKeyInfo bytes. If that fails, the failure is dropped and pkcs8 stays empty instead of
// failing the load.
Result<DecryptedKey> loadKeyPairPBES2(der::ByteView key_file, std::string_view password,
                                      const Pbes2Limits& limits) {
  auto key = DecryptPBES2(key_file, password, limits);
  if (!key) return wrapped("개인키 복호화 실패", std::move(key.error()));
  DecryptedKey out{std::move(*key), std::nullopt};
  if (auto raw = decryptPKCS8RawPBES2(key_file, password, limits)) out.pkcs8 = takeSecret(*raw);
  return out;
}

// Here the plaintext is the only source of the key. It becomes a Secret first, and the EVP_PKEY is
// parsed from its bytes.
Result<DecryptedKey> loadKeyPairLegacy(der::ByteView key_file, std::string_view password,
                                       const Pbes2Limits& limits) {
  auto plain = decryptSeedCBCWithSHA1(key_file, password, limits);
  if (!plain) return wrapped("개인키 복호화 실패 (seedCBCWithSHA1)", std::move(plain.error()));
  Secret pkcs8 = takeSecret(*plain);
  auto key = parsePrivateKeyInfo(pkcs8.bytes());
  if (!key) return wrapped("복호화된 PKCS#8 파싱 실패", std::move(key.error()));
  return DecryptedKey{std::move(*key), std::move(pkcs8)};
}

Result<DecryptedKey> decryptKeyFile(der::ByteView key_file, std::string_view password,
                                    const Pbes2Limits& limits) {
  if (auto init = InitCrypto(); !init) {
    return wrapped("암호 라이브러리 초기화 실패", std::move(init.error()));
  }
  auto oid = detectEncryptionOID(key_file);
  if (!oid) return wrapped("개인키 포맷 감지 실패", std::move(oid.error()));
  // Any OID other than seedCBCWithSHA1, including unrecognised ones, takes the PBES2 path.
  if (keySchemeOf(*oid) == KeyScheme::SeedCbcWithSha1) {
    log::line("인증서 포맷: seedCBCWithSHA1 (레거시 PBKDF1)");
    return loadKeyPairLegacy(key_file, password, limits);
  }
  log::line("인증서 포맷: PBES2 + PBKDF2 + SEED-CBC");
  return loadKeyPairPBES2(key_file, password, limits);
}

Result<KeyPair> LoadKeyPair(const std::string& dir, std::string_view password, std::time_t now) {
  if (auto init = InitCrypto(); !init) {
    return wrapped("암호 라이브러리 초기화 실패", std::move(init.error()));
  }
  // The directory is joined as a filesystem path, and each file path is converted back to UTF-8
  // for platform::readFile.
  const std::filesystem::path base = platform::fsPath(dir);
  auto cert_der = readFile(platform::utf8Path(base / "signCert.der"));
  if (!cert_der) return wrapped("인증서 파일 읽기 실패", std::move(cert_der.error()));
  const unsigned char* p = cert_der->data();
  ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(cert_der->size())));
  if (!cert) return wrapped("인증서 파싱 실패", ossl::error("not a DER X.509 certificate"));
  // Dates first: a certificate the portal would refuse is never decrypted
  // nor sent.
  auto validity = validityOf(cert.get());
  if (!validity) return wrapped("인증서 파싱 실패", std::move(validity.error()));
  // An error for dates out of range returns unwrapped, so its CertificateValidityError kind and
  // text reach the caller as checkValidity made them. A near-expiry warning is logged and loading
  // goes on.
  auto warning = checkValidity(certificateName(cert.get()), *validity, now);
  if (!warning) return std::unexpected(std::move(warning.error()));
  if (*warning) log::warningLine(**warning);

  auto key_file = readFile(platform::utf8Path(base / "signPri.key"));
  if (!key_file) return wrapped("개인키 파일 읽기 실패", std::move(key_file.error()));
  // Decryption runs with the default Pbes2Limits.
  auto decrypted = decryptKeyFile(*key_file, password);
  if (!decrypted) return std::unexpected(std::move(decrypted.error()));
  return KeyPair{std::move(cert), std::move(decrypted->key), std::move(decrypted->pkcs8)};
}

}  // namespace corvane::npki
