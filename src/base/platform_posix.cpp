#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "base/platform.h"
#include "base/stop.h"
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

// ---- Where a document can be put whole.

namespace {

// A mount point's path as /proc/self/mountinfo writes it: blank, tab, line
// feed and backslash as octal escapes.
std::string mountinfoPath(std::string_view field) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// For kernels whose statx does not tell a mount's root (before 5.8): whether
// the mount table lists the path.
bool listedAsMountPoint(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const std::string real(resolved);
  std::free(resolved);
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    // ID, parent ID, major:minor, root, mount point, ...
    std::string_view rest(line);
    for (int skip = 0; skip < 4; ++skip) {
      const std::size_t blank = rest.find(' ');
      if (blank == std::string_view::npos) break;
      rest.remove_prefix(blank + 1);
    }
    if (mountinfoPath(rest.substr(0, rest.find(' '))) == real) return true;
  }
  return false;
}

}  // namespace

Result<void> requireReplaceable(std::string_view path_utf8) {
  const std::string path(path_utf8);
  struct statx target {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS,
              &target) != 0) {
    if (errno == ENOENT) return {};
    return failf("stat {}: {}", path, std::strerror(errno));
  }
  if (!S_ISREG(target.stx_mode)) return {};
  std::string folder = fsPath(path).parent_path().string();
  if (folder.empty()) folder = ".";
  struct stat parent {};
  if (::stat(folder.c_str(), &parent) != 0)
    return failf("stat {}: {}", folder, std::strerror(errno));

  // rename() will not replace a mount point (EBUSY): a file bind-mounted over
  // the target, as a container volume often is, comes from the same file
  // system, so only the kernel's mount-root flag or the mount table tell.
  const bool mount_root =
      (target.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0
          ? (target.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
          : ::makedev(target.stx_dev_major, target.stx_dev_minor) != parent.st_dev ||
                listedAsMountPoint(path);
  if (mount_root) return failf("{}: 마운트 지점이라 바꿀 수 없음", path);
  if ((target.stx_attributes & STATX_ATTR_IMMUTABLE) != 0) {
    return failf("{}: 변경 불가(immutable) 속성이라 바꿀 수 없음", path);
  }
  if ((target.stx_attributes & STATX_ATTR_APPEND) != 0) {
    return failf("{}: 추가 전용(append-only) 속성이라 바꿀 수 없음", path);
  }
  // In a sticky folder only the file's owner, the folder's owner and root may
  // replace a file (EPERM otherwise).
  const uid_t me = ::geteuid();
  if ((parent.st_mode & S_ISVTX) != 0 && me != 0 && target.stx_uid != me && parent.st_uid != me) {
    return failf("{}: sticky 비트가 있는 폴더의 다른 사용자 파일이라 바꿀 수 없음", path);
  }
  return {};
}

// ---- Stopping a run from outside.

namespace {

void onStopSignal(int signal) {
  const int saved_errno = errno;
  stop::request(signal == SIGTERM  ? stop::Cause::Sigterm
                : signal == SIGINT ? stop::Cause::Sigint
                                   : stop::Cause::Sighup);
  errno = saved_errno;
}

}  // namespace

void catchStopSignals() {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    ::sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call (a poll, a console read) returns at
    // once. SA_RESETHAND: whoever sends a second signal gets the default.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace corvane::platform
