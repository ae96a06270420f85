/*
 * Reads the names, the serial number and the validity dates of an X509 certificate through
 * OpenSSL, turns them into text and epoch seconds, and judges a moment against the validity
 * period. describeCertificate renders subject, issuer, serial and dates through the private
 * helpers and stops at the first part that cannot be read. certificateName instead falls back step
 * by step, so it yields a string in every case. checkValidity turns the dates into a Korean error
 * for a certificate that has expired or is not yet valid, or into a warning line when expiry is
 * within kExpiryWarningDays. Its X509 overload reads only the dates and the name.
 */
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

// Days are fixed spans of epoch seconds, with no regard for the local calendar or daylight saving.
constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

// Prints the name into a memory BIO and copies out what it holds. BIO_get_mem_data hands back a
// pointer into the BIO, so the copy has to be made before bio is freed on return.
Result<std::string> nameText(const X509_NAME* name) {
  ossl::BioPtr bio(BIO_new(BIO_s_mem()));
  // RFC 4514 order and escaping, but UTF-8 passed through instead of \XX.
  constexpr unsigned long kFlags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
  // A failed BIO allocation and a failed print, which X509_NAME_print_ex reports as a negative
  // count, give the same error text.
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kFlags) < 0) {
    return std::unexpected(ossl::error("name not printable"));
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// The last (most specific) CN of `name` as UTF-8, if it has one.
std::optional<std::string> commonNameOf(const X509_NAME* name) {
  // Each search starts after index i, so the loop visits every CN entry and leaves at on the last
  // one, or at -1 when there is none. For example, CNs at entries 2 and 5 give at = 5.
  int at = -1;
  for (int i = -1; (i = X509_NAME_get_index_by_NID(name, NID_commonName, i)) >= 0;) at = i;
  if (at < 0) return std::nullopt;
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  unsigned char* utf8 = nullptr;
  // ASN1_STRING_to_UTF8 allocates the UTF-8 copy, which is freed once it has been copied. A
  // negative length means no conversion, and certificateName then falls back to the whole subject.
  const int n = ASN1_STRING_to_UTF8(&utf8, value);
  if (n < 0) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

// Goes through a BIGNUM so that BN_bn2hex writes the hex digits, then lowercases them: "0A3F"
// becomes "0a3f".
Result<std::string> serialText(const ASN1_INTEGER* serial) {
  ossl::BignumPtr bn(ASN1_INTEGER_to_BN(serial, nullptr));
  if (!bn) return std::unexpected(ossl::error("unreadable serial number"));
  char* hex = BN_bn2hex(bn.get());
  if (hex == nullptr) return std::unexpected(ossl::error("unreadable serial number"));
  std::string out(hex);
  OPENSSL_free(hex);
  // The cast to unsigned char keeps tolower defined for every byte value.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Zero-padded fields give YYYY-MM-DD for four-digit years, with month 3 and day 9 written as 03
// and 09.
std::string dashedDate(std::time_t t) {
  const LocalDate d = LocalDate::of(t);
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

}  // namespace

Result<std::time_t> certificateTime(const ASN1_TIME* time) {
  std::tm tm{};
  // A null time and an unparsable time give the same error.
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
    return std::unexpected(ossl::error("unreadable certificate time"));
  }
  // ASN1_TIME_to_tm gives UTC fields; calendar arithmetic instead of timegm,
  // which not every C library has.
  using namespace std::chrono;
  // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1. The chrono date counts
  // days since the epoch, and the time of day is added on top as UTC.
  const sys_days day = year(tm.tm_year + 1900) / month(static_cast<unsigned>(tm.tm_mon + 1)) /
                       static_cast<unsigned>(tm.tm_mday);
  const sys_seconds at = day + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
  return static_cast<std::time_t>(at.time_since_epoch().count());
}

std::string certificateName(const X509* cert) {
  const X509_NAME* subject = X509_get_subject_name(cert);
  if (auto cn = commonNameOf(subject)) return *cn;
  if (auto text = nameText(subject)) return *text;
  (void)ossl::drainErrors();
  char* line = X509_NAME_oneline(subject, nullptr, 0);
  // An empty string is the last resort when even the one-line form cannot be produced.
  if (line == nullptr) return {};
  std::string out(line);
  OPENSSL_free(line);
  return out;
}

Result<Validity> validityOf(const X509* cert) {
  auto not_before = certificateTime(X509_get0_notBefore(cert));
  if (!not_before) return std::unexpected(std::move(not_before.error()));
  auto not_after = certificateTime(X509_get0_notAfter(cert));
  if (!not_after) return std::unexpected(std::move(not_after.error()));
  return Validity{*not_before, *not_after};
}

// Every part is rendered before any is stored, so a failure returns without a half-filled
// CertificateInfo.
Result<CertificateInfo> describeCertificate(const X509* cert) {
  CertificateInfo info;
  auto subject = nameText(X509_get_subject_name(cert));
  if (!subject) return std::unexpected(std::move(subject.error()));
  auto issuer = nameText(X509_get_issuer_name(cert));
  if (!issuer) return std::unexpected(std::move(issuer.error()));
  auto serial = serialText(X509_get0_serialNumber(cert));
  if (!serial) return std::unexpected(std::move(serial.error()));
  auto validity = validityOf(cert);
  if (!validity) return std::unexpected(std::move(validity.error()));
  // The CN falls back to the full subject text. This has to be read before subject is moved from
  // on the next line.
  info.commonName = commonNameOf(X509_get_subject_name(cert)).value_or(*subject);
  info.subject = std::move(*subject);
  info.issuer = std::move(*issuer);
  info.serial = std::move(*serial);
  info.validity = *validity;
  return info;
}

std::int64_t daysLeft(std::time_t not_after, std::time_t now) {
  // Worked values: diff = 2*86400 + 5 gives 2; diff = -1 gives -((1 + 86399) / 86400) = -1; diff =
  // -86401 gives -2.
  const std::int64_t diff = static_cast<std::int64_t>(not_after) - static_cast<std::int64_t>(now);
  // Rounded towards minus infinity: one second past expiry is day -1.
  return diff >= 0 ? diff / kSecondsPerDay : -((-diff + kSecondsPerDay - 1) / kSecondsPerDay);
}

bool outsideValidity(const Validity& validity, std::time_t now) {
  return now < validity.notBefore || now > validity.notAfter;
}

Result<std::optional<std::string>> checkValidity(std::string_view name, const Validity& validity,
                                                 std::time_t now) {
  // Expiry is tested first, so a period whose notBefore lies after its notAfter reports expiry
  // once now has passed notAfter.
  if (now > validity.notAfter) {
    return std::unexpected(Error(
        fmt::format("인증서 유효기간 만료: {} (만료 {})", name, dashedDate(validity.notAfter)),
        CertificateValidityError{}));
  }
  if (now < validity.notBefore) {
    return std::unexpected(Error(
        fmt::format("인증서 유효기간 시작 전: {} (시작 {})", name, dashedDate(validity.notBefore)),
        CertificateValidityError{}));
  }
  const std::int64_t remaining =
      static_cast<std::int64_t>(validity.notAfter) - static_cast<std::int64_t>(now);
  // The threshold is compared in seconds. Exactly 30 days left gives a warning with daysLeft 30,
  // while 30 days and one second left gives nullopt.
  if (remaining > kExpiryWarningDays * kSecondsPerDay) return std::nullopt;
  return fmt::format("⚠️ 인증서 만료 임박: {} (만료 {}, {}일 남음)", name,
                     dashedDate(validity.notAfter), daysLeft(validity.notAfter, now));
}

Result<std::optional<std::string>> checkValidity(const X509* cert, std::time_t now) {
  auto validity = validityOf(cert);
  if (!validity) return std::unexpected(std::move(validity.error()));
  return checkValidity(certificateName(cert), *validity, now);
}

}  // namespace corvane::npki
