#include "npki/certificate.h"

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <cctype>
#include <chrono>

#include "base/clock.h"
#include "base/ossl.h"

namespace corvane::npki {
namespace {

const der::Oid kPbes2{1, 2, 840, 113549, 1, 5, 13};
const der::Oid kSeedCbcWithSha1{1, 2, 410, 200004, 1, 15};

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

Result<std::string> nameText(const X509_NAME* name) {
  ossl::BioPtr bio(BIO_new(BIO_s_mem()));
  // RFC 4514 order and escaping, but UTF-8 passed through instead of \XX.
  constexpr unsigned long kFlags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kFlags) < 0) {
    return std::unexpected(ossl::error("name not printable"));
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// The last (most specific) CN of `name` as UTF-8, if it has one.
std::optional<std::string> commonNameOf(const X509_NAME* name) {
  int at = -1;
  for (int i = -1; (i = X509_NAME_get_index_by_NID(name, NID_commonName, i)) >= 0;) at = i;
  if (at < 0) return std::nullopt;
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, value);
  if (n < 0) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

Result<std::string> serialText(const ASN1_INTEGER* serial) {
  ossl::BignumPtr bn(ASN1_INTEGER_to_BN(serial, nullptr));
  if (!bn) return std::unexpected(ossl::error("unreadable serial number"));
  char* hex = BN_bn2hex(bn.get());
  if (hex == nullptr) return std::unexpected(ossl::error("unreadable serial number"));
  std::string out(hex);
  OPENSSL_free(hex);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string dashedDate(std::time_t t) {
  const LocalDate d = LocalDate::of(t);
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

// Tag and header length of the element at the front of `in`; its content
// need not be there.
struct Header {
  std::uint8_t identifier = 0;
  std::size_t headerSize = 0;
};

std::optional<Header> readHeader(der::ByteView in) {
  if (in.size() < 2 || (in[0] & 0x1F) == 0x1F) return std::nullopt;
  const std::uint8_t first = in[1];
  if (first < 0x80) return Header{in[0], 2};
  const std::size_t n = first & 0x7F;
  if (n == 0 || n > 4 || in.size() < 2 + n) return std::nullopt;
  return Header{in[0], 2 + n};
}

}  // namespace

Result<std::time_t> certificateTime(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
    return std::unexpected(ossl::error("unreadable certificate time"));
  }
  // ASN1_TIME_to_tm gives UTC fields; calendar arithmetic instead of timegm,
  // which not every C library has.
  using namespace std::chrono;
  const sys_days day = year(tm.tm_year + 1900) / month(static_cast<unsigned>(tm.tm_mon + 1)) /
                       static_cast<unsigned>(tm.tm_mday);
  const sys_seconds at = day + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
  return static_cast<std::time_t>(at.time_since_epoch().count());
}

Result<CertificateInfo> describeCertificate(const X509* cert) {
  CertificateInfo info;
  auto subject = nameText(X509_get_subject_name(cert));
  if (!subject) return std::unexpected(std::move(subject.error()));
  auto issuer = nameText(X509_get_issuer_name(cert));
  if (!issuer) return std::unexpected(std::move(issuer.error()));
  auto serial = serialText(X509_get0_serialNumber(cert));
  if (!serial) return std::unexpected(std::move(serial.error()));
  auto not_before = certificateTime(X509_get0_notBefore(cert));
  if (!not_before) return std::unexpected(std::move(not_before.error()));
  auto not_after = certificateTime(X509_get0_notAfter(cert));
  if (!not_after) return std::unexpected(std::move(not_after.error()));
  info.commonName = commonNameOf(X509_get_subject_name(cert)).value_or(*subject);
  info.subject = std::move(*subject);
  info.issuer = std::move(*issuer);
  info.serial = std::move(*serial);
  info.notBefore = *not_before;
  info.notAfter = *not_after;
  return info;
}

std::int64_t daysLeft(std::time_t not_after, std::time_t now) {
  const std::int64_t diff = static_cast<std::int64_t>(not_after) - static_cast<std::int64_t>(now);
  // Rounded towards minus infinity: one second past expiry is day -1.
  return diff >= 0 ? diff / kSecondsPerDay : -((-diff + kSecondsPerDay - 1) / kSecondsPerDay);
}

bool outsideValidity(const CertificateInfo& info, std::time_t now) {
  return now < info.notBefore || now > info.notAfter;
}

Result<std::optional<std::string>> checkValidity(const CertificateInfo& info, std::time_t now) {
  if (now > info.notAfter) {
    return std::unexpected(Error(fmt::format("인증서 유효기간 만료: {} (만료 {})", info.commonName,
                                             dashedDate(info.notAfter)),
                                 CertificateValidityError{}));
  }
  if (now < info.notBefore) {
    return std::unexpected(Error(fmt::format("인증서 유효기간 시작 전: {} (시작 {})",
                                             info.commonName, dashedDate(info.notBefore)),
                                 CertificateValidityError{}));
  }
  const std::int64_t remaining =
      static_cast<std::int64_t>(info.notAfter) - static_cast<std::int64_t>(now);
  if (remaining > kExpiryWarningDays * kSecondsPerDay) return std::nullopt;
  return fmt::format("⚠️ 인증서 만료 임박: {} (만료 {}, {}일 남음)",
                     info.commonName, dashedDate(info.notAfter), daysLeft(info.notAfter, now));
}

std::string_view keySchemeOf(der::ByteView first_bytes) {
  der::ByteView rest = first_bytes;
  for (int level = 0; level < 2; ++level) {  // EncryptedPrivateKeyInfo, then its algorithm
    auto header = readHeader(rest);
    if (!header || header->identifier != der::tag::Sequence) return "";
    rest = rest.subspan(header->headerSize);
  }
  auto oid_element = der::readElement(rest);
  if (!oid_element || !oid_element->is(der::tag::Oid)) return "";
  auto oid = der::parseOid(oid_element->content);
  if (!oid) return "";
  if (*oid == kPbes2) return "pbes2";
  if (*oid == kSeedCbcWithSha1) return "seed-cbc-sha1";
  return "";
}

}  // namespace corvane::npki
