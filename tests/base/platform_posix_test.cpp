// The Linux side of replacing a file whole where only Linux can show it:
// entries that are no regular file, a rename the kernel refuses (a bind
// mount), a write that runs out of room.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "base/platform.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

class ReplaceOnLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "corvane-replace-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path dir_;
};

// What an entry is, as lstat sees it: its kind and device numbers, and for a
// link where it points.
std::string describe(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::string text = fmt::format("mode {:o} rdev {}", st.st_mode, st.st_rdev);
  if (S_ISLNK(st.st_mode)) text += " -> " + fs::read_symlink(path).string();
  return text;
}

// A FIFO a consumer reads from, a link, a device node and a socket are no
// place for the document: refused before the run, left as they were,
// and refused again when they appear during the run, the document then kept
// beside them.
TEST_F(ReplaceOnLinux, EntriesThatAreNoRegularFileAreLeftAsTheyWere) {
  struct Case {
    const char* name;
    const char* kind;
    std::function<bool(const std::string&)> make;  // false: cannot be made here
  };
  const std::string pointee = file("pointee.json");
  write(pointee, "the file the link points to\n");
  const Case cases[] = {
      {"fifo", "FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"link", "심볼릭 링크",
       [&](const std::string& p) { return ::symlink(pointee.c_str(), p.c_str()) == 0; }},
      {"dangling link", "심볼릭 링크",
       [&](const std::string& p) { return ::symlink(file("nowhere").c_str(), p.c_str()) == 0; }},
      {"null device", "문자 장치",
       [](const std::string& p) {
         return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
       }},
      {"socket", "소켓",
       [](const std::string& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         p.copy(address.sun_path, sizeof address.sun_path - 1);
         const bool bound =
             ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
         ::close(fd);
         return bound;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = file(std::string("target ") + c.name);
    if (!c.make(target)) {
      ASSERT_EQ(errno, EPERM) << std::strerror(errno);
      std::cout << "[  SKIPPED ] " << c.name << ": making it needs root\n";
      continue;
    }
    const std::string before = describe(target);

    auto checked = checkReplaceable(target);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(), fmt::format("{}: 일반 파일이 아님 ({})", target, c.kind));
    EXPECT_FALSE(requireRegularFileOrNone(target));

    auto replaced = replaceFileWhole(target, "{}\n");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().error.text(), checked.error().text());
    EXPECT_EQ(describe(target), before);
    EXPECT_EQ(read(pointee), "the file the link points to\n");
    // found only at the end: the document is kept beside it, not lost
    const std::string& kept = replaced.error().kept;
    EXPECT_EQ(fs::path(kept).parent_path(), dir_);
    EXPECT_EQ(read(kept), "{}\n");
    fs::remove(kept);
  }
  EXPECT_TRUE(requireRegularFileOrNone(pointee));
  EXPECT_TRUE(requireRegularFileOrNone(file("missing.json")));
}

// A target the kernel will not rename over (a bind mount: EBUSY) is found
// beforehand; mounted during a run, the complete new file is kept under the
// one name beside it; the target is untouched.
TEST_F(ReplaceOnLinux, FailedFinalRenameKeepsTheNewFileBesideTheTarget) {
  const std::string target = file("nightly.json");
  const std::string source = file("mounted.json");
  write(target, "last night\n");
  write(source, "what the mount shows\n");
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here (" << std::strerror(errno) << "): needs root";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{target};

  auto checked = checkReplaceable(target);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text(), target + ": 마운트 지점이라 바꿀 수 없음");
  EXPECT_TRUE(checkReplaceable(source));

  auto replaced = replaceFileWhole(target, "tonight's document\n");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().error.text(),
            fmt::format("rename {}: {}", target, std::strerror(EBUSY)));
  const std::string& kept = replaced.error().kept;
  EXPECT_EQ(kept, target + ".unsaved");
  EXPECT_EQ(read(kept), "tonight's document\n");
  EXPECT_EQ(read(target), "what the mount shows\n");
  EXPECT_EQ(entries(), (std::set<std::string>{"nightly.json", "mounted.json",
                                              fs::path(kept).filename().string()}));
}

// Sets or clears an inode flag (chattr +i, +a); false with errno when this
// file system or this user cannot.
bool setInodeFlag(const std::string& path, int flag, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | flag) : (flags & ~flag);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return done;
}

// Files rename() will not replace although their folder takes new files:
// refused beforehand with the reason, left as they were.
TEST_F(ReplaceOnLinux, FilesMarkedUnchangeableAreFoundBeforehand) {
  struct Case {
    const char* name;
    int flag;
    const char* reason;
  };
  const Case cases[] = {
      {"immutable", FS_IMMUTABLE_FL, "변경 불가(immutable) 속성이라 바꿀 수 없음"},
      {"append-only", FS_APPEND_FL, "추가 전용(append-only) 속성이라 바꿀 수 없음"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = file(std::string("nightly ") + c.name + ".json");
    write(target, "last night\n");
    if (!setInodeFlag(target, c.flag, true)) {
      std::cout << "[  SKIPPED ] " << c.name << ": cannot be set here (" << std::strerror(errno)
                << "): needs root and a file system that keeps the flag\n";
      continue;
    }
    auto checked = checkReplaceable(target);
    EXPECT_FALSE(checked);
    if (!checked) {
      EXPECT_EQ(checked.error().text(), target + ": " + c.reason);
    }
    EXPECT_FALSE(replaceFileWhole(target, "tonight\n"));
    EXPECT_EQ(read(target), "last night\n");
    ASSERT_TRUE(setInodeFlag(target, c.flag, false)) << std::strerror(errno);
    EXPECT_TRUE(checkReplaceable(target));
    fs::remove(target + ".unsaved");
  }
}

// A write that fails half-way (here: the file size limit, as a full disk
// would) leaves no temporary file in the target's folder, and the target as
// it was.
TEST_F(ReplaceOnLinux, FailedWriteLeavesNothingBesideTheTarget) {
  const std::string target = file("nightly.json");
  write(target, "last night\n");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto replaced = replaceFileWhole(target, std::string(100, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().error.text(),
            target + ": 새 파일을 쓸 수 없음: " + std::strerror(EFBIG));
  EXPECT_EQ(replaced.error().kept, "");
  EXPECT_EQ(entries(), std::set<std::string>{"nightly.json"});
  EXPECT_EQ(read(target), "last night\n");
}

// The temporary name is taken only when nothing is there: a link planted at
// it is neither followed nor replaced.
TEST_F(ReplaceOnLinux, NewFileIsNeverWrittenThroughALink) {
  const std::string victim = file("victim");
  write(victim, "keep me\n");
  const std::string planted = file("planted");
  ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
  auto written = writeNewFileDurably(planted, "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), fmt::format("open {}: {}", planted, std::strerror(EEXIST)));
  EXPECT_EQ(read(victim), "keep me\n");
  EXPECT_TRUE(fs::is_symlink(planted));

  ASSERT_TRUE(writeNewFileDurably(file("new"), "x"));
  struct stat st {};
  ASSERT_EQ(::stat(file("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace corvane::platform
