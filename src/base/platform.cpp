// The parts of the platform seam that are the same on every system.
#include "base/platform.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <system_error>
#include <utility>

#include "base/utf8.h"

namespace corvane::platform {

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

InputFile::~InputFile() {
  close();
}

Result<std::string> readFile(std::string_view path_utf8, std::size_t limit) {
  auto file = InputFile::open(path_utf8);
  if (!file) return std::unexpected(std::move(file).error());
  std::string out;
  char buf[8192];
  while (out.size() < limit) {
    const std::size_t want = std::min(sizeof buf, limit - out.size());
    auto n = file->read(std::span<char>(buf, want));
    if (!n) return std::unexpected(std::move(n).error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// ---- Unattended runs.

namespace {

// A name beside `path` for its next version: same directory, so that the
// move over `path` is a rename within one file system.
std::string siblingTempName(std::string_view path_utf8) {
  std::random_device random;
  return fmt::format("{}.tmp{:08x}", path_utf8, random());
}

}  // namespace

std::string unsavedName(std::string_view path_utf8) {
  return fmt::format("{}.unsaved", path_utf8);
}

namespace {

// A failure to write the temporary file ("open <temp>: <reason>"), said of
// the target: the temporary name means nothing to whoever reads it, and a
// missing folder is the target's.
Error ofTarget(std::string_view path_utf8, std::string_view temp, const Error& error) {
  const std::filesystem::path folder = fsPath(path_utf8).parent_path();
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    return Error::format("{}: 폴더가 없음 ({})", path_utf8, utf8Path(folder));
  }
  const std::string text = error.text();
  const std::string named = fmt::format("{}: ", temp);
  const std::size_t at = text.find(named);
  const std::string_view reason = at == std::string::npos
                                      ? std::string_view(text)
                                      : std::string_view(text).substr(at + named.size());
  return Error::format("{}: 새 파일을 쓸 수 없음: {}", path_utf8, reason);
}

}  // namespace

std::expected<void, ReplaceFailure> replaceFileWhole(std::string_view path_utf8,
                                                     std::string_view bytes) {
  const std::string temp = siblingTempName(path_utf8);
  if (auto written = writeNewFileDurably(temp, bytes); !written) {
    return std::unexpected(ReplaceFailure{ofTarget(path_utf8, temp, written.error()), {}});
  }
  // Checked again: a run takes long enough for the target to have changed.
  Result<void> moved = requireRegularFileOrNone(path_utf8);
  if (moved) moved = moveOver(temp, path_utf8);
  if (moved) return {};
  // One fixed name for what could not be put in place: a target that stays
  // unusable night after night leaves one file, the latest.
  const std::string kept = unsavedName(path_utf8);
  if (auto parked = requireRegularFileOrNone(kept); parked && moveOver(temp, kept)) {
    return std::unexpected(ReplaceFailure{std::move(moved).error(), kept});
  }
  std::error_code ignored;
  std::filesystem::remove(fsPath(temp), ignored);
  return std::unexpected(ReplaceFailure{std::move(moved).error(), {}});
}

Result<void> checkReplaceable(std::string_view path_utf8) {
  if (auto regular = requireRegularFileOrNone(path_utf8); !regular) return regular;
  if (auto replaceable = requireReplaceable(path_utf8); !replaceable) return replaceable;
  const std::string temp = siblingTempName(path_utf8);
  if (auto made = writeNewFileDurably(temp, ""); !made) {
    return std::unexpected(ofTarget(path_utf8, temp, made.error()));
  }
  std::error_code ignored;
  std::filesystem::remove(fsPath(temp), ignored);
  return {};
}

Result<std::unique_ptr<std::ostream>> openAppending(std::string_view path_utf8) {
  std::error_code ec;
  if (std::filesystem::is_directory(fsPath(path_utf8), ec)) {
    return failf("{}: 디렉터리임", path_utf8);
  }
  if (!std::filesystem::exists(fsPath(path_utf8), ec)) {
    if (auto made = writeOwnerOnlyFile(path_utf8, ""); !made) return std::unexpected(made.error());
  }
  auto out = std::make_unique<std::ofstream>(fsPath(path_utf8),
                                             std::ios::out | std::ios::app | std::ios::binary);
  if (!*out) return failf("open {}: 추가 쓰기로 열 수 없음", path_utf8);
  return out;
}

Result<Secret> decodeCredentialBlob(std::string_view blob) {
  // The decoded copy goes into the secret and is wiped.
  const auto take = [](std::string& text) {
    Secret secret(text);
    OPENSSL_cleanse(text.data(), text.size());
    return secret;
  };
  if (blob.find('\0') == std::string_view::npos) {
    if (blob.size() % 2 == 0 && !isValidUtf8(blob)) {
      if (auto text = utf16ToUtf8(blob, true)) return take(*text);
    }
    return Secret(blob);  // the release before kept the bytes it was given
  }
  // Some tools store the password with its terminating U+0000.
  if (blob.size() % 2 == 0 && blob.ends_with(std::string_view("\0\0", 2))) {
    blob.remove_suffix(2);
  }
  if (auto text = utf16ToUtf8(blob, true)) {
    if (text->find('\0') == std::string::npos) return take(*text);
    OPENSSL_cleanse(text->data(), text->size());
  }
  return fail("저장된 자격 증명이 UTF-16LE 텍스트가 아님");
}

}  // namespace corvane::platform
