#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iosfwd>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// What differs between Linux and Windows, behind one seam. Every text inside
// the program is UTF-8; on Windows this layer converts to and from UTF-16 at
// the calls into the system, so no path or argument ever passes through the
// ANSI code page. platform_posix.cpp and platform_windows.cpp implement it.
namespace corvane::platform {

// The program's arguments after its name, as UTF-8. On Windows they are read
// from the wide command line and `argv` is not used.
[[nodiscard]] std::vector<std::string> arguments(int argc, char** argv);

// An environment variable as UTF-8; nullopt when it is not set.
[[nodiscard]] std::optional<std::string> environment(std::string_view name);

// Sets (or with nullopt removes) an environment variable of this process.
// The program itself only reads its environment; tests and tools set it.
void setEnvironment(std::string_view name, const std::optional<std::string>& value);

// Prepares the standard streams: standard output in binary mode, so that the
// document is written byte for byte (LF, no CR). Returns the stream for the
// progress log: standard error, or on a Windows console a stream that writes
// UTF-16 through the console API so that Korean text shows on any code page.
[[nodiscard]] std::ostream& prepareStandardStreams();

// A UTF-8 path as a filesystem path and back.
[[nodiscard]] std::filesystem::path fsPath(std::string_view path_utf8);
[[nodiscard]] std::string utf8Path(const std::filesystem::path& path);
// The path as UTF-8 when the name converts exactly, so that fsPath gives it
// back; nullopt when it holds bytes that are not UTF-8 (Linux: a name in
// another code page, CP949 copied from a Windows disk) or an unpaired
// surrogate (Windows), of which utf8Path writes only an approximation.
[[nodiscard]] std::optional<std::string> exactUtf8Path(const std::filesystem::path& path);

// A file opened for reading.
class InputFile {
 public:
  [[nodiscard]] static Result<InputFile> open(std::string_view path_utf8);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Up to `buffer.size()` bytes; 0 at the end of the file.
  [[nodiscard]] Result<std::size_t> read(std::span<char> buffer);
  // Whether others than the owner (and the administrators) may read the file,
  // judged on the open file: nullopt when not, otherwise a short Korean text
  // that says how and what to do, for a warning.
  [[nodiscard]] std::optional<std::string> readableByOthers() const;

 private:
  InputFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void close();
  std::intptr_t handle_ = -1;
  std::string path_;
};

// The whole file, or its first `limit` bytes.
[[nodiscard]] Result<std::string> readFile(
    std::string_view path_utf8, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Creates or replaces a file that only its owner may read and write (mode 0600,
// or an owner-only DACL), also when it was there before with wider rights.
[[nodiscard]] Result<void> writeOwnerOnlyFile(std::string_view path_utf8, std::string_view bytes);

// Local calendar time with the zone's offset, as the operating system has it.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  long utcOffsetSeconds = 0;  // east of UTC positive: +32400 in Korea
};
[[nodiscard]] LocalTime localTime(std::time_t t);

// Whether HTTPS trusts the operating system's own certificate store (Windows)
// rather than the TLS library's default bundle (Linux).
[[nodiscard]] bool usesSystemCertificateStore();

// The places NPKI certificates are usually kept, existing or not: $HOME/NPKI on
// Linux; %USERPROFILE%\AppData\LocalLow\NPKI and <drive>:\NPKI of every fixed
// or removable drive on Windows.
[[nodiscard]] std::vector<std::string> defaultCertificateRoots();
// The separator of a list of paths in one argument: ':' on Linux, ';' on Windows.
[[nodiscard]] char pathListSeparator();

}  // namespace corvane::platform
