#include "cli/cert_list.h"

#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>

#include "base/clock.h"
#include "base/json_writer.h"
#include "base/ossl.h"
#include "base/platform.h"
#include "npki/certificate.h"
#include "npki/key_scheme.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCertFile = "signCert.der";
constexpr const char* kKeyFile = "signPri.key";
constexpr const char* kNotUtf8Text =
    "인증서 경로를 UTF-8로 쓸 수 없음: 폴더 이름을 바꾼 뒤 -cert-dir로 지정 가능";
// Far above any certificate; a large file under that name is not read whole.
constexpr std::size_t kCertFileLimit = std::size_t{1} << 20;

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The root as walked: lexically normal, without a trailing separator, so that
// "NPKI" and "./NPKI/" are one root and give the same directory names.
fs::path normalRoot(const std::string& root) {
  fs::path p = platform::fsPath(root).lexically_normal();
  if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p;
}

// Every directory at most kCertSearchLevels below `root` (itself included)
// that holds signCert.der. The iterator does not enter directory links, and
// links themselves are passed over, so nothing outside the root is reached.
void collect(const fs::path& root, std::set<fs::path>& dirs) {
  if (present(root / kCertFile)) dirs.insert(root);
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (platform::isLink(it->path())) {
      // A junction looks like a directory to the iterator, which would enter it.
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_directory(entry_ec)) continue;
    // Entries directly in the root are at depth 0, level 1.
    if (it.depth() + 1 >= kCertSearchLevels) it.disable_recursion_pending();
    if (present(it->path() / kCertFile)) dirs.insert(it->path());
  }
}

CertificateEntry describe(const fs::path& dir, std::time_t now) {
  CertificateEntry e;
  const fs::path key_path = dir / kKeyFile;
  e.hasKey = present(key_path);
  auto exact = platform::exactUtf8Path(dir);
  if (!exact) {
    // Listed, so that the folder is not missed, but as what it is: a name
    // that -cert-dir cannot be given until the folder is renamed.
    e.certDir = platform::utf8Path(dir);
    e.error = kNotUtf8Text;
    return e;
  }
  e.certDir = std::move(*exact);
  if (e.hasKey) {
    if (auto head = platform::readFile(platform::utf8Path(key_path), npki::kKeySchemeBytes)) {
      e.keyScheme = npki::keySchemeName(npki::keySchemeOf(der::view(*head)));
    }
  }

  auto der = platform::readFile(platform::utf8Path(dir / kCertFile), kCertFileLimit);
  if (!der) {
    e.error = "인증서 파일 읽기 실패: " + der.error().text();
    return e;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
  if (!cert) {
    (void)ossl::drainErrors();
    e.error = "인증서 파싱 실패: not a DER X.509 certificate";
    return e;
  }
  auto info = npki::describeCertificate(cert.get());
  if (!info) {
    e.error = "인증서 파싱 실패: " + info.error().text();
    return e;
  }
  e.subject = info->subject;
  e.issuer = info->issuer;
  e.serial = info->serial;
  e.notBefore = rfc3339Local(info->validity.notBefore);
  e.notAfter = rfc3339Local(info->validity.notAfter);
  e.daysLeft = npki::daysLeft(info->validity.notAfter, now);
  e.expired = npki::outsideValidity(info->validity, now);
  return e;
}

void writeEntry(JsonWriter& w, const CertificateEntry& e) {
  w.beginObject();
  w.key("cert_dir");
  w.string(e.certDir);
  w.key("subject");
  w.string(e.subject);
  w.key("issuer");
  w.string(e.issuer);
  w.key("serial");
  w.string(e.serial);
  w.key("not_before");
  w.string(e.notBefore);
  w.key("not_after");
  w.string(e.notAfter);
  w.key("days_left");
  w.integer(e.daysLeft);
  w.key("expired");
  w.boolean(e.expired);
  w.key("has_key");
  w.boolean(e.hasKey);
  w.key("key_scheme");
  w.string(e.keyScheme);
  if (e.error) {
    w.key("error");
    w.string(*e.error);
  }
  w.endObject();
}

}  // namespace

std::vector<std::string> certificateRoots(std::string_view roots_flag) {
  if (roots_flag.empty()) return platform::defaultCertificateRoots();
  std::vector<std::string> roots;
  const char sep = platform::pathListSeparator();
  for (std::size_t start = 0; start <= roots_flag.size();) {
    std::size_t end = roots_flag.find(sep, start);
    if (end == std::string_view::npos) end = roots_flag.size();
    if (end > start) roots.emplace_back(roots_flag.substr(start, end - start));
    start = end + 1;
  }
  return roots;
}

CertificateListing listCertificates(const std::vector<std::string>& roots, std::time_t now) {
  CertificateListing listing;
  std::set<fs::path> walked;
  std::set<fs::path> dirs;
  for (const std::string& root : roots) {
    const fs::path path = normalRoot(root);
    std::error_code ec;
    if (!fs::is_directory(path, ec)) continue;
    if (!walked.insert(path).second) continue;
    listing.searched.push_back(root);
    collect(path, dirs);
  }
  // By the text of the directory name, which is what the document shows;
  // names that are not UTF-8 may share a text and are kept apart.
  for (const fs::path& dir : dirs) listing.certificates.push_back(describe(dir, now));
  std::ranges::stable_sort(listing.certificates, {}, &CertificateEntry::certDir);
  return listing;
}

std::string certificateListJSON(const CertificateListing& listing) {
  std::string text;
  JsonWriter w(text);
  w.beginObject();
  w.key("success");
  w.boolean(true);
  w.key("certificates");
  w.beginArray();
  for (const CertificateEntry& e : listing.certificates) writeEntry(w, e);
  w.endArray();
  w.key("searched");
  w.beginArray();
  for (const std::string& root : listing.searched) w.string(root);
  w.endArray();
  w.endObject();
  text.push_back('\n');
  return text;
}

int runListCerts(std::string_view roots_flag, std::ostream& out, std::ostream& err) {
  const std::string text =
      certificateListJSON(listCertificates(certificateRoots(roots_flag), std::time(nullptr)));
  errno = 0;
  out << text;
  out.flush();
  if (!out) {
    // The stream keeps no reason; the failed write(2) leaves it in errno.
    const int e = errno;
    err << "JSON 출력 실패: "
        << (e != 0 ? std::string("write: ") + std::strerror(e) : "write failed") << "\n";
    return 1;
  }
  return 0;
}

CertificateEntry describeCertificateDirectory(const std::string& cert_dir, std::time_t now) {
  return describe(platform::fsPath(cert_dir), now);
}

}  // namespace corvane::cli
