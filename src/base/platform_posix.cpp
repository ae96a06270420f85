#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "base/json_writer.h"
#include "base/platform.h"

namespace corvane::platform {

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::optional<std::string> environment(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void setEnvironment(std::string_view name, const std::optional<std::string>& value) {
  const std::string n(name);
  if (value) {
    ::setenv(n.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(n.c_str());
  }
}

std::ostream& prepareStandardStreams() {
  return std::cerr;
}

std::filesystem::path fsPath(std::string_view path_utf8) {
  return std::filesystem::path(path_utf8);
}
std::string utf8Path(const std::filesystem::path& path) {
  return path.string();
}
std::optional<std::string> exactUtf8Path(const std::filesystem::path& path) {
  if (!isValidUtf8(path.native())) return std::nullopt;
  return path.string();
}

Result<InputFile> InputFile::open(std::string_view path_utf8) {
  std::string path(path_utf8);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failf("open {}: {}", path, std::strerror(errno));
  return InputFile(fd, std::move(path));
}

void InputFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Result<std::size_t> InputFile::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failf("read {}: {}", path_, std::strerror(errno));
  }
}

std::optional<std::string> InputFile::readableByOthers() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return std::nullopt;
  if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return std::nullopt;
  return fmt::format("권한 {:04o}, chmod 600 권장", st.st_mode & 07777);
}

Result<void> writeOwnerOnlyFile(std::string_view path_utf8, std::string_view bytes) {
  const std::string path(path_utf8);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failf("open {}: {}", path, std::strerror(errno));
  Result<void> result;
  // A file that was there before keeps its mode through O_CREAT.
  if (::fchmod(fd, 0600) != 0) result = failf("chmod {}: {}", path, std::strerror(errno));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (result && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = failf("write {}: {}", path, std::strerror(errno));
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && result) result = failf("close {}: {}", path, std::strerror(errno));
  return result;
}

LocalTime localTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,  tm.tm_hour,
          tm.tm_min,         tm.tm_sec,     tm.tm_gmtoff};
}

bool usesSystemCertificateStore() {
  return false;
}

std::vector<std::string> defaultCertificateRoots() {
  auto home = environment("HOME");
  if (!home || home->empty()) return {};
  return {utf8Path(fsPath(*home) / "NPKI")};
}

char pathListSeparator() {
  return ':';
}

}  // namespace corvane::platform
