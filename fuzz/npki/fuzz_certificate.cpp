// Arbitrary bytes as signCert.der: the description the certificate listing
// writes and the date check of key loading, which must agree with each other;
// the same bytes as the first bytes of a key file for the scheme detector.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/clock.h"
#include "base/ossl.h"
#include "npki/certificate.h"
#include "npki/key_scheme.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// RFC 3339 as written: YYYY-MM-DDTHH:MM:SS followed by Z or ±HH:MM.
bool rfc3339(const std::string& t) {
  auto digits = [&](std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i) {
      if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
    }
    return true;
  };
  const bool body = t.size() >= 20 && digits(0, 4) && t[4] == '-' && digits(5, 2) && t[7] == '-' &&
                    digits(8, 2) && t[10] == 'T' && digits(11, 2) && t[13] == ':' &&
                    digits(14, 2) && t[16] == ':' && digits(17, 2);
  if (!body) return false;
  if (t.size() == 20) return t[19] == 'Z';
  return t.size() == 25 && (t[19] == '+' || t[19] == '-') && digits(20, 2) && t[22] == ':' &&
         digits(23, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)corvane::npki::keySchemeOf(corvane::der::ByteView(data, size));

  const unsigned char* p = data;
  corvane::ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(size)));
  if (!cert) {
    (void)corvane::ossl::drainErrors();
    return 0;
  }
  auto validity = corvane::npki::validityOf(cert.get());
  auto info = corvane::npki::describeCertificate(cert.get());
  (void)corvane::npki::certificateName(cert.get());
  // The description reads the dates the check reads.
  if (info) {
    check(validity.has_value());
    check(info->validity.notBefore == validity->notBefore);
    check(info->validity.notAfter == validity->notAfter);
  }
  if (validity) {
    check(rfc3339(corvane::rfc3339Local(validity->notBefore)));
    check(rfc3339(corvane::rfc3339Local(validity->notAfter)));
    for (std::time_t now : {validity->notBefore - 1, validity->notBefore, validity->notAfter,
                            validity->notAfter + 1}) {
      auto checked = corvane::npki::checkValidity(cert.get(), now);
      check(checked.has_value() == !corvane::npki::outsideValidity(*validity, now));
      (void)corvane::npki::daysLeft(validity->notAfter, now);
    }
  }
  (void)corvane::ossl::drainErrors();
  return 0;
}
