#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/der.h"
#include "base/error.h"

// What an NPKI certificate says about itself, without its key: the names,
// the serial number and the validity period, for the certificate listing and
// for the date check made before a key is decrypted.
namespace corvane::npki {

struct CertificateInfo {
  std::string subject;     // RFC 4514, UTF-8: "CN=...,OU=...,O=...,C=KR"
  std::string issuer;      // the same form
  std::string serial;      // lower-case hex, whole bytes as OpenSSL prints it
  std::string commonName;  // the subject's CN; the whole subject when it has none
  std::time_t notBefore = 0;
  std::time_t notAfter = 0;
};

[[nodiscard]] Result<CertificateInfo> describeCertificate(const X509* cert);

// A certificate time (UTCTime or GeneralizedTime) as seconds since the epoch.
[[nodiscard]] Result<std::time_t> certificateTime(const ASN1_TIME* time);

// Whole days from `now` until `not_after`, rounded down: -1 from the first
// second after expiry on.
[[nodiscard]] std::int64_t daysLeft(std::time_t not_after, std::time_t now);
// Whether `now` lies outside [notBefore, notAfter].
[[nodiscard]] bool outsideValidity(const CertificateInfo& info, std::time_t now);

// A run warns when the certificate expires within this many days.
inline constexpr std::int64_t kExpiryWarningDays = 30;

// The date check of a run: an error of kind CertificateValidityError when
// `now` is outside the validity period, "인증서 유효기간 만료: CN (만료
// YYYY-MM-DD)" or "인증서 유효기간 시작 전: CN (시작 YYYY-MM-DD)"; otherwise the
// warning line to log when it ends within kExpiryWarningDays, or nullopt.
// Dates are local dates.
[[nodiscard]] Result<std::optional<std::string>> checkValidity(const CertificateInfo& info,
                                                               std::time_t now);

// How many leading bytes of a key file keySchemeOf needs.
inline constexpr std::size_t kKeySchemeBytes = 64;
// The key file's scheme from its outer algorithm identifier: "pbes2",
// "seed-cbc-sha1", or "" when the bytes name neither. Reads only the headers
// of the two outer SEQUENCEs and the OID, so the first kKeySchemeBytes bytes of
// the file are enough.
[[nodiscard]] std::string_view keySchemeOf(der::ByteView first_bytes);

}  // namespace corvane::npki
