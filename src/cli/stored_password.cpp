/*
 * Looks up and collects the certificate password kept in the credential store. The entry name
 * comes from the certificate's subject and serial, which are read from its directory. A lookup
 * yields no password, rather than an error, when there is no store, no directory or no readable
 * certificate. The password to store comes from two no-echo console prompts, or from standard
 * input when there is no console.
 */
#include "cli/stored_password.h"

#include <ctime>

#include "base/platform.h"
#include "cli/cert_list.h"
#include "cli/password.h"

namespace corvane::cli {
namespace {

// Far above any password line; passwordFromText refuses a longer first line.
constexpr std::size_t kStandardInputLimit = 256 * 1024;

}  // namespace

Result<std::string> credentialTarget(const std::string& cert_dir) {
  CertificateEntry cert = describeCertificateDirectory(cert_dir, std::time(nullptr));
  if (cert.error) return fail(*cert.error);
  return fmt::format("corvane:{}:{}", cert.subject, cert.serial);
}

Result<std::optional<Secret>> storedPassword(const std::string& cert_dir) {
  // Having no store or no certificate directory means nothing is stored, which is not a failure.
  if (!platform::hasCredentialStore() || cert_dir.empty()) return std::nullopt;
  auto target = credentialTarget(cert_dir);
  if (!target) return std::nullopt;  // the key loading reports an unreadable certificate
  return platform::readCredential(*target);
}

Result<Secret> readPasswordToStore() {
  // An empty outer optional means no console is available, which selects the standard-input path
  // below.
  if (auto first = platform::readConsoleSecret("인증서 비밀번호: ")) {
    // A failure reading the first prompt passes through unchanged.
    if (!*first) return std::unexpected(std::move(first->error()));
    auto second = platform::readConsoleSecret("비밀번호 확인: ");
    // A missing or failed confirmation is reported as a single error.
    if (!second || !*second) return fail("비밀번호 확인을 읽지 못함");
    if (!(**first == **second)) return fail("두 번 입력한 비밀번호가 다름");
    return std::move(**first);
  }
  // Without a console, the text is read like a password file and passwordFromText takes its first
  // line.
  auto text = platform::readStandardInput(kStandardInputLimit);
  if (!text) return std::unexpected(std::move(text.error()));
  return passwordFromText(text->view(), "표준 입력");
}

}  // namespace corvane::cli
