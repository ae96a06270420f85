/*
 * Decrypts PBES2-protected PKCS #8 keys. DecryptPBES2 walks the EncryptedPrivateKeyInfo with
 * der::Reader, reads the KDF and encryption AlgorithmIdentifiers through readAlgorithm, and picks
 * a cipher from a process-wide registry keyed by dotted OID text. The registry is filled only
 * through RegisterPbes2Cipher, so a cipher is found only if its registration ran before the
 * lookup; the SEED-CBC initialisation is one such registrant. PBKDF2 parameters come from
 * readPbkdf2Params, the derived key and the plaintext sit under Wipe guards, and the plaintext
 * goes to OpenSSL's PKCS #8 parser, whose failure is reported as a wrong password.
 */
#include "npki/pbes2.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <climits>
#include <map>

#include "npki/key_scheme.h"
#include "npki/seed_cipher.h"

namespace corvane::npki {
namespace {

// Equality of der::Oid values against these is what selects the KDF and the PRF.
const der::Oid kPbkdf2{1, 2, 840, 113549, 1, 5, 12};
const der::Oid kHmacSha1{1, 2, 840, 113549, 2, 7};
const der::Oid kHmacSha256{1, 2, 840, 113549, 2, 9};

// A function-local static exists on first use, so RegisterPbes2Cipher works even when called
// during another translation unit's static initialisation.
std::map<std::string, Pbes2CipherFactory, std::less<>>& registry() {
  static std::map<std::string, Pbes2CipherFactory, std::less<>> r;
  return r;
}

struct AlgorithmIdentifier {
  der::Oid algorithm;
  std::optional<der::Element> parameters;
};

// Consumes one AlgorithmIdentifier SEQUENCE from `outer` and moves it past the whole element. The
// OID is required; the first element after it, of any tag, becomes `parameters`, which stay empty
// when the SEQUENCE ends at the OID. Anything after that element is not read.
Result<AlgorithmIdentifier> readAlgorithm(der::Reader& outer) {
  auto seq = outer.enter(der::tag::Sequence);
  if (!seq) return std::unexpected(std::move(seq.error()));
  auto oid_el = seq->next(der::tag::Oid);
  if (!oid_el) return std::unexpected(std::move(oid_el.error()));
  auto oid = der::parseOid(oid_el->content);
  if (!oid) return std::unexpected(std::move(oid.error()));
  AlgorithmIdentifier out{std::move(*oid), std::nullopt};
  if (!seq->empty()) {
    auto params = seq->next();
    if (!params) return std::unexpected(std::move(params.error()));
    out.parameters = *params;
  }
  return out;
}

}  // namespace

// Distinguishes a malformed parameter block from an unknown PRF, which have
// different messages.
Result<Pbkdf2Params> readPbkdf2Params(const std::optional<der::Element>& params) {
  Error invalid("pkcs8: invalid KDF parameters");
  // Absent parameters and a non-SEQUENCE both count as malformed; PBKDF2 has no default parameter
  // block.
  if (!params || !params->is(der::tag::Sequence)) return std::unexpected(invalid);
  der::Reader r(params->content);
  auto salt = r.next(der::tag::OctetString);
  if (!salt) return std::unexpected(invalid);
  auto iter_el = r.next(der::tag::Integer);
  if (!iter_el) return std::unexpected(invalid);
  auto iterations = der::parseInteger(iter_el->content);
  // The upper bound keeps the later static_cast<int> for PKCS5_PBKDF2_HMAC exact, and an INTEGER
  // of 0 or below is refused here rather than reaching OpenSSL.
  if (!iterations || *iterations < 1 || *iterations > INT_MAX) return std::unexpected(invalid);
  if (r.peekIs(der::tag::Integer)) {
    // keyLength: the key size comes from the cipher, not from the file.
    if (!r.next()) return std::unexpected(invalid);
  }
  // `salt` is a ByteView, so the bytes it refers to must stay alive while the result is used.
  Pbkdf2Params out{salt->content, *iterations, EVP_sha1()};
  if (!r.empty()) {
    auto prf = readAlgorithm(r);
    if (!prf) return std::unexpected(invalid);
    if (prf->algorithm == kHmacSha1) {
      out.prf = EVP_sha1();
    } else if (prf->algorithm == kHmacSha256) {
      out.prf = EVP_sha256();
    } else {
      // An unrecognised PRF gets its own message, while a PRF field that does not parse is
      // reported as invalid parameters.
      return fail("pkcs8: unsupported hash function");
    }
  }
  return out;
}

void RegisterPbes2Cipher(std::string dotted_oid, Pbes2CipherFactory make) {
  registry()[std::move(dotted_oid)] = make;
}

Result<ossl::EvpPkeyPtr> DecryptPBES2(der::ByteView file, std::string_view password,
                                      const Pbes2Limits& limits) {
  der::Reader top(file);
  auto info = top.enter(der::tag::Sequence);
  if (!info) return wrapped("pkcs8: malformed EncryptedPrivateKeyInfo", std::move(info.error()));
  auto scheme = readAlgorithm(*info);
  if (!scheme) {
    return wrapped("pkcs8: malformed EncryptedPrivateKeyInfo", std::move(scheme.error()));
  }
  auto encrypted = info->next(der::tag::OctetString);
  if (!encrypted) {
    return wrapped("pkcs8: malformed EncryptedPrivateKeyInfo", std::move(encrypted.error()));
  }
  // The scheme OID is checked only after the whole outer structure has been read, so input that is
  // not an EncryptedPrivateKeyInfo at all gets the malformed message first.
  if (scheme->algorithm != kPbes2Oid) return fail("pkcs8: only PBES2 supported");

  if (!scheme->parameters || !scheme->parameters->is(der::tag::Sequence)) {
    return fail("pkcs8: invalid PBES2 parameters");
  }
  der::Reader params(scheme->parameters->content);
  auto kdf = readAlgorithm(params);
  if (!kdf) return fail("pkcs8: invalid PBES2 parameters");
  auto enc = readAlgorithm(params);
  if (!enc) return fail("pkcs8: invalid PBES2 parameters");

  // Registry keys are dotted text; SEED-CBC, for example, is registered under kSeedCbcOid,
  // "1.2.410.200004.1.4".
  std::string cipher_oid = der::oidText(enc->algorithm);
  auto entry = registry().find(cipher_oid);
  // The cipher is looked up before the KDF is examined, so a file naming both an unknown cipher
  // and an unknown KDF reports the cipher.
  if (entry == registry().end()) return failf("pkcs8: unsupported cipher (OID: {})", cipher_oid);
  // Each decryption gets its own cipher object from the factory.
  std::unique_ptr<Pbes2Cipher> cipher = entry->second();
  if (!enc->parameters || !enc->parameters->is(der::tag::OctetString)) {
    return fail("pkcs8: invalid cipher parameters");
  }
  // The IV length is not checked here; the cipher validates it (SEED needs 16 bytes).
  der::ByteView iv = enc->parameters->content;

  if (kdf->algorithm != kPbkdf2) {
    return failf("pkcs8: unsupported KDF (OID: {})", der::oidText(kdf->algorithm));
  }
  auto pbkdf2 = readPbkdf2Params(kdf->parameters);
  if (!pbkdf2) return std::unexpected(std::move(pbkdf2.error()));
  // maxIterations defaults to the int64 maximum, so nothing is refused here unless a caller lowers
  // it.
  if (pbkdf2->iterations > limits.maxIterations) {
    return failf("pkcs8: iteration count {} over the limit", pbkdf2->iterations);
  }

  // The key length comes from the cipher (16 bytes for SEED), never from a keyLength in the file.
  der::Bytes key(cipher->keySize());
  Wipe wipe_key(key);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), pbkdf2->salt.data(),
                        static_cast<int>(pbkdf2->salt.size()), static_cast<int>(pbkdf2->iterations),
                        pbkdf2->prf, static_cast<int>(key.size()), key.data()) != 1) {
    return std::unexpected(ossl::error("pkcs8: PBKDF2 failed"));
  }
  // The cipher strips the padding itself, so a padding failure returns the cipher's message, not
  // "incorrect password".
  auto plain = cipher->decrypt(key, iv, encrypted->content);
  if (!plain) return std::unexpected(std::move(plain.error()));
  Wipe wipe_plain(*plain);

  const unsigned char* p = plain->data();
  // `p` is a separate pointer because d2i advances it, while `plain` still owns the buffer the
  // Wipe clears.
  ossl::Pkcs8InfoPtr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(plain->size())));
  // EVP_PKCS82PKEY runs only on a parsed structure; a parse failure and a conversion failure both
  // lead to the same message.
  ossl::EvpPkeyPtr pkey(p8 ? EVP_PKCS82PKEY(p8.get()) : nullptr);
  if (!pkey) {
    // A wrong key gives random bytes; OpenSSL's parse errors say nothing more.
    ERR_clear_error();
    return fail("pkcs8: incorrect password");
  }
  return pkey;
}

}  // namespace corvane::npki
