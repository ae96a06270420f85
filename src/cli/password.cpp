#include "cli/password.h"

#include "base/log.h"
#include "base/platform.h"

namespace corvane::cli {
namespace {

// A password is short; a first line this long is not one (or not a file
// meant for this, /dev/zero say).
constexpr std::size_t kMaxLine = 64 * 1024;

}  // namespace

Result<std::string> readPasswordFile(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return std::unexpected(std::move(file).error());
  // Judged on the open file, so that what is read is what was judged.
  if (auto exposure = file->readableByOthers()) {
    log::print(
        "⚠️ 비밀번호 파일을 그룹 또는 다른 사용자가 읽을 수 있음: {} "
        "({})",
        path, *exposure);
  }

  std::string line;
  char buf[4096];
  for (;;) {
    auto n = file->read(buf);
    if (!n) return std::unexpected(std::move(n).error());
    if (*n == 0) break;
    const std::string_view chunk(buf, *n);
    const auto lf = chunk.find('\n');
    line.append(chunk.substr(0, lf));
    if (line.size() > kMaxLine) return failf("{}: 첫 줄이 너무 김", path);
    if (lf != std::string_view::npos) break;
  }
  if (line.ends_with('\r')) line.pop_back();
  return line;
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
