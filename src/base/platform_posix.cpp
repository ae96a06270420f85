#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "base/platform.h"
#include "base/utf8.h"

namespace corvane::platform {
namespace {

// The process's own argument vector, as arguments() was given it: the bytes
// that /proc/PID/cmdline shows.
int g_argc = 0;
char** g_argv = nullptr;

}  // namespace

void forbidCoreDumps() {
  // Both limits: a child or a later call cannot raise it again.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  // Not dumpable: no core file whatever the limit (a core pattern that pipes
  // to a handler ignores it), no ptrace attach and no /proc/PID/mem for other
  // processes of the same user; the process's /proc files belong to root.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void holdStandardDescriptors() {
  // In order: with the lower ones open, open() gives the lowest free number,
  // the one that is missing.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

std::vector<std::string> arguments(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void hideArgument(std::string_view value) {
  if (value.empty()) return;
  for (int i = 1; i < g_argc; ++i) {
    const std::string_view arg = g_argv[i];
    std::size_t from = std::string_view::npos;
    if (arg == value) {
      from = 0;
    } else if (arg.size() > value.size() && arg.ends_with(value) &&
               arg[arg.size() - value.size() - 1] == '=') {
      from = arg.size() - value.size();
    }
    if (from != std::string_view::npos) std::memset(g_argv[i] + from, 'x', arg.size() - from);
  }
}

std::optional<std::string> environment(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<Secret> secretEnvironment(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return Secret(std::string_view(v));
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

std::ostream& standardOutput() {
  return std::cout;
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
  InputFile file(fd, std::move(path));
  // A directory opens; reading it would fail. Said here, before anything
  // judges it as a file.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    return failf("read {}: {}", file.path_, std::strerror(EISDIR));
  }
  return file;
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

Result<ReaderCheck> InputFile::readableByOthers() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) {
    return failf("stat {}: {}", path_, std::strerror(errno));
  }
  if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return ReaderCheck{};
  return ReaderCheck{ReaderCheck::Verdict::Others,
                     fmt::format("권한 {:04o}, chmod 600 권장", st.st_mode & 07777)};
}

namespace {

// Writes all of `bytes` to `fd`, going on after a short or interrupted write.
Result<void> writeAll(int fd, std::string_view bytes, const std::string& path) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failf("write {}: {}", path, std::strerror(errno));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<void> writeOwnerOnlyFile(std::string_view path_utf8, std::string_view bytes) {
  const std::string path(path_utf8);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failf("open {}: {}", path, std::strerror(errno));
  Result<void> result;
  // A file that was there before keeps its mode through O_CREAT.
  if (::fchmod(fd, 0600) != 0) result = failf("chmod {}: {}", path, std::strerror(errno));
  if (result) result = writeAll(fd, bytes, path);
  if (::close(fd) != 0 && result) result = failf("close {}: {}", path, std::strerror(errno));
  return result;
}

Result<void> createOwnerOnlyDirectory(std::string_view path_utf8) {
  const std::string path(path_utf8);
  if (::mkdir(path.c_str(), 0700) != 0) return failf("mkdir {}: {}", path, std::strerror(errno));
  // The umask may have taken more than group and others' bits; the owner's stay.
  if (::chmod(path.c_str(), 0700) != 0) return failf("chmod {}: {}", path, std::strerror(errno));
  return {};
}

std::string_view platformName() {
  return "linux";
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

bool isLink(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

char pathListSeparator() {
  return ':';
}

// ---- Unattended runs.

namespace {

// What sits at a path that is no regular file, in a few words.
std::string_view entryKind(mode_t mode) {
  if (S_ISDIR(mode)) return "디렉터리";
  if (S_ISLNK(mode)) return "심볼릭 링크";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISCHR(mode)) return "문자 장치";
  if (S_ISBLK(mode)) return "블록 장치";
  if (S_ISSOCK(mode)) return "소켓";
  return "특수 파일";
}

}  // namespace

Result<void> requireRegularFileOrNone(std::string_view path_utf8) {
  const std::string path(path_utf8);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return failf("stat {}: {}", path, std::strerror(errno));
  }
  if (S_ISREG(st.st_mode)) return {};
  return failf("{}: 일반 파일이 아님 ({})", path, entryKind(st.st_mode));
}

Result<void> writeNewFileDurably(std::string_view path_utf8, std::string_view bytes) {
  const std::string path(path_utf8);
  // O_EXCL and O_NOFOLLOW: whatever another program put at this name, a file
  // or a link to one, is neither written through nor replaced.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return failf("open {}: {}", path, std::strerror(errno));
  Result<void> result;
  result = writeAll(fd, bytes, path);
  if (result && ::fsync(fd) != 0) result = failf("fsync {}: {}", path, std::strerror(errno));
  if (::close(fd) != 0 && result) result = failf("close {}: {}", path, std::strerror(errno));
  if (!result) ::unlink(path.c_str());
  return result;
}

Result<void> moveOver(std::string_view from_utf8, std::string_view to_utf8) {
  const std::string from(from_utf8), to(to_utf8);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return failf("rename {}: {}", to, std::strerror(errno));
  }
  // The new name is an entry of the folder: without flushing the folder a
  // power cut can still bring back the old entry (or none). A folder that
  // cannot be flushed changes nothing for the file, which is complete on the
  // disk under one name or the other.
  std::string folder = fsPath(to).parent_path().string();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<Secret> readStandardInput(std::size_t limit) {
  Secret out;
  while (out.size() < limit) {
    out.reserve(std::min<std::size_t>(4096, limit - out.size()));
    const std::span<char> room =
        out.spare().first(std::min(out.spare().size(), limit - out.size()));
    const ssize_t n = ::read(0, room.data(), room.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failf("표준 입력 읽기 실패: {}", std::strerror(errno));
    if (n == 0) break;
    out.commit(static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<Result<Secret>> readConsoleSecret(std::string_view prompt) {
  if (::isatty(0) == 0) return std::nullopt;
  termios saved{};
  if (::tcgetattr(0, &saved) != 0) return std::nullopt;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  std::cerr << prompt << std::flush;
  ::tcsetattr(0, TCSAFLUSH, &quiet);
  Secret line;
  char c = 0;
  ssize_t n = 0;
  while ((n = ::read(0, &c, 1)) == 1 && c != '\n') line.push_back(c);
  c = 0;
  ::tcsetattr(0, TCSAFLUSH, &saved);
  std::cerr << "\n";
  if (n < 0) return Result<Secret>(failf("콘솔 읽기 실패: {}", std::strerror(errno)));
  return Result<Secret>(std::move(line));
}

bool hasCredentialStore() {
  return false;
}

namespace {
std::unexpected<Error> noCredentialStore() {
  return fail("이 시스템에는 자격 증명 저장소가 없음");
}
}  // namespace

Result<std::optional<Secret>> readCredential(std::string_view) {
  return noCredentialStore();
}
Result<void> writeCredential(std::string_view, const Secret&) {
  return noCredentialStore();
}
Result<bool> deleteCredential(std::string_view) {
  return noCredentialStore();
}

}  // namespace corvane::platform
