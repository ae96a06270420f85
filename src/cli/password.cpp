#include "cli/password.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"

namespace corvane::cli {
namespace {

// A password is short; a first line this long is not one (or not a file
// meant for this, /dev/zero say).
constexpr std::size_t kMaxLine = 64 * 1024;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> readPasswordFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return failf("open {}: {}", path, std::strerror(errno));
  // Judged on the open file, so that what is read is what was judged.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failf("stat {}: {}", path, std::strerror(errno));
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    log::print(
        "⚠️ 비밀번호 파일을 그룹 또는 다른 사용자가 읽을 수 있음: {} (권한 {:04o}, chmod "
        "600 "
        "권장)",
        path, st.st_mode & 07777);
  }

  std::string line;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failf("read {}: {}", path, std::strerror(errno));
    if (n == 0) break;
    const std::string_view chunk(buf, static_cast<std::size_t>(n));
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
