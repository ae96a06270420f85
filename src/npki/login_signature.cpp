/*
 * Reads the NPKI random number out of a decrypted PrivateKeyInfo and builds a PKCS #7 SignedData
 * over given content with an RSA key and SHA-256. ExtractNpkiRandomNum walks the optional [0]
 * attributes and returns the BIT STRING content of the kRandomNum value. SignPKCS7 checks the
 * signer and signs the DER SET OF three signed attributes. It then assembles SignerInfo,
 * SignedData and the outer wrapper by hand with the der encoders, embedding both the content and
 * the certificate.
 */
#include "npki/login_signature.h"

#include <fmt/format.h>

#include <chrono>
#include <string_view>

#include "base/der.h"
#include "base/ossl.h"

namespace corvane::npki {
namespace {

using der::Bytes;
using der::ByteView;

const der::Oid kRandomNum{1, 2, 410, 200004, 10, 1, 1, 3};

struct Attribute {
  der::Oid type;
  std::vector<der::Element> values;
};

// Every field before the attributes has to be present and well formed even though only the
// attributes are kept. The algorithm is accepted as any element.
Result<std::vector<Attribute>> parsePrivateKeyInfoAttributes(ByteView pkcs8) {
  der::Reader top(pkcs8);
  auto info = top.enter(der::tag::Sequence);
  if (!info) return std::unexpected(std::move(info.error()));
  auto version = info->next(der::tag::Integer);
  if (!version) return std::unexpected(std::move(version.error()));
  if (auto v = der::parseInteger(version->content); !v)
    return std::unexpected(std::move(v.error()));
  if (auto algorithm = info->next(); !algorithm) {
    return std::unexpected(std::move(algorithm.error()));
  }
  if (auto key = info->next(der::tag::OctetString); !key) {
    return std::unexpected(std::move(key.error()));
  }
  std::vector<Attribute> out;
  // A PrivateKeyInfo with no [0] after the key gives an empty list, not an error.
  if (!info->peekIs(der::tag::context(0))) return out;
  auto attrs = info->enter(der::tag::context(0));
  if (!attrs) return std::unexpected(std::move(attrs.error()));
  while (!attrs->empty()) {
    auto attr = attrs->enter(der::tag::Sequence);
    if (!attr) return std::unexpected(std::move(attr.error()));
    auto type_el = attr->next(der::tag::Oid);
    if (!type_el) return std::unexpected(std::move(type_el.error()));
    auto type = der::parseOid(type_el->content);
    if (!type) return std::unexpected(std::move(type.error()));
    auto values = attr->enter(der::tag::Set);
    if (!values) return std::unexpected(std::move(values.error()));
    Attribute a{std::move(*type), {}};
    while (!values->empty()) {
      auto value = values->next();
      if (!value) return std::unexpected(std::move(value.error()));
      // Values are kept as raw elements, and ExtractNpkiRandomNum checks their tag.
      a.values.push_back(*value);
    }
    out.push_back(std::move(a));
  }
  return out;
}

Result<Bytes> sha256(ByteView data) {
  Bytes out(32);
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr) != 1) {
    return std::unexpected(ossl::error("SHA-256 failed"));
  }
  return out;
}

// UTCTime in the form YYMMDDhhmmssZ, taken from the system clock in UTC with seconds floored. Only
// the last two digits of the year are kept, so a year ending in 07 prints 07.
Bytes utcTimeNow() {
  using namespace std::chrono;
  const sys_seconds now = floor<seconds>(system_clock::now());
  const sys_days today = floor<days>(now);
  const year_month_day date(today);
  const hh_mm_ss time(now - today);
  const std::string text =
      fmt::format("{:02}{:02}{:02}{:02}{:02}{:02}Z", static_cast<int>(date.year()) % 100,
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  time.hours().count(), time.minutes().count(), time.seconds().count());
  return der::encode(der::tag::UtcTime, der::view(std::string_view(text)));
}

// Calls EVP_DigestSign twice: the first call, with a null buffer, asks for the maximum length, and
// the second signs. sig is then trimmed to the length actually written.
Result<Bytes> rsaSha256Sign(EVP_PKEY* key, ByteView data) {
  ossl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  if (!ctx ||
      EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1) {
    return std::unexpected(ossl::error("RSA signing failed"));
  }
  Bytes sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1) {
    return std::unexpected(ossl::error("RSA signing failed"));
  }
  sig.resize(len);
  return sig;
}

}  // namespace

// Only the first kRandomNum attribute that has values counts, and only its first value. With no
// such attribute the result is an empty vector rather than an error, so callers must treat empty
// as absent.
Result<std::vector<std::uint8_t>> ExtractNpkiRandomNum(std::span<const std::uint8_t> pkcs8) {
  auto attrs = parsePrivateKeyInfoAttributes(pkcs8);
  if (!attrs) return wrapped("PKCS#8 ASN.1 파싱 실패", std::move(attrs.error()));
  for (const Attribute& a : *attrs) {
    if (a.type != kRandomNum || a.values.empty()) continue;
    const der::Element& value = a.values.front();
    if (!value.is(der::tag::BitString)) {
      return wrapped(
          "NPKI random number 파싱 실패",
          Error(fmt::format("asn1: expected a BIT STRING, found tag 0x{:02x}", value.identifier)));
    }
    auto bits = der::parseBitString(value.content);
    if (!bits) return wrapped("NPKI random number 파싱 실패", std::move(bits.error()));
    return bits;
  }
  return std::vector<std::uint8_t>{};
}

// The content is signed indirectly. Its SHA-256 goes into the signed attributes, and the RSA
// signature covers the DER SET OF those attributes.
Result<std::vector<std::uint8_t>> SignPKCS7(X509* cert, EVP_PKEY* key,
                                            std::span<const std::uint8_t> content) {
  const auto sha256_alg = der::sequence({der::oid({2, 16, 840, 1, 101, 3, 4, 2, 1})});
  const auto data_type = der::oid({1, 2, 840, 113549, 1, 7, 1});

  // Refuse a signer that cannot produce a signature the portal can check,
  // before anything is signed.
  if (cert == nullptr || key == nullptr) {
    return wrapped("서명자 추가 실패", Error("no certificate or private key"));
  }
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    const char* name = EVP_PKEY_get0_type_name(key);
    return wrapped("서명자 추가 실패",
                   Error(fmt::format("unsupported key type {}", name != nullptr ? name : "?")));
  }
  // The key must be the certificate's own, or the portal could not verify the signature with the
  // embedded certificate.
  if (X509_check_private_key(cert, key) != 1) {
    return wrapped("서명자 추가 실패", ossl::error("private key does not match the certificate"));
  }

  auto issuer = ossl::toDer(i2d_X509_NAME, X509_get_issuer_name(cert));
  auto serial = ossl::toDer(i2d_ASN1_INTEGER, X509_get0_serialNumber(cert));
  auto cert_der = ossl::toDer(i2d_X509, static_cast<const X509*>(cert));
  // Reports the error of the first conversion that failed, in the order issuer, serial,
  // certificate.
  if (!issuer || !serial || !cert_der) {
    return wrapped("서명자 추가 실패",
                   !issuer ? issuer.error() : (!serial ? serial.error() : cert_der.error()));
  }
  auto digest = sha256(content);
  if (!digest) return wrapped("서명자 추가 실패", std::move(digest.error()));

  auto attribute = [](ByteView type, ByteView value) {
    return der::sequence({type, der::setOf({Bytes(value.begin(), value.end())})});
  };
  // The three attributes carry the content type, the signing time and the content digest.
  Bytes signed_attrs = der::setOf({
      attribute(der::oid({1, 2, 840, 113549, 1, 9, 3}), data_type),
      attribute(der::oid({1, 2, 840, 113549, 1, 9, 5}), utcTimeNow()),
      attribute(der::oid({1, 2, 840, 113549, 1, 9, 4}), der::octetString(*digest)),
  });
  auto signature = rsaSha256Sign(key, signed_attrs);
  if (!signature) return wrapped("서명자 추가 실패", std::move(signature.error()));

  // In SignerInfo the same SET OF is carried as [0] IMPLICIT.
  Bytes attrs_implicit = signed_attrs;
  // Only the first tag byte changes, while the length and contents stay the same. The signature
  // was made over the SET OF form, as CMS requires.
  attrs_implicit[0] = der::tag::context(0);
  Bytes signer_info = der::sequence({
      der::integer(1),
      der::sequence({*issuer, *serial}),
      sha256_alg,
      attrs_implicit,
      der::sequence({der::oid({1, 2, 840, 113549, 1, 1, 11})}),
      der::octetString(*signature),
  });
  // The content is embedded under [0], so the signature is attached, and the certificate follows
  // as a [0] set holding its DER.
  Bytes signed_data = der::sequence({
      der::integer(1),
      der::setOf({sha256_alg}),
      der::sequence({data_type, der::explicitTag(0, der::octetString(content))}),
      der::encode(der::tag::context(0), *cert_der),
      der::setOf({signer_info}),
  });
  return der::sequence({der::oid({1, 2, 840, 113549, 1, 7, 2}), der::explicitTag(0, signed_data)});
}

}  // namespace corvane::npki
