#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"

// The certificate password kept in the current user's credential store
// (Windows Credential Manager), for runs that nobody types a password into:
// -save-password checks it against the key before storing it, -forget-password
// removes it, and a run without another password source takes it.
namespace corvane::cli {

// Why the flags refuse on a system without a credential store, and what to
// use there instead.
inline constexpr std::string_view kNoCredentialStoreText =
    "-save-password/-forget-password: 이 시스템에는 자격 증명 저장소가 없습니다. 소유자만 읽을 수 "
    "있는 비밀번호 파일(chmod 600)을 -password-file로 주거나, systemd 서비스의 "
    "LoadCredential=NAME:FILE과 -password-file %d/NAME을 사용하세요";

// The credential's name for the certificate in `cert_dir`: its subject and
// serial, so that two certificates never share an entry. Error when the
// certificate cannot be read.
[[nodiscard]] Result<std::string> credentialTarget(const std::string& cert_dir);

// The stored password of the certificate in `cert_dir`, when the system has a
// store and it holds one. Error when the store cannot be read or its entry is
// no password (anything but "none stored").
[[nodiscard]] Result<std::optional<Secret>> storedPassword(const std::string& cert_dir);

// The password to store: asked twice without echo on a console, otherwise
// the first line of standard input, read like a password file.
[[nodiscard]] Result<Secret> readPasswordToStore();

}  // namespace corvane::cli
