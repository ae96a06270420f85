/*
 * Builds the DER encryptedVID message. The server certificate is parsed for its RSA key, issuer
 * and serial number. A virtual ID is derived from the IDN and the random number by a double
 * SHA-256, and the virtual ID together with the random number is RSA-encrypted to the server key.
 * The result is a SEQUENCE of five explicitly tagged fields: version 0, the digest and
 * key-encryption algorithm identifiers, the recipient's issuer and serial, and the ciphertext.
 * Each failure is wrapped in a message naming the failing step.
 */
#include "npki/vid_message.h"

#include <openssl/rsa.h>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <cstdlib>

#include "base/der.h"
#include "base/ossl.h"

namespace corvane::npki {
namespace {

using der::Bytes;
using der::ByteView;

// Always yields 32 bytes; it aborts instead of returning an error, so callers need no failure
// path.
Bytes sha256(ByteView data) {
  Bytes out(32);
  unsigned int n = 0;
  // SHA-256 from the default provider cannot fail short of a broken process.
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr) != 1) {
    std::abort();
  }
  return out;
}

// EVP_PKEY_encrypt is called twice: with a null output it only reports the maximum size, and the
// second call writes and sets `len` to the actual length. Because PKCS#1 v1.5 padding is random,
// the output differs between calls with the same input.
Result<Bytes> rsaEncrypt(EVP_PKEY* key, ByteView plain) {
  ossl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::size_t len = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plain.data(), plain.size()) != 1) {
    return std::unexpected(ossl::error("RSAES-PKCS1-v1_5 setup failed"));
  }
  Bytes out(len);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, plain.data(), plain.size()) != 1) {
    return std::unexpected(ossl::error("RSAES-PKCS1-v1_5 encryption failed"));
  }
  out.resize(len);
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> GenerateVidMsg(std::string_view idn,
                                                 std::span<const std::uint8_t> random_num,
                                                 std::span<const std::uint8_t> server_cert_der) {
  const unsigned char* p = server_cert_der.data();
  ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(server_cert_der.size())));
  if (!cert) return wrapped("서버 인증서 파싱 실패", ossl::error("not a DER X.509 certificate"));
  // The key is borrowed from `cert`, which lives until the function returns.
  EVP_PKEY* server_key = X509_get0_pubkey(cert.get());
  if (server_key == nullptr || EVP_PKEY_get_base_id(server_key) != EVP_PKEY_RSA) {
    // Clears the OpenSSL error queue, because this failure is reported with its own message.
    ERR_clear_error();
    return fail("서버 인증서가 RSA 키가 아님");
  }

  auto idn_der = der::printableString(idn);
  if (!idn_der) return wrapped("HashContent 직렬화 실패", std::move(idn_der.error()));
  Bytes random_bits = der::bitString(random_num);
  // hashContent is SEQUENCE { PrintableString idn, BIT STRING randomNum }; its SHA-256 digest is
  // hashed once more.
  Bytes virtual_id = sha256(sha256(der::sequence({*idn_der, random_bits})));

  const Bytes sha256_alg = der::sequence({der::oid({2, 16, 840, 1, 101, 3, 4, 2, 1}), der::null()});
  const Bytes rsa_alg = der::sequence({der::oid({1, 2, 840, 113549, 1, 1, 1}), der::null()});
  Bytes vid = der::sequence({der::explicitTag(0, sha256_alg), der::octetString(virtual_id)});
  // The plaintext reuses the same BIT STRING encoding of the random number that went into the
  // hash.
  auto encrypted = rsaEncrypt(server_key, der::sequence({vid, random_bits}));
  if (!encrypted) return wrapped("RSA 암호화 실패", std::move(encrypted.error()));

  auto issuer = ossl::toDer(i2d_X509_NAME, X509_get_issuer_name(cert.get()));
  if (!issuer) return std::unexpected(std::move(issuer.error()));
  auto serial = ossl::toDer(i2d_ASN1_INTEGER, X509_get0_serialNumber(cert.get()));
  if (!serial) return std::unexpected(std::move(serial.error()));

  return der::sequence({
      der::explicitTag(0, der::integer(0)),
      der::explicitTag(1, sha256_alg),
      der::explicitTag(2, rsa_alg),
      der::explicitTag(3, der::sequence({*issuer, *serial})),
      der::explicitTag(4, der::octetString(*encrypted)),
  });
}

}  // namespace corvane::npki
