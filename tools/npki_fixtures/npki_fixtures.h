#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/der.h"
#include "base/error.h"
#include "base/ossl.h"

// Test credentials in the NPKI layouts. This is the only code of the project
// that encrypts private keys; the tests use its pieces to build broken files.
namespace corvane::fixtures {

using der::Bytes;
using der::ByteView;

inline constexpr const char* kDefaultPassword = "corvane-fixture-1";
inline constexpr int kIterations = 2048;

enum class CertKind { Ca, Institution, Server };

// A validity period in seconds relative to the moment the certificate is
// made: by default from a day ago for twenty years.
struct Validity {
  long notBefore = -24L * 3600;
  long notAfter = 20L * 365 * 24 * 3600;
};

[[nodiscard]] Result<ossl::EvpPkeyPtr> newRsaKey(int bits = 2048);
[[nodiscard]] Result<ossl::EvpPkeyPtr> newEcKey();
// A certificate for `key`, self-signed when `issuer` is null.
[[nodiscard]] Result<ossl::X509Ptr> makeCertificate(EVP_PKEY* key, const std::string& cn,
                                                    CertKind kind, X509* issuer,
                                                    EVP_PKEY* issuer_key, long serial,
                                                    const Validity& validity = {});

[[nodiscard]] Result<Bytes> randomBytes(std::size_t n);
// The unencrypted PKCS #8 PrivateKeyInfo of `key`, without attributes.
[[nodiscard]] Result<Bytes> privateKeyInfo(EVP_PKEY* key);
// `pki` with a KISA randomNum attribute (a BIT STRING of `random_num`) appended.
[[nodiscard]] Bytes withRandomNum(ByteView pki, ByteView random_num);

// PBES2 EncryptedPrivateKeyInfo made by OpenSSL: PBKDF2 with the PRF
// `prf_nid` (NID_hmacWithSHA1 or NID_hmacWithSHA256) and the cipher `cipher`
// ("SEED-CBC", "AES-128-CBC", ...).
[[nodiscard]] Result<Bytes> encryptPbes2(ByteView pki, std::string_view password, ByteView salt,
                                         int iterations, int prf_nid,
                                         const char* cipher = "SEED-CBC");

// SEED-CBC without padding; `plain` must be whole blocks.
[[nodiscard]] Result<Bytes> seedCbcEncrypt(ByteView key, ByteView iv, ByteView plain);
[[nodiscard]] Bytes pkcs7Pad(ByteView data);
// The seedCBCWithSHA1 file layout around a ready ciphertext.
[[nodiscard]] Bytes legacyKeyFile(ByteView salt, std::int64_t iterations, ByteView ciphertext);
// seedCBCWithSHA1 file: PBKDF1-SHA1 key, PKCS #7 padding, SEED-CBC with `iv`.
[[nodiscard]] Result<Bytes> encryptLegacy(ByteView pki, std::string_view password, ByteView salt,
                                          std::int64_t iterations, ByteView iv);

// The PrivateKeyInfo (attributes included) of a PBES2 key file, decrypted by
// OpenSSL, independently of the project's own decryptor.
[[nodiscard]] Result<Bytes> decryptPbes2(ByteView key_file, std::string_view password);

// Copies the credential in `from` (signCert.der, signPri.key as PBES2,
// randomnum.hex) to `to`, the key re-encrypted under the same password with
// PBKDF2 PRF `prf_nid`, a fresh salt and SEED-CBC: the same institution with a
// key file of another make.
[[nodiscard]] Result<void> writeRekeyedCopy(const std::string& from, const std::string& to,
                                            const std::string& password, int prf_nid);

[[nodiscard]] Result<void> writeFile(const std::string& path, ByteView data);
[[nodiscard]] std::string hex(ByteView data);

// Writes ca.der, {pbes2,legacy}/{signCert.der,signPri.key,randomnum.hex} and
// server/{portal.der,portal-key.pem} under `dir`.
[[nodiscard]] Result<void> writeFixtureSet(const std::string& dir, const std::string& password);

// One institution credential: what its certificate says and how its key is kept.
struct Credential {
  std::string cn = "corvane 요양기관";
  bool legacy = false;  // seedCBCWithSHA1 instead of PBES2
  Validity validity;
  long serial = 0x1001;
  // The institution's key; a fresh RSA key when null. Sharing one key saves
  // the key generation where only the certificates matter.
  EVP_PKEY* key = nullptr;

  static Credential of(std::string cn, long serial, const Validity& validity = {},
                       bool legacy = false, EVP_PKEY* key = nullptr) {
    Credential c;
    c.cn = std::move(cn);
    c.serial = serial;
    c.validity = validity;
    c.legacy = legacy;
    c.key = key;
    return c;
  }
};

// Writes signCert.der, signPri.key (under `password`) and randomnum.hex into
// `dir`, created if need be, with the certificate issued by `ca`.
[[nodiscard]] Result<void> writeCredential(const std::string& dir, const Credential& credential,
                                           const std::string& password, X509* ca, EVP_PKEY* ca_key);

// The name of an NPKI subject folder for `cn`, as certificate programs name
// them after the subject: "cn=<cn>,ou=long-term care,o=corvane test,c=kr".
[[nodiscard]] std::string npkiFolderName(const std::string& cn);

// A demo NPKI tree under `root` as certificate programs lay it out,
// <root>/<CA>/USER/<subject folder>/, with a new CA (ca.der beside the tree):
// a valid PBES2 certificate, a valid seedCBCWithSHA1 one, one that expires in
// 20 days and one that expired 10 days ago, all with Korean subjects; and, in
// <root>/server/, a portal server key and certificate for the simulator.
[[nodiscard]] Result<void> writeNpkiTree(const std::string& root, const std::string& password);

}  // namespace corvane::fixtures
