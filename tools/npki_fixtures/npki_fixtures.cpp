/*
 * Generates NPKI test credentials with OpenSSL: RSA keys, certificates signed by a self-made CA,
 * and private-key files encrypted either as PKCS #8 PBES2 or in a legacy SEED-CBC form keyed by
 * PBKDF1-SHA1. writeCredential joins the pieces: it issues a certificate, wraps the PrivateKeyInfo
 * with a random-number attribute, encrypts it and writes signCert.der, signPri.key and
 * randomnum.hex. writeFixtureSet and writeNpkiTree each create one CA first and issue every
 * credential and the portal server key from it. writeRekeyedCopy decrypts an existing PBES2 key
 * file and encrypts it again under another PRF.
 */
#include "tools/npki_fixtures/npki_fixtures.h"

#include "tools/testing/tls_certs.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "npki/key_file.h"
#include "npki/key_pair.h"
#include "tools/testing/tls_certs.h"

namespace corvane::fixtures {
namespace {

// Appends one UTF-8 entry to the subject name. A length of -1 makes OpenSSL read the value up to
// its NUL, and loc -1 with set 0 adds it at the end as a new RDN. Returns false when OpenSSL
// rejects the field or the value.
bool addName(X509_NAME* name, const char* field, const std::string& value) {
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                    0) == 1;
}

// Runs a PEM writer into a memory BIO and returns the result as a string. The writer must return 1
// on success, as the PEM_write_bio functions do. The bytes are copied into the string before the
// BIO is freed.
template <class Write>
Result<std::string> pem(Write write) {
  ossl::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return std::unexpected(ossl::error("PEM encoding failed"));
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

// Writes one credential directory. The key is the credential's own or, when it has none, a new RSA
// key owned for this call only. The certificate is always of the Institution kind and is signed
// with ca and ca_key.
Result<void> writeCredential(const std::string& dir_text, const Credential& credential,
                             const std::string& password, X509* ca, EVP_PKEY* ca_key) {
  const std::filesystem::path dir(dir_text);
  const bool legacy = credential.legacy;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return failf("cannot create {}: {}", dir_text, ec.message());
  ossl::EvpPkeyPtr own_key;
  EVP_PKEY* key = credential.key;
  if (key == nullptr) {
    auto fresh = newRsaKey();
    if (!fresh) return std::unexpected(fresh.error());
    own_key = std::move(*fresh);
    key = own_key.get();
  }
  auto cert = makeCertificate(key, credential.cn, CertKind::Institution, ca, ca_key,
                              credential.serial, credential.validity);
  if (!cert) return std::unexpected(cert.error());
  // The same 20-byte random number goes into the key file's attribute and, as lowercase hex, into
  // randomnum.hex. The 8-byte salt is used by either encryption.
  auto random_num = randomBytes(20);
  auto salt = randomBytes(8);
  auto pki = privateKeyInfo(key);
  if (!random_num || !salt || !pki) return fail("random bytes or PrivateKeyInfo unavailable");
  Bytes full = withRandomNum(*pki, *random_num);
  // From here on only the wrapped copy is needed, so the bare PrivateKeyInfo is wiped at once.
  OPENSSL_cleanse(pki->data(), pki->size());
  Result<Bytes> file;
  // The legacy flag chooses SEED-CBC with PBKDF1; otherwise the file is PBES2 with HMAC-SHA1 as
  // the PRF. Both use kIterations.
  if (legacy) {
    // Any IV will do: the reader rebuilds it from the PrivateKeyInfo header.
    auto iv = randomBytes(16);
    if (!iv) return std::unexpected(iv.error());
    file = encryptLegacy(full, password, *salt, kIterations, *iv);
  } else {
    file = encryptPbes2(full, password, *salt, kIterations, NID_hmacWithSHA1);
  }
  OPENSSL_cleanse(full.data(), full.size());
  if (!file) return std::unexpected(file.error());
  auto cert_der = ossl::toDer(i2d_X509, static_cast<const X509*>(cert->get()));
  if (!cert_der) return std::unexpected(cert_der.error());
  // The files are written in this order, and the first failure returns at once. A failed run can
  // therefore leave signCert.der without signPri.key or randomnum.hex.
  if (auto r = writeFile((dir / "signCert.der").string(), *cert_der); !r) return r;
  if (auto r = writeFile((dir / "signPri.key").string(), *file); !r) return r;
  // For the 20-byte number this is 40 hex digits followed by a newline.
  std::string hex_text = hex(*random_num) + "\n";
  return writeFile((dir / "randomnum.hex").string(), der::view(hex_text));
}

// Returns an RSA key of the given size. When generation fails, the error carries OpenSSL's error
// queue.
Result<ossl::EvpPkeyPtr> newRsaKey(int bits) {
  ossl::EvpPkeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!key) return std::unexpected(ossl::error("RSA key generation failed"));
  return key;
}

// Returns an EC key on the P-256 curve, with OpenSSL's error when generation fails.
Result<ossl::EvpPkeyPtr> newEcKey() {
  ossl::EvpPkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(ossl::error("EC key generation failed"));
  return key;
}

// Builds a v3 certificate; the version field value 2 means v3. Validity offsets are seconds
// relative to the current time, because X509_time_adj_ex gets a null base time.
Result<ossl::X509Ptr> makeCertificate(EVP_PKEY* key, const std::string& cn, CertKind kind,
                                      X509* issuer, EVP_PKEY* issuer_key, long serial,
                                      const Validity& validity) {
  ossl::X509Ptr cert(X509_new());
  if (!cert) return std::unexpected(ossl::error("X509_new failed"));
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // X509_time_adj_ex takes days and seconds apart; long seconds alone would
  // overflow a 32-bit long for twenty years.
  constexpr long kDay = 24L * 3600;
  // Division and remainder both truncate toward zero. For example, -10 days plus half a day is
  // -820800 s, which becomes -9 days and -43200 s, or 9.5 days back. For 20 days plus half a day
  // (1771200 s), the call gets 20 days and 43200 s.
  if (X509_time_adj_ex(X509_getm_notBefore(cert.get()), static_cast<int>(validity.notBefore / kDay),
                       validity.notBefore % kDay, nullptr) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(validity.notAfter / kDay),
                       validity.notAfter % kDay, nullptr) == nullptr) {
    return std::unexpected(ossl::error("setting the validity period failed"));
  }
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Institution certificates get the unit "long-term care", which npkiFolderName repeats in folder
  // names.
  const char* unit = kind == CertKind::Ca       ? "AccreditedCA"
                     : kind == CertKind::Server ? "portal"
                                                : "long-term care";
  if (!addName(name, "C", "KR") || !addName(name, "O", "corvane test") ||
      !addName(name, "OU", unit) || !addName(name, "CN", cn)) {
    return std::unexpected(ossl::error("building the subject name failed"));
  }
  // With no issuer, the certificate signs itself: its own key signs it and its issuer name is its
  // own subject, as for the CA here. This is why the subject is completed before the issuer name
  // is copied from it.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  EVP_PKEY* signer_key = issuer_key != nullptr ? issuer_key : key;
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // Every kind gets a hash subject key identifier. The CA kind adds critical CA basic constraints
  // and certificate-signing key usage. The other kinds add an authority key identifier and their
  // own key usage, and only Server adds serverAuth. Because ok is chained with &&, no further
  // extension is tried after the first failure.
  bool ok = testing::addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  switch (kind) {
    case CertKind::Ca:
      ok = ok &&
           testing::addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
           testing::addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
      break;
    case CertKind::Institution:
      ok =
          ok &&
          testing::addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
          testing::addExtension(cert.get(), signer, NID_key_usage,
                                "critical,digitalSignature,nonRepudiation");
      break;
    case CertKind::Server:
      ok =
          ok &&
          testing::addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
          testing::addExtension(cert.get(), signer, NID_key_usage,
                                "critical,digitalSignature,keyEncipherment") &&
          testing::addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
      break;
  }
  if (!ok) return std::unexpected(ossl::error("adding certificate extensions failed"));
  // The signer's key signs with SHA-256; X509_sign returns 0 on failure.
  if (X509_sign(cert.get(), signer_key, EVP_sha256()) == 0) {
    return std::unexpected(ossl::error("certificate signing failed"));
  }
  return cert;
}

// For n of zero, an empty buffer is returned without calling RAND_bytes.
Result<Bytes> randomBytes(std::size_t n) {
  Bytes out(n);
  if (n != 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
    return std::unexpected(ossl::error("RAND_bytes failed"));
  }
  return out;
}

// Returns the DER of the unencrypted PKCS #8 PrivateKeyInfo for key.
Result<Bytes> privateKeyInfo(EVP_PKEY* key) {
  ossl::Pkcs8InfoPtr p8(EVP_PKEY2PKCS8(key));
  if (!p8) return std::unexpected(ossl::error("EVP_PKEY2PKCS8 failed"));
  return ossl::toDer(i2d_PKCS8_PRIV_KEY_INFO, static_cast<const PKCS8_PRIV_KEY_INFO*>(p8.get()));
}

// Re-encodes the PrivateKeyInfo with one more field. The outer SEQUENCE's content is kept, and an
// attribute placed under context tag [0] is appended after it. The attribute holds the OID and a
// set with the random number as a BIT STRING. If pki does not parse as a DER element, the process
// aborts instead of returning an error.
Bytes withRandomNum(ByteView pki, ByteView random_num) {
  auto outer = der::readElement(pki);
  if (!outer) std::abort();
  Bytes attribute = der::sequence(
      {der::oid({1, 2, 410, 200004, 10, 1, 1, 3}), der::setOf({der::bitString(random_num)})});
  return der::sequence({outer->content, der::encode(der::tag::context(0), attribute)});
}

// Parses pki into OpenSSL and encrypts it as an EncryptedPrivateKeyInfo. It uses PBES2 with the
// named cipher and PBKDF2 over salt, iterations and prf_nid. The IV argument is null, so OpenSSL
// chooses a random IV.
Result<Bytes> encryptPbes2(ByteView pki, std::string_view password, ByteView salt, int iterations,
                           int prf_nid, const char* cipher_name) {
  if (auto init = npki::InitCrypto(); !init) return std::unexpected(init.error());
  const unsigned char* p = pki.data();
  ossl::Pkcs8InfoPtr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pki.size())));
  if (!p8) return std::unexpected(ossl::error("not a PrivateKeyInfo"));
  ossl::EvpCipherPtr cipher(EVP_CIPHER_fetch(nullptr, cipher_name, nullptr));
  if (!cipher) return std::unexpected(ossl::error("cipher unavailable"));
  ossl::X509AlgorPtr alg(
      PKCS5_pbe2_set_iv_ex(cipher.get(), iterations, const_cast<unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), nullptr, prf_nid, nullptr));
  if (!alg) return std::unexpected(ossl::error("PBES2 parameters failed"));
  ossl::X509SigPtr sig(PKCS8_set0_pbe_ex(password.data(), static_cast<int>(password.size()),
                                         p8.get(), alg.get(), nullptr, nullptr));
  // On failure alg still belongs to its pointer and is freed on return. Only after sig exists is
  // ownership handed over below.
  if (!sig) return std::unexpected(ossl::error("PKCS #8 encryption failed"));
  (void)alg.release();  // now owned by `sig`
  return ossl::toDer(i2d_X509_SIG, static_cast<const X509_SIG*>(sig.get()));
}

// The inverse of encryptPbes2: the PBE parameters are read from the file itself, and the
// PrivateKeyInfo comes back as DER. A wrong password shows up as a decryption failure.
Result<Bytes> decryptPbes2(ByteView key_file, std::string_view password) {
  if (auto init = npki::InitCrypto(); !init) return std::unexpected(init.error());
  const unsigned char* p = key_file.data();
  ossl::X509SigPtr sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(key_file.size())));
  if (!sig) return std::unexpected(ossl::error("not an EncryptedPrivateKeyInfo"));
  ossl::Pkcs8InfoPtr p8(PKCS8_decrypt_ex(sig.get(), password.data(),
                                         static_cast<int>(password.size()), nullptr, nullptr));
  if (!p8) return std::unexpected(ossl::error("PKCS #8 decryption failed"));
  return ossl::toDer(i2d_PKCS8_PRIV_KEY_INFO, static_cast<const PKCS8_PRIV_KEY_INFO*>(p8.get()));
}

// Copies the certificate and random number unchanged. The source key must be PBES2; it is
// decrypted and encrypted again under the same password with a new 8-byte salt, kIterations and
// prf_nid. The attribute comes back with the decrypted PrivateKeyInfo, so it survives.
Result<void> writeRekeyedCopy(const std::string& from, const std::string& to,
                              const std::string& password, int prf_nid) {
  std::filesystem::path in(from), out(to);
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) return failf("cannot create {}: {}", to, ec.message());
  for (const char* name : {"signCert.der", "randomnum.hex"}) {
    std::filesystem::copy_file(in / name, out / name,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return failf("cannot copy {}: {}", (in / name).string(), ec.message());
  }
  std::ifstream key_in(in / "signPri.key", std::ios::binary);
  Bytes key_file((std::istreambuf_iterator<char>(key_in)), std::istreambuf_iterator<char>());
  // istreambuf_iterator never changes the stream's state, so this check only catches a file that
  // did not open.
  if (!key_in && !key_in.eof()) return failf("cannot read {}/signPri.key", from);
  auto pki = decryptPbes2(key_file, password);
  if (!pki) return std::unexpected(pki.error());
  auto salt = randomBytes(8);
  if (!salt) return std::unexpected(salt.error());
  auto rekeyed = encryptPbes2(*pki, password, *salt, kIterations, prf_nid);
  OPENSSL_cleanse(pki->data(), pki->size());
  if (!rekeyed) return std::unexpected(rekeyed.error());
  return writeFile((out / "signPri.key").string(), *rekeyed);
}

// Padding is turned off, so plain must already be a multiple of 16 bytes; pkcs7Pad produces that.
// key and iv are read as 16 bytes each. The output gets 16 bytes of slack and is then cut to the
// length actually written.
Result<Bytes> seedCbcEncrypt(ByteView key, ByteView iv, ByteView plain) {
  if (auto init = npki::InitCrypto(); !init) return std::unexpected(init.error());
  ossl::EvpCipherPtr seed(EVP_CIPHER_fetch(nullptr, "SEED-CBC", nullptr));
  ossl::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  Bytes out(plain.size() + 16);
  int n = 0;
  int tail = 0;
  if (!seed || !ctx ||
      EVP_EncryptInit_ex2(ctx.get(), seed.get(), key.data(), iv.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(), static_cast<int>(plain.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
    return std::unexpected(ossl::error("SEED-CBC encryption failed"));
  }
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// Always adds 1 to 16 bytes. For example, 20 bytes of data get twelve bytes of value 12, and 32
// bytes get a whole block of sixteen 16s.
Bytes pkcs7Pad(ByteView data) {
  Bytes out(data.begin(), data.end());
  auto pad = static_cast<std::uint8_t>(16 - data.size() % 16);
  out.insert(out.end(), pad, pad);
  return out;
}

// The legacy layout is SEQUENCE { SEQUENCE { OID, SEQUENCE { salt OCTET STRING, iterations INTEGER
// } }, ciphertext OCTET STRING }. The IV is not part of it.
Bytes legacyKeyFile(ByteView salt, std::int64_t iterations, ByteView ciphertext) {
  Bytes algorithm =
      der::sequence({der::oid({1, 2, 410, 200004, 1, 15}),
                     der::sequence({der::octetString(salt), der::integer(iterations)})});
  return der::sequence({algorithm, der::octetString(ciphertext)});
}

// The SEED key is the first 16 bytes of the PBKDF1-SHA1 output. Both that derived key and the
// padded plaintext are wiped before any error is returned.
Result<Bytes> encryptLegacy(ByteView pki, std::string_view password, ByteView salt,
                            std::int64_t iterations, ByteView iv) {
  auto dk = npki::pbkdf1SHA1(password, salt, iterations);
  Bytes padded = pkcs7Pad(pki);
  auto ct = seedCbcEncrypt(ByteView(dk).first(16), iv, padded);
  OPENSSL_cleanse(dk.data(), dk.size());
  OPENSSL_cleanse(padded.data(), padded.size());
  if (!ct) return std::unexpected(ct.error());
  return legacyKeyFile(salt, iterations, *ct);
}

// Every output file goes through the test helper's private-file writer, with the bytes passed
// unchanged.
Result<void> writeFile(const std::string& path, ByteView data) {
  return testing::writePrivateFile(
      path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// Lowercase, two digits per byte, high nibble first; for example, bytes 0x0A 0xF3 give "0af3".
std::string hex(ByteView data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

namespace {

// The portal server's key (portal-key.pem, unencrypted) and its certificate
// (portal.der), issued by `ca`: the simulator opens VID messages with it.
Result<void> writeServerKey(const std::filesystem::path& dir, X509* ca, EVP_PKEY* ca_key) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return failf("cannot create {}: {}", dir.string(), ec.message());
  auto server_key = newRsaKey();
  if (!server_key) return std::unexpected(server_key.error());
  // The server certificate has serial 0x2001 and keeps its default validity.
  auto server = makeCertificate(server_key->get(), "portal.corvane.test", CertKind::Server, ca,
                                ca_key, 0x2001);
  if (!server) return std::unexpected(server.error());
  auto server_der = ossl::toDer(i2d_X509, static_cast<const X509*>(server->get()));
  if (!server_der) return std::unexpected(server_der.error());
  // The key is written as unencrypted PEM, because the cipher and password arguments are null.
  auto server_pem = pem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, server_key->get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  if (!server_pem) return std::unexpected(server_pem.error());
  if (auto r = writeFile((dir / "portal.der").string(), *server_der); !r) return r;
  return writeFile((dir / "portal-key.pem").string(), der::view(*server_pem));
}

}  // namespace

// Builds ca.der, the pbes2/ and legacy/ credential folders with serials 0x1001 and 0x1002, and
// server/. Creating server/ first creates dir along with it. A failure partway leaves the files
// already written in place.
Result<void> writeFixtureSet(const std::string& dir, const std::string& password) {
  std::filesystem::path base(dir);
  std::error_code ec;
  std::filesystem::create_directories(base / "server", ec);
  if (ec) return failf("cannot create {}: {}", (base / "server").string(), ec.message());

  auto ca_key = newRsaKey();
  if (!ca_key) return std::unexpected(ca_key.error());
  auto ca = makeCertificate(ca_key->get(), "corvane test CA", CertKind::Ca, nullptr, nullptr, 1);
  if (!ca) return std::unexpected(ca.error());
  auto ca_der = ossl::toDer(i2d_X509, static_cast<const X509*>(ca->get()));
  if (!ca_der) return std::unexpected(ca_der.error());
  if (auto r = writeFile((base / "ca.der").string(), *ca_der); !r) return r;

  if (auto r =
          writeCredential((base / "pbes2").string(), Credential::of("corvane 요양기관", 0x1001),
                          password, ca->get(), ca_key->get());
      !r) {
    return r;
  }
  // The trailing true marks the second credential as the legacy one; {} leaves its validity at the
  // default.
  if (auto r = writeCredential((base / "legacy").string(),
                               Credential::of("corvane 요양기관 (legacy)", 0x1002, {}, true),
                               password, ca->get(), ca_key->get());
      !r) {
    return r;
  }

  return writeServerKey(base / "server", ca->get(), ca_key->get());
}

// Mirrors the Institution subject that makeCertificate builds, in reverse order with lowercase
// field names. For example, cn "a" gives "cn=a,ou=long-term care,o=corvane test,c=kr". The cn is
// inserted unchanged.
std::string npkiFolderName(const std::string& cn) {
  return "cn=" + cn + ",ou=long-term care,o=corvane test,c=kr";
}

// Uses a CA made just as writeFixtureSet makes it, then writes four credentials under
// corvaneCA/USER, each in a folder named by npkiFolderName.
Result<void> writeNpkiTree(const std::string& root, const std::string& password) {
  const std::filesystem::path base(root);
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (ec) return failf("cannot create {}: {}", root, ec.message());
  auto ca_key = newRsaKey();
  if (!ca_key) return std::unexpected(ca_key.error());
  auto ca = makeCertificate(ca_key->get(), "corvane test CA", CertKind::Ca, nullptr, nullptr, 1);
  if (!ca) return std::unexpected(ca.error());
  auto ca_der = ossl::toDer(i2d_X509, static_cast<const X509*>(ca->get()));
  if (!ca_der) return std::unexpected(ca_der.error());
  if (auto r = writeFile((base / "ca.der").string(), *ca_der); !r) return r;

  const std::filesystem::path users = base / "corvaneCA" / "USER";
  // Half a day to spare, so that the days left read 20 and -10 for a while.
  constexpr long kDay = 24L * 3600;
  // The first two credentials keep the default validity, and the second is legacy. The third began
  // 345 days ago and ends 20.5 days from now. The fourth began 375 days ago and ended 9.5 days
  // ago.
  const Credential credentials[] = {
      Credential::of("요양원()0012345678901234", 0x3001),
      Credential::of("방문요양센터()0012345678905678", 0x3002, {}, true),
      Credential::of("주야간보호()0012345678909012", 0x3003, {-345 * kDay, 20 * kDay + kDay / 2}),
      Credential::of("단기보호()0012345678903456", 0x3004, {-375 * kDay, -10 * kDay + kDay / 2}),
  };
  // Stops at the first credential that fails; folders already written stay.
  for (const Credential& c : credentials) {
    if (auto r = writeCredential((users / npkiFolderName(c.cn)).string(), c, password, ca->get(),
                                 ca_key->get());
        !r) {
      return r;
    }
  }
  // Beside the NPKI folders, so that the tree also serves a login against
  // the simulator.
  return writeServerKey(base / "server", ca->get(), ca_key->get());
}

}  // namespace corvane::fixtures
