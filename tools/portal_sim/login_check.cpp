/*
 * Checks a certificate login posted to the simulated portal. parseForm decodes the urlencoded body
 * into a map. LoginVerifier::verify requires ten fields, checks that the three institution fields
 * agree and that the login-type values are fixed, then looks up the institution among those
 * registered with add. checkSignature requires a single-signer SHA-256 PKCS #7 SignedData over
 * kLoginText whose signer is the registered certificate, issued by the CA when one is set.
 * checkVid decrypts the VID with the server key, recomputes its VirtualID and matches its random
 * number to the registered one. create and acceptCertificate set the key, the accepted certificate
 * ids and the CA before verify runs.
 */
#include "tools/portal_sim/login_check.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>

namespace corvane::portal_sim {
namespace {

// "공동인증서로그인" in EUC-KR: what the login page has the browser sign.
constexpr std::array<std::uint8_t, 16> kLoginText = {
    0xb0, 0xf8, 0xb5, 0xbf, 0xc0, 0xce, 0xc1, 0xf5, 0xbc, 0xad, 0xb7, 0xce, 0xb1, 0xd7, 0xc0, 0xce};
// SEQUENCE { OID sha256, NULL } and SEQUENCE { OID rsaEncryption, NULL }.
constexpr std::array<std::uint8_t, 15> kSha256AlgId = {
    0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00};
constexpr std::array<std::uint8_t, 15> kRsaAlgId = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                    0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

// Reads the whole file as raw bytes; an empty file yields empty bytes, not an error.
Result<der::Bytes> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return failf("cannot read {}", path);
  return der::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool same(der::View a, der::View b) {
  return std::ranges::equal(a, b);
}

// Only checks that the bytes begin with a certificate; any bytes after it are not examined here.
Result<ossl::X509Ptr> certFromDer(der::View bytes, std::string_view what) {
  const unsigned char* p = bytes.data();
  ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
  if (!cert) return std::unexpected(ossl::error(fmt::format("{} is not a DER certificate", what)));
  return cert;
}

// An encoding failure gives empty bytes. These never equal a registered certificate, because
// loadInstitution keeps only bytes that parse as one.
der::Bytes certToDer(X509* cert) {
  unsigned char* buf = nullptr;
  int n = i2d_X509(cert, &buf);
  if (n <= 0) return {};
  der::Bytes out(buf, buf + n);
  OPENSSL_free(buf);
  return out;
}

der::Bytes sha256(der::View data) {
  der::Bytes out(SHA256_DIGEST_LENGTH);
  SHA256(data.data(), data.size(), out.data());
  return out;
}

// The data bytes of a BIT STRING that must have no unused bits.
std::optional<der::View> bitStringBytes(const der::Element& e) {
  // The first content byte of a BIT STRING counts the unused bits of its last byte. Only 0 is
  // accepted, so the remaining bytes are all whole.
  if (e.content.empty() || e.content[0] != 0) return std::nullopt;
  return e.content.subspan(1);
}

}  // namespace

// Accepts either case of hex digit: "0aFF" gives 0x0a 0xff. Odd lengths and other characters give
// nullopt, and "" gives empty bytes.
std::optional<der::Bytes> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  der::Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

Result<RegisteredInstitution> loadInstitution(const std::string& dir, const std::string& user_no) {
  // The certificate is parsed only to reject a file that is not one. The stored form is the file's
  // own bytes, which checkSignature compares byte for byte with the signer's re-encoding.
  auto cert = readFile(dir + "/signCert.der");
  if (!cert) return std::unexpected(cert.error());
  if (auto parsed = certFromDer(*cert, dir + "/signCert.der"); !parsed) {
    return std::unexpected(parsed.error());
  }
  auto hex = readFile(dir + "/randomnum.hex");
  if (!hex) return std::unexpected(hex.error());
  std::string text;
  // Whitespace, line breaks included, is dropped, so the hex may be wrapped or end with a newline.
  for (auto c : *hex) {
    if (!std::isspace(c)) text.push_back(static_cast<char>(c));
  }
  auto random = fromHex(text);
  if (!random) return failf("{}/randomnum.hex is not hexadecimal", dir);
  return RegisteredInstitution{user_no, std::move(*cert), std::move(*random)};
}

Result<Form> parseForm(std::string_view body) {
  // '+' becomes a space and %XY a byte. A '%' with fewer than two characters after it, or with
  // non-hex digits, fails the whole form.
  auto decode = [](std::string_view s) -> std::optional<std::string> {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out.push_back(' ');
      } else if (s[i] == '%') {
        if (i + 2 >= s.size()) return std::nullopt;
        auto byte = fromHex(s.substr(i + 1, 2));
        if (!byte || byte->size() != 1) return std::nullopt;
        out.push_back(static_cast<char>((*byte)[0]));
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  };
  Form form;
  // Pairs are split at '&'. Empty pairs, as in "a=1&&b=2", are skipped, and a pair without '='
  // gives that name an empty value.
  while (!body.empty()) {
    auto amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto name = decode(pair.substr(0, eq));
    auto value = decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!name || !value) return fail("malformed percent escape in the form");
    // emplace keeps the first value and reports false on a repeated name, which is refused rather
    // than overwritten.
    if (!form.emplace(std::move(*name), std::move(*value)).second) {
      return fail("a form field is repeated");
    }
  }
  return form;
}

Result<LoginVerifier> LoginVerifier::create(const std::string& server_key_pem_path,
                                            const std::string& server_cert_der_path,
                                            const std::string& ca_der_path) {
  // Each path is optional. An empty one leaves serverKey_ or ca_ null, or adds nothing to
  // serverCerts_; a null key makes checkVid refuse every login.
  LoginVerifier v;
  if (!server_key_pem_path.empty()) {
    ossl::BioPtr bio(BIO_new_file(server_key_pem_path.c_str(), "r"));
    if (!bio) return std::unexpected(ossl::error("cannot read " + server_key_pem_path));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    // A key that is not RSA is freed and refused, since checkVid decrypts with RSA PKCS #1
    // padding.
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
      EVP_PKEY_free(key);
      return std::unexpected(ossl::error(server_key_pem_path + " holds no RSA private key"));
    }
    v.serverKey_.reset(key, EVP_PKEY_free);
  }
  auto loadCert = [](const std::string& path) -> Result<std::shared_ptr<X509>> {
    auto bytes = readFile(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto cert = certFromDer(*bytes, path);
    if (!cert) return std::unexpected(cert.error());
    // Ownership moves from the unique pointer to a shared one with the matching free function.
    return std::shared_ptr<X509>(cert->release(), X509_free);
  };
  if (!server_cert_der_path.empty()) {
    auto cert = loadCert(server_cert_der_path);
    if (!cert) return std::unexpected(cert.error());
    v.serverCerts_.push_back(std::move(*cert));
  }
  if (!ca_der_path.empty()) {
    auto cert = loadCert(ca_der_path);
    if (!cert) return std::unexpected(cert.error());
    v.ca_ = std::move(*cert);
  }
  return v;
}

// Adds to, never replaces, the certificates checkVid accepts. Once the list is non-empty, a VID
// message must name one of them.
void LoginVerifier::acceptCertificate(std::shared_ptr<X509> cert) {
  serverCerts_.push_back(std::move(cert));
}

void LoginVerifier::add(RegisteredInstitution institution) {
  // The key is copied before institution is moved into the map. A later institution with the same
  // userNo replaces the earlier one.
  std::string key = institution.userNo;
  institutions_.insert_or_assign(std::move(key), std::move(institution));
}

Result<std::string> LoginVerifier::verify(const Form& form) const {
  auto field = [&](const char* name) -> const std::string* {
    auto it = form.find(name);
    return it == form.end() ? nullptr : &it->second;
  };
  // All ten fields must be present, and extra fields are ignored. menuId and rtnUrl are required
  // but their values are never examined.
  for (const char* name : {"aSignedMsg", "aVidMsg", "browserYn", "custNo", "loginType", "menuId",
                           "rtnUrl", "userId", "userNo", "userType"}) {
    if (field(name) == nullptr) return failf("form field {} is missing", name);
  }
  const std::string& user_no = *field("userNo");
  if (user_no.empty() || *field("custNo") != user_no || *field("userId") != user_no) {
    return fail("userNo, custNo and userId must name the same institution");
  }
  if (*field("loginType") != "browserLogin" || *field("userType") != "A" ||
      *field("browserYn") != "Y") {
    return fail("unexpected loginType, userType or browserYn");
  }
  auto inst = institutions_.find(user_no);
  if (inst == institutions_.end()) return failf("institution {} is not registered", user_no);
  // The signature is checked before the VID, so a login that fails both reports the signature
  // error.
  if (auto ok = checkSignature(*field("aSignedMsg"), inst->second); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = checkVid(*field("aVidMsg"), inst->second); !ok) return std::unexpected(ok.error());
  return user_no;
}

Result<void> LoginVerifier::checkSignature(std::string_view hex,
                                           const RegisteredInstitution& inst) const {
  auto bytes = fromHex(hex);
  if (!bytes || bytes->empty()) return fail("aSignedMsg is not hexadecimal");
  const unsigned char* p = bytes->data();
  ossl::Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(bytes->size())));
  // p must land exactly at the end, so bytes after the PKCS #7 structure are refused.
  if (!p7 || p != bytes->data() + bytes->size()) {
    return std::unexpected(ossl::error("aSignedMsg is not a DER PKCS #7 message"));
  }
  if (!PKCS7_type_is_signed(p7.get()) || PKCS7_get_detached(p7.get())) {
    return fail("aSignedMsg is not SignedData with attached content");
  }
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
  if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) != 1) return fail("expected one signer");
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, 0);
  X509_ALGOR* digest_alg = nullptr;
  PKCS7_SIGNER_INFO_get0_algs(si, nullptr, &digest_alg, nullptr);
  const ASN1_OBJECT* digest_oid = nullptr;
  X509_ALGOR_get0(&digest_oid, nullptr, nullptr, digest_alg);
  if (OBJ_obj2nid(digest_oid) != NID_sha256) return fail("the signer's digest is not SHA-256");
  // Only the presence of these three signed attributes is checked at this step.
  if (PKCS7_get_signed_attribute(si, NID_pkcs9_signingTime) == nullptr ||
      PKCS7_get_signed_attribute(si, NID_pkcs9_messageDigest) == nullptr ||
      PKCS7_get_signed_attribute(si, NID_pkcs9_contentType) == nullptr) {
    return fail("signed attributes are incomplete");
  }

  // The chain is checked separately below so that the certificate's purpose
  // does not matter, only who issued it.
  ossl::BioPtr content(BIO_new(BIO_s_mem()));
  // PKCS7_NOVERIFY skips the chain check but still verifies the signature itself, and writes the
  // signed content into the memory BIO.
  if (PKCS7_verify(p7.get(), nullptr, nullptr, nullptr, content.get(), PKCS7_NOVERIFY) != 1) {
    return std::unexpected(ossl::error("the signature does not verify"));
  }
  char* data = nullptr;
  // The BIO's data is not NUL-terminated. Exactly n bytes are compared with kLoginText, so any
  // extra or missing byte fails.
  long n = BIO_get_mem_data(content.get(), &data);
  if (!same(der::View(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(n)),
            kLoginText)) {
    return fail("the signed content is not the login text");
  }

  // The stack is freed at once; signer still points at a certificate held by p7, which lives until
  // the function returns.
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
  if (signers == nullptr || sk_X509_num(signers) != 1) {
    sk_X509_free(signers);
    return std::unexpected(ossl::error("the signer certificate is not in the message"));
  }
  X509* signer = sk_X509_value(signers, 0);
  sk_X509_free(signers);
  // Comparing with the registered DER ties the login to one exact certificate, not merely to its
  // key or subject.
  if (certToDer(signer) != inst.certDer) {
    return fail("the signer is not the institution's registered certificate");
  }
  // The store holds only ca_ and no intermediates are passed, so the signer must be issued by ca_
  // directly. Without ca_ this step is skipped.
  if (ca_) {
    std::unique_ptr<X509_STORE, ossl::Deleter<X509_STORE_free>> store(X509_STORE_new());
    std::unique_ptr<X509_STORE_CTX, ossl::Deleter<X509_STORE_CTX_free>> ctx(X509_STORE_CTX_new());
    if (!store || !ctx || X509_STORE_add_cert(store.get(), ca_.get()) != 1 ||
        X509_STORE_CTX_init(ctx.get(), store.get(), signer, nullptr) != 1) {
      return std::unexpected(ossl::error("cannot set up certificate verification"));
    }
    if (X509_verify_cert(ctx.get()) != 1) {
      return failf("the signer certificate does not chain to the CA: {}",
                   X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
    }
  }
  return {};
}

Result<void> LoginVerifier::checkVid(std::string_view hex,
                                     const RegisteredInstitution& inst) const {
  if (!serverKey_) return fail("no server key to open the VID message with");
  auto bytes = fromHex(hex);
  if (!bytes) return fail("aVidMsg is not hexadecimal");
  auto outer = der::parseOnly(*bytes, der::kSequence);
  if (!outer) return fail("aVidMsg is not a DER SEQUENCE");
  der::Reader r(outer->content);

  // When r.next yields no [0] or [1] element, that check is skipped. When one is present, [0] must
  // hold the INTEGER 0 and [1] the SHA-256 identifier; [2] is required.
  auto version = r.next(der::contextTag(0));
  constexpr std::array<std::uint8_t, 3> kZero = {0x02, 0x01, 0x00};
  if (version && !same(version->content, kZero)) return fail("encryptedVID version is not 0");
  if (auto hash_alg = r.next(der::contextTag(1));
      hash_alg && !same(hash_alg->content, kSha256AlgId)) {
    return fail("encryptedVID hash algorithm is not SHA-256");
  }
  auto enc_alg = r.next(der::contextTag(2));
  if (!enc_alg || !same(enc_alg->content, kRsaAlgId)) {
    return fail("encryptedVID encryption algorithm is not rsaEncryption");
  }
  // [3] names the server certificate and [4] holds the ciphertext. Both are required, and nothing
  // may follow them.
  auto cert_id = r.next(der::contextTag(3));
  auto sealed = r.next(der::contextTag(4));
  if (!cert_id || !sealed || !r.empty()) return fail("encryptedVID fields are malformed");
  // With no accepted certificates, any certificate id passes. Otherwise [3] must be a SEQUENCE of
  // issuer name and serial whose DER encodings equal those of at least one accepted certificate.
  if (!serverCerts_.empty()) {
    auto ias = der::parseOnly(cert_id->content, der::kSequence);
    if (!ias) return fail("encryptedVID certificate id is malformed");
    der::Reader ir(ias->content);
    auto issuer = ir.next(der::kSequence);
    auto serial = ir.next(der::kInteger);
    if (!issuer || !serial || !ir.empty()) return fail("encryptedVID certificate id is malformed");
    auto names = [&](X509* cert) {
      unsigned char* name = nullptr;
      int name_len = i2d_X509_NAME(X509_get_issuer_name(cert), &name);
      bool issuer_ok = name_len > 0 && same(issuer->whole, der::View(name, name_len));
      OPENSSL_free(name);
      unsigned char* ser = nullptr;
      int ser_len = i2d_ASN1_INTEGER(X509_get_serialNumber(cert), &ser);
      bool serial_ok = ser_len > 0 && same(serial->whole, der::View(ser, ser_len));
      OPENSSL_free(ser);
      return issuer_ok && serial_ok;
    };
    if (std::ranges::none_of(serverCerts_, [&](const auto& c) { return names(c.get()); })) {
      return fail("encryptedVID names another server certificate");
    }
  }
  auto ciphertext = der::parseOnly(sealed->content, der::kOctetString);
  if (!ciphertext) return fail("encryptedVID ciphertext is not an OCTET STRING");

  // Two calls are made. The first, with a null buffer, reports the maximum plaintext size; the
  // second decrypts and sets plain_len to the real size, which resize applies.
  ossl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(serverKey_.get(), nullptr));
  std::size_t plain_len = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &plain_len, ciphertext->content.data(),
                       ciphertext->content.size()) != 1) {
    return std::unexpected(ossl::error("cannot set up VID decryption"));
  }
  der::Bytes plain(plain_len);
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &plain_len, ciphertext->content.data(),
                       ciphertext->content.size()) != 1) {
    return std::unexpected(ossl::error("the VID does not decrypt under the server key"));
  }
  plain.resize(plain_len);

  // Expected layout: SEQUENCE { SEQUENCE { [0] algorithm, OCTET STRING VirtualID }, BIT STRING
  // random }, with nothing extra at either level.
  auto content = der::parseOnly(plain, der::kSequence);
  if (!content) return fail("the decrypted VID is not a DER SEQUENCE");
  der::Reader cr(content->content);
  auto vid = cr.next(der::kSequence);
  auto random_elem = cr.next(der::kBitString);
  if (!vid || !random_elem || !cr.empty()) return fail("the decrypted VID is malformed");
  der::Reader vr(vid->content);
  auto vid_alg = vr.next(der::contextTag(0));
  auto virtual_id = vr.next(der::kOctetString);
  if (!vid_alg || !virtual_id || !vr.empty() || !same(vid_alg->content, kSha256AlgId)) {
    return fail("the decrypted VID is malformed");
  }
  auto random = bitStringBytes(*random_elem);
  if (!random) return fail("the VID random number is not a whole-byte BIT STRING");

  // hashContent { IDN PrintableString "", RandomNum BIT STRING }; the login
  // sends no identification number.
  der::Bytes bits{0x00};
  // The leading 0x00 is the unused-bits count of the re-encoded BIT STRING, so a 20-byte random
  // number becomes 21 content bytes.
  bits.insert(bits.end(), random->begin(), random->end());
  der::Bytes inner = der::encode(der::kPrintableString, {});
  der::Bytes bit_string = der::encode(der::kBitString, bits);
  inner.insert(inner.end(), bit_string.begin(), bit_string.end());
  // SHA-256 is applied twice to the DER SEQUENCE of the empty PrintableString and that BIT STRING.
  der::Bytes expected = sha256(sha256(der::encode(der::kSequence, inner)));
  if (!same(virtual_id->content, expected)) return fail("the VirtualID does not match");
  // This check runs after the VirtualID check and ties the message to the institution's registered
  // random number.
  if (!same(*random, inst.randomNum)) {
    return fail("the VID random number is not the institution's");
  }
  return {};
}

}  // namespace corvane::portal_sim
