#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

// What an NPKI certificate says about itself, without its key: the names,
// the serial number and the validity period, for the certificate listing and
// for the date check made before a key is decrypted.
namespace corvane::npki {

// The validity period, seconds since the epoch.
struct Validity {
  std::time_t notBefore = 0;
  std::time_t notAfter = 0;
};

struct CertificateInfo {
  std::string subject;     // RFC 4514, UTF-8: "CN=...,OU=...,O=...,C=KR"
  std::string issuer;      // the same form
  std::string serial;      // lower-case hex, whole bytes as OpenSSL prints it
  std::string commonName;  // as certificateName gives it
  Validity validity;
};

[[nodiscard]] Result<CertificateInfo> describeCertificate(const X509* cert);

// The validity period alone.
[[nodiscard]] Result<Validity> validityOf(const X509* cert);

// The name messages give a certificate: the subject's last CN; the whole
// subject (RFC 4514) when it has none or its CN cannot be read as text; the
// subject as OpenSSL writes it on one line when not even that can be
// rendered. Never fails, so no name blocks a message.
[[nodiscard]] std::string certificateName(const X509* cert);

// A certificate time (UTCTime or GeneralizedTime) as seconds since the epoch.
[[nodiscard]] Result<std::time_t> certificateTime(const ASN1_TIME* time);

// Whole days from `now` until `not_after`, rounded down: -1 from the first
// second after expiry on.
[[nodiscard]] std::int64_t daysLeft(std::time_t not_after, std::time_t now);
// Whether `now` lies outside [notBefore, notAfter].
[[nodiscard]] bool outsideValidity(const Validity& validity, std::time_t now);

// A run warns when the certificate expires within this many days.
inline constexpr std::int64_t kExpiryWarningDays = 30;

// The date check of a run: an error of kind CertificateValidityError when
// `now` is outside the validity period, "인증서 유효기간 만료: NAME (만료
// YYYY-MM-DD)" or "인증서 유효기간 시작 전: NAME (시작 YYYY-MM-DD)"; otherwise
// the warning line to log when it ends within kExpiryWarningDays, or nullopt.
// Dates are local dates.
[[nodiscard]] Result<std::optional<std::string>> checkValidity(std::string_view name,
                                                               const Validity& validity,
                                                               std::time_t now);
// The same for a certificate, of which it reads only the validity period and
// certificateName: a serial or issuer that cannot be rendered does not stop a
// certificate whose dates are good.
[[nodiscard]] Result<std::optional<std::string>> checkValidity(const X509* cert, std::time_t now);

}  // namespace corvane::npki
