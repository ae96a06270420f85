#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret.h"

// What differs between Linux and Windows, behind one seam. Every text inside
// the program is UTF-8; on Windows this layer converts to and from UTF-16 at
// the calls into the system, so no path or argument ever passes through the
// ANSI code page. platform_posix.cpp and platform_windows.cpp implement it.
namespace corvane::platform {

// ---- The process's start.

// Opens each of the standard descriptors 0, 1 and 2 that is closed on the
// null device (Windows: each missing standard handle, and the C runtime's
// descriptor for it), so that no file or socket opened later (curl's socket
// pair, say) takes its number and receives what was meant for that stream.
// Each is opened the other way round (standard output for reading), so that
// it stays as unusable as a closed one: a document written to a closed
// standard output fails (EBADF) instead of vanishing. Called first in main.
void holdStandardDescriptors();

// ---- Protections and the standard streams.

// Keeps the process's memory, where the certificate password and the private
// key are, out of reach: on Linux no core file (RLIMIT_CORE 0) and not
// dumpable, so that no other process of the same user may attach or read it;
// on Windows no error dialogs and crash reports without the heap. Called
// first in main, before any secret is read.
void forbidCoreDumps();

// The program's arguments after its name, as UTF-8. On Windows they are read
// from the wide command line and `argv` is kept only for hideArgument.
[[nodiscard]] std::vector<std::string> arguments(int argc, char** argv);

// Overwrites with 'x', in the process's own command line as other processes
// see it (/proc/PID/cmdline, a process list), each argument that is `value`
// or ends in "=" and `value`. Does nothing before arguments() was called.
void hideArgument(std::string_view value);

// An environment variable as UTF-8; nullopt when it is not set.
[[nodiscard]] std::optional<std::string> environment(std::string_view name);

// An environment variable that holds a secret, as UTF-8 in a Secret; nullopt
// when it is not set. The environment block itself keeps its copy.
[[nodiscard]] std::optional<Secret> secretEnvironment(std::string_view name);

// Sets (or with nullopt removes) an environment variable of this process.
// The program itself only reads its environment; tests and tools set it.
void setEnvironment(std::string_view name, const std::optional<std::string>& value);

// Prepares the standard streams: standard output in binary mode, so that the
// document is written byte for byte (LF, no CR). Returns the stream for the
// progress log: standard error, or on a Windows console a stream that writes
// UTF-16 through the console API so that Korean text shows on any code page.
[[nodiscard]] std::ostream& prepareStandardStreams();
// The stream for the document on standard output, once the streams are
// prepared: std::cout, or on a Windows console a stream that writes UTF-16
// through the console API, as the progress log does. Redirected to a file or
// a pipe, the document is the same bytes on every system.
[[nodiscard]] std::ostream& standardOutput();

// A UTF-8 path as a filesystem path and back.
[[nodiscard]] std::filesystem::path fsPath(std::string_view path_utf8);
[[nodiscard]] std::string utf8Path(const std::filesystem::path& path);
// The path as UTF-8 when the name converts exactly, so that fsPath gives it
// back; nullopt when it holds bytes that are not UTF-8 (Linux: a name in
// another code page, CP949 copied from a Windows disk) or an unpaired
// surrogate (Windows), of which utf8Path writes only an approximation.
[[nodiscard]] std::optional<std::string> exactUtf8Path(const std::filesystem::path& path);

// Who may read a file besides its owner.
struct ReaderCheck {
  enum class Verdict {
    OwnerOnly,
    Others,   // `detail`: who may read and what to do, for a warning
    Unknown,  // the rights could not be read; `detail` says why
  };
  Verdict verdict = Verdict::OwnerOnly;
  std::string detail;  // a short Korean text
};

// A file opened for reading (on Windows also while another program has it
// open, an editor say). A directory fails as it does on Linux: "Is a directory".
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
  // Whether others than the owner (and the system and the administrators)
  // may read the file, judged on the open file. Error when the system cannot
  // tell (a failed fstat on Linux).
  [[nodiscard]] Result<ReaderCheck> readableByOthers() const;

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

// Creates the folder `path` (its parent must exist), which must not exist,
// open to its owner alone (mode 0700, or an owner-only DACL that files made
// in it inherit).
[[nodiscard]] Result<void> createOwnerOnlyDirectory(std::string_view path_utf8);

// "linux" or "windows", for records that say where they were made.
[[nodiscard]] std::string_view platformName();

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
// drive and every removable drive with media in it on Windows.
[[nodiscard]] std::vector<std::string> defaultCertificateRoots();
// Whether `path` itself is a symbolic link or, on Windows, any reparse point
// (a junction, a directory symlink), which a walk of certificate folders does
// not follow. False when it does not exist.
[[nodiscard]] bool isLink(const std::filesystem::path& path);
// The separator of a list of paths in one argument: ':' on Linux, ';' on Windows.
[[nodiscard]] char pathListSeparator();

// ---- Unattended runs: files written whole, an appended log, the console, the
// current user's credential store.

// Why replaceFileWhole did not put the new version in place.
struct ReplaceFailure {
  Error error;
  // Where the complete new version was kept, when only putting it in place
  // failed; empty when it could not be written, and then nothing is left
  // beside the target.
  std::string kept;
};

// Writes `bytes` to a new owner-only file beside `path` (writeNewFileDurably)
// and moves it over `path` once complete (moveOver), so that a reader sees
// the old file or the whole new one, never a part. Something at `path` that
// is no regular file (requireRegularFileOrNone) is left as it is. When the
// new file is complete but cannot be moved, it is kept as unsavedName(`path`),
// named in the failure: a finished document is never thrown away, and no
// temporary file is left.
[[nodiscard]] std::expected<void, ReplaceFailure> replaceFileWhole(std::string_view path_utf8,
                                                                   std::string_view bytes);

// Fails, saying what is there, when `path` exists and is no regular file: a
// directory, a symbolic link, a FIFO, a device, a socket; on Windows also any
// reparse point, and a device name (NUL, CON, COM1, also with an extension:
// nul.txt) whatever the case. A missing `path` passes.
[[nodiscard]] Result<void> requireRegularFileOrNone(std::string_view path_utf8);

// Creates `path`, which must not exist (O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// CREATE_NEW), readable and writable by its owner alone, writes `bytes` and
// flushes them to the disk (fsync; FlushFileBuffers). On a failure the file
// is removed again.
[[nodiscard]] Result<void> writeNewFileDurably(std::string_view path_utf8, std::string_view bytes);

// Moves `from` over `to`, replacing it in one step (rename; MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). On Linux the folder is
// flushed afterwards, so that the move outlives a power cut; on Windows a
// move refused while another program holds `to` open is tried again for
// about a second.
[[nodiscard]] Result<void> moveOver(std::string_view from_utf8, std::string_view to_utf8);

// Whether replaceFileWhole(`path`) can work: `path` passes
// requireRegularFileOrNone and requireReplaceable, and its folder exists and
// takes a new file (tried and removed). Every failure names `path`, never the
// temporary name tried.
[[nodiscard]] Result<void> checkReplaceable(std::string_view path_utf8);

// A stream that appends to `path` in binary (the text is UTF-8 as given);
// a missing file is created owner-only.
[[nodiscard]] Result<std::unique_ptr<std::ostream>> openAppending(std::string_view path_utf8);

// Standard input in binary, up to `limit` bytes, read straight into a Secret.
[[nodiscard]] Result<Secret> readStandardInput(std::size_t limit);

// When standard input is a console (a terminal): writes `prompt` to it and
// reads one line without echo. nullopt when standard input is no console.
// On Windows the console's line editing is off, so that no history keeps the
// line; backspace is handled here.
[[nodiscard]] std::optional<Result<Secret>> readConsoleSecret(std::string_view prompt);

// The credential store of the current user (Windows Credential Manager,
// generic credentials); Linux has none here, and every call below fails.
[[nodiscard]] bool hasCredentialStore();
// The secret stored under `target`; nullopt when there is none.
[[nodiscard]] Result<std::optional<Secret>> readCredential(std::string_view target);
// Stores `secret` under `target`, replacing what was there.
[[nodiscard]] Result<void> writeCredential(std::string_view target, const Secret& secret);
// Removes `target`; false when there was none.
[[nodiscard]] Result<bool> deleteCredential(std::string_view target);

// The password in a generic credential's blob, as UTF-8. cmdkey, the
// Credential Manager window, PowerShell's credential modules and
// -save-password write UTF-16LE without a terminator; the release before
// wrote the UTF-8 bytes. The UTF-8 of a password never holds a NUL byte,
// while the UTF-16LE of any ASCII character does (its high byte), and every
// certificate password has ASCII letters or digits: a blob of even size with
// a NUL byte is UTF-16LE. Without one, a blob that is UTF-8 is an earlier
// entry, and one of even size that is not but is UTF-16LE (a password of
// Hangul only, say) is UTF-16LE. One U+0000 at the end (a terminator some
// tools store) is dropped. Error when a blob with a NUL byte is no UTF-16LE
// text (odd size, a lone surrogate, U+0000 elsewhere or twice at the end).
[[nodiscard]] Result<Secret> decodeCredentialBlob(std::string_view blob);

// ---- Where a document can be put whole.

// Fails, saying why, when a file at `path` could not be replaced by a rename
// even though its folder takes new files. Linux: it is a mount point (a file
// bind-mounted into a container, say: rename gives EBUSY), immutable or
// append-only (chattr +i, +a), or another user's file in a folder with the
// sticky bit (/tmp). Windows: it is read-only. A missing `path`, or one that
// is no regular file (which requireRegularFileOrNone says), passes.
[[nodiscard]] Result<void> requireReplaceable(std::string_view path_utf8);

// The one name beside `path` under which a complete document that could not
// be moved over `path` is kept: "<path>.unsaved", replaced by the next such
// document, so that copies never pile up.
[[nodiscard]] std::string unsavedName(std::string_view path_utf8);

// ---- Stopping a run from outside.

// From here on a termination request ends the run in order rather than at
// once: it records the stop (stop.h), which the run's requests and pauses
// see within a second, and the run writes its failure document and its last
// log line. Linux: SIGTERM, SIGINT and SIGHUP, each unless it was ignored when
// the program started (nohup, a background job); a second one ends the
// process as before. Windows: Ctrl+C, Ctrl+Break and the console closing
// (also at log-off and shut-down), for which the system waits a few seconds
// while the run ends.
void catchStopSignals();

}  // namespace corvane::platform
