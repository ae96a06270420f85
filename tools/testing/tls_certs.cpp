#include "tools/testing/tls_certs.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "base/ossl.h"
#include "base/platform.h"

namespace corvane::testing {
namespace {

using ossl::BioPtr;
using ossl::EvpPkeyPtr;
using ossl::X509Ptr;

Result<EvpPkeyPtr> newRsaKey() {
  EvpPkeyPtr key(EVP_RSA_gen(2048));
  if (!key) return std::unexpected(ossl::error("RSA key generation failed"));
  return key;
}

Result<X509Ptr> makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key,
                         long serial, bool is_ca) {
  X509Ptr cert(X509_new());
  if (!cert) return std::unexpected(ossl::error("X509_new failed"));
  // Version field value 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, so a clock slightly behind the generating one still accepts it, until
  // a year ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("corvane tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // With no issuer the certificate signs itself: its issuer name and the extension context both
  // use its own subject.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  // The CA carries a subject key identifier; the leaf's authority key identifier refers to its
  // issuer's key by that key id.
  if (is_ca) {
    ok = addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(cert.get(), signer, NID_key_usage,
                      "critical,digitalSignature,keyEncipherment") &&
         addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
         addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok) return std::unexpected(ossl::error("adding certificate extensions failed"));
  // Signed with SHA-256 by issuer_key, which for a self-signed certificate is its own key.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
    return std::unexpected(ossl::error("certificate signing failed"));
  }
  return cert;
}

template <class Write>
Result<std::string> pem(Write write) {
  // Encodes into a memory BIO; the write callback must return 1, as the PEM_write_bio functions do
  // on success.
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return std::unexpected(ossl::error("PEM encoding failed"));
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // The BIO's buffer is copied into the string before bio goes out of scope and frees it.
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

Result<TlsMaterial> makeTlsMaterial(const std::string& issuer_cn, EVP_PKEY* server_key) {
  auto ca_key = newRsaKey();
  if (!ca_key) return std::unexpected(ca_key.error());
  // The CA is passed its own key as both subject key and signing key, with serial 1; the leaf
  // below gets serial 2.
  auto ca = makeCert(ca_key->get(), issuer_cn.c_str(), nullptr, ca_key->get(), 1, true);
  if (!ca) return std::unexpected(ca.error());
  EvpPkeyPtr key;
  if (server_key == nullptr) {
    auto made = newRsaKey();
    if (!made) return std::unexpected(made.error());
    key = std::move(*made);
  } else if (EVP_PKEY_up_ref(server_key) == 1) {
    key.reset(server_key);
  } else {
    return std::unexpected(ossl::error("EVP_PKEY_up_ref failed"));
  }
  auto leaf = makeCert(key.get(), "127.0.0.1", ca->get(), ca_key->get(), 2, false);
  if (!leaf) return std::unexpected(leaf.error());

  TlsMaterial out;
  auto ca_pem = pem([&](BIO* b) { return PEM_write_bio_X509(b, ca->get()); });
  auto leaf_pem = pem([&](BIO* b) { return PEM_write_bio_X509(b, leaf->get()); });
  // The private key is written unencrypted: no cipher and no passphrase.
  auto key_pem = pem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  // All three encodings run before any is checked; the first failure in the order CA, leaf, key is
  // the one returned.
  if (!ca_pem) return std::unexpected(ca_pem.error());
  if (!leaf_pem) return std::unexpected(leaf_pem.error());
  if (!key_pem) return std::unexpected(key_pem.error());
  out.caCertPem = std::move(*ca_pem);
  out.serverCertPem = std::move(*leaf_pem);
  out.serverKeyPem = std::move(*key_pem);
  return out;
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // No configuration database is attached, so an extension value cannot refer to configuration
  // sections.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores its own copy of the extension, so ext is freed here whether or not adding
  // succeeded.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

Result<void> writePrivateFile(const std::string& path, std::string_view data) {
  return platform::writeOwnerOnlyFile(path, data);
}

}  // namespace corvane::testing
