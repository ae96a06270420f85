#pragma once

// Parts of the Windows side of the platform seam that its own unit tests
// reach (tests/windows). Windows only; the rest of the program uses platform.h.

#include <cstddef>
#include <functional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::windows {

// UTF-8 to UTF-16 and back, for the calls into Windows. Bytes that are not
// UTF-8 become U+FFFD.
[[nodiscard]] std::wstring wide(std::string_view utf8);
[[nodiscard]] std::string narrow(std::wstring_view utf16);

// A stream buffer that takes UTF-8 and hands it on as UTF-16 to `write`, the
// way the console wants text (WriteConsoleW), so that Korean text shows
// whatever the console's code page. Bytes are held until a line or a flush
// completes them; a UTF-8 sequence cut by the buffer waits for its rest.
// `write` gets at most kMaxUnits units at a time, never half a surrogate pair,
// and returns false when the text could not be written, which fails the
// stream.
class Utf16Buf final : public std::streambuf {
 public:
  using Writer = std::function<bool(std::wstring_view)>;
  static constexpr std::size_t kMaxUnits = 8192;

  explicit Utf16Buf(Writer write) : write_(std::move(write)) {}
  ~Utf16Buf() override;
  Utf16Buf(const Utf16Buf&) = delete;
  Utf16Buf& operator=(const Utf16Buf&) = delete;

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  [[nodiscard]] std::size_t completeLength() const;
  [[nodiscard]] bool writeComplete();
  [[nodiscard]] bool writeUpTo(std::size_t n);

  Writer write_;
  std::string pending_;
};

// Who besides `account` (the account that runs: the token's user), SYSTEM
// and the Administrators group may read the data of a file with this security
// descriptor. The file's owner when it is another account, first: an owner
// may always change the DACL. Then the readers as Windows' access check walks
// the DACL: in order, an inherit-only entry does not apply to the file, a deny
// entry counts for the allow entries after it (when it names the same
// principal or Everyone), and every kind of allow entry that grants reading
// the data counts, for any principal.
struct OtherReaders {
  bool everyone = false;          // no DACL at all: everyone, full access
  std::vector<std::string> sids;  // "S-1-...", the owner, then in the order of their entries
};
[[nodiscard]] OtherReaders otherReaders(const void* security_descriptor, const void* account);

}  // namespace corvane::platform::windows
