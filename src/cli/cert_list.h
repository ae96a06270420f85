#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// corvane -list-certs: the NPKI certificate directories under the usual roots
// (or those of -cert-root), with what their certificates say, as one JSON
// document. Reads certificates and the first bytes of key files only; never
// decrypts anything.
namespace corvane::cli {

// Levels below a root that are searched, the root itself being level 0:
// <root>/<CA>/USER/<subject folder> is level 3.
inline constexpr int kCertSearchLevels = 3;

struct CertificateEntry {
  std::string certDir;  // as -cert-dir takes it
  std::string subject;
  std::string issuer;
  std::string serial;
  std::string notBefore;  // RFC 3339, local time
  std::string notAfter;
  std::int64_t daysLeft = 0;
  bool expired = false;
  bool hasKey = false;
  std::string keyScheme;  // "pbes2", "seed-cbc-sha1" or ""
  // signCert.der unreadable or not a certificate, or the directory's name not
  // UTF-8 (certDir then shows it with U+FFFD for what cannot be written)
  std::optional<std::string> error;
};

struct CertificateListing {
  std::vector<CertificateEntry> certificates;  // sorted by certDir
  std::vector<std::string> searched;           // the roots that exist
};

// The roots to search: the -cert-root value split at the platform's path
// list separator (empty items dropped), or the platform's usual NPKI places
// when the value is empty.
[[nodiscard]] std::vector<std::string> certificateRoots(std::string_view roots_flag);

// Every directory at most kCertSearchLevels below a root that holds
// signCert.der. Directory links are not followed; a root that is not a
// directory is skipped; a directory found under two roots is listed once.
[[nodiscard]] CertificateListing listCertificates(const std::vector<std::string>& roots,
                                                  std::time_t now);

// {"success": true, "certificates": [...], "searched": [...]}, written like
// the result document, with a trailing line feed.
[[nodiscard]] std::string certificateListJSON(const CertificateListing& listing);

// What the certificate in `cert_dir` says (its `error` set when unreadable).
[[nodiscard]] CertificateEntry describeCertificateDirectory(const std::string& cert_dir,
                                                            std::time_t now);

// The whole -list-certs run: 0, or 1 when `out` refuses the document.
[[nodiscard]] int runListCerts(std::string_view roots_flag, std::ostream& out, std::ostream& err);

}  // namespace corvane::cli
