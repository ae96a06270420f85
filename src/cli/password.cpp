#include "cli/password.h"

#include "base/log.h"
#include "base/platform.h"

namespace corvane::cli {
namespace {

// A password is short; a first line this long is not one (or not a file
// meant for this, /dev/zero say).
constexpr std::size_t kMaxLine = 64 * 1024;

}  // namespace

Result<std::string> passwordFromText(std::string_view text, std::string_view source) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() > kMaxLine) return failf("{}: 첫 줄이 너무 김", source);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

Result<std::string> readPasswordFile(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return std::unexpected(std::move(file).error());
  // Judged on the open file, so that what is read is what was judged.
  if (auto exposure = file->readableByOthers()) {
    log::warn(
        "⚠️ 비밀번호 파일을 그룹 또는 다른 사용자가 읽을 수 있음: {} "
        "({})",
        path, *exposure);
  }

  // Up to the first line feed, or a little past the longest line taken.
  std::string text;
  char buf[4096];
  while (text.size() <= kMaxLine && text.find('\n') == std::string::npos) {
    auto n = file->read(buf);
    if (!n) return std::unexpected(std::move(n).error());
    if (*n == 0) break;
    text.append(buf, *n);
  }
  return passwordFromText(text, path);
}

Result<std::string> passwordFromFileOrEnv(const std::string& password_file, const char* env_value) {
  if (!password_file.empty()) {
    auto from_file = readPasswordFile(password_file);
    if (!from_file) return wrapped("비밀번호 파일 읽기 실패", std::move(from_file.error()));
    if (!from_file->empty()) return from_file;
  }
  return std::string(env_value != nullptr ? env_value : "");
}

}  // namespace corvane::cli
