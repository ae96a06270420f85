// The Windows side of the seam. Every call into Windows takes and gives UTF-16;
// the rest of the program sees UTF-8 only.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shellapi.h>
#include <wincred.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iostream>
#include <memory>
#include <streambuf>

#include "base/platform.h"
#include "base/platform_windows.h"
#include "base/stop.h"
#include "base/utf8.h"

// Windows Error Reporting's switch for the process (kernel32). MinGW-w64's
// werapi.h does not compile on its own and lacks the flag, so both are
// declared here as the Windows SDK has them.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);
#ifndef WER_FAULT_REPORTING_FLAG_NOHEAP
#define WER_FAULT_REPORTING_FLAG_NOHEAP 1
#endif

namespace corvane::platform {
namespace windows {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

Utf16Buf::~Utf16Buf() {
  // What is left, a cut sequence included, which becomes U+FFFD.
  (void)writeUpTo(pending_.size());
}

Utf16Buf::int_type Utf16Buf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  pending_.push_back(traits_type::to_char_type(ch));
  if ((ch == '\n' || pending_.size() >= 4096) && !writeComplete()) return traits_type::eof();
  return ch;
}

std::streamsize Utf16Buf::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  if ((pending_.find('\n') != std::string::npos || pending_.size() >= 4096) && !writeComplete()) {
    return 0;
  }
  return n;
}

int Utf16Buf::sync() {
  return writeComplete() ? 0 : -1;
}

// The length of `pending_` that ends on a whole UTF-8 sequence.
std::size_t Utf16Buf::completeLength() const {
  std::size_t n = pending_.size();
  std::size_t back = 0;
  while (back < 3 && back < n &&
         (static_cast<unsigned char>(pending_[n - 1 - back]) & 0xC0) == 0x80) {
    ++back;
  }
  if (back == n) return n;
  const auto lead = static_cast<unsigned char>(pending_[n - 1 - back]);
  const std::size_t need = lead >= 0xF8   ? 1  // never a lead byte
                           : lead >= 0xF0 ? 4
                           : lead >= 0xE0 ? 3
                           : lead >= 0xC0 ? 2
                                          : 1;
  return need > back + 1 ? n - back - 1 : n;
}

bool Utf16Buf::writeComplete() {
  return writeUpTo(completeLength());
}

bool Utf16Buf::writeUpTo(std::size_t n) {
  if (n == 0) return true;
  const std::wstring text = wide(std::string_view(pending_).substr(0, n));
  pending_.erase(0, n);
  std::wstring_view left(text);
  while (!left.empty()) {
    std::size_t chunk = std::min(left.size(), kMaxUnits);
    // A surrogate pair stays in one piece.
    if (chunk < left.size() && left[chunk - 1] >= 0xD800 && left[chunk - 1] <= 0xDBFF) --chunk;
    if (!write_(left.substr(0, chunk))) return false;
    left.remove_prefix(chunk);
  }
  return true;
}

}  // namespace windows

namespace {

using windows::narrow;
using windows::wide;

// The system's text for an error code, without its line end. The errors a
// user meets with a file name read as the C library words them on Linux, so
// that a failure document says the same on both systems (and not in the
// language of the Windows installation).
std::string systemMessage(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "Permission denied";
    case ERROR_DIRECTORY:
      return "Not a directory";
    default:
      break;
  }
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return fmt::format("Windows error {}", code);
  return narrow(text);
}

std::unexpected<Error> lastError(std::string_view what, std::string_view path) {
  return failf("{} {}: {}", what, path, systemMessage(GetLastError()));
}

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Writes all of `text` to a console, which may take it in parts.
bool writeConsole(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

// The console behind a standard handle, or nullptr when it is a file or a pipe.
HANDLE consoleOf(DWORD std_handle) {
  HANDLE h = GetStdHandle(std_handle);
  DWORD console_mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &console_mode))
    return nullptr;
  return h;
}

// Reading a file's data, as an access mask grants or denies it.
bool coversReadData(ACCESS_MASK mask) {
  return (mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) != 0;
}

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::unique_ptr<wchar_t, LocalFreeDeleter> owned(text);
  return narrow(text);
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return IsWellKnownSid(sid, type) != FALSE;
}

// The principals whose reading the check is not about: the account that runs
// (the reader itself); SYSTEM and the Administrators, who can read every file
// anyway. OWNER RIGHTS stands for the owner, who is judged apart, and CREATOR
// OWNER and CREATOR GROUP are placeholders for inheritance that no one's
// logon carries.
bool exemptAccount(PSID sid, PSID account) {
  return (account != nullptr && EqualSid(sid, account)) || isWellKnown(sid, WinLocalSystemSid) ||
         isWellKnown(sid, WinBuiltinAdministratorsSid);
}
bool exempt(PSID sid, PSID account) {
  return exemptAccount(sid, account) || isWellKnown(sid, WinCreatorOwnerRightsSid) ||
         isWellKnown(sid, WinCreatorOwnerSid) || isWellKnown(sid, WinCreatorGroupSid);
}

// The principal of an entry of one of the types that carry an access mask
// and a SID; nullptr for the others (audit, label, compound entries).
PSID aceSid(const ACE_HEADER* header) {
  const auto* bytes = reinterpret_cast<const BYTE*>(header);
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      return const_cast<BYTE*>(bytes + offsetof(ACCESS_ALLOWED_ACE, SidStart));
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE: {
      // The GUIDs before the SID are there only when their flags say so.
      const auto* object = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(header);
      std::size_t offset = offsetof(ACCESS_ALLOWED_OBJECT_ACE, ObjectType);
      if (object->Flags & ACE_OBJECT_TYPE_PRESENT) offset += sizeof(GUID);
      if (object->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) offset += sizeof(GUID);
      if (offset + 8 > header->AceSize) return nullptr;
      return const_cast<BYTE*>(bytes + offset);
    }
    default:
      return nullptr;
  }
}

}  // namespace

namespace windows {

OtherReaders otherReaders(const void* security_descriptor, const void* account_sid) {
  auto* sd = const_cast<void*>(security_descriptor);
  auto* account = const_cast<void*>(account_sid);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    return {.everyone = true, .sids = {}};
  }
  OtherReaders readers;
  PSID owner = nullptr;
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted)) owner = nullptr;
  // Whatever the DACL says: the owner may grant itself reading at any time.
  if (owner != nullptr && IsValidSid(owner) && !exemptAccount(owner, account)) {
    readers.sids.push_back(sidText(owner));
  }

  // Principals denied reading by an entry met so far. The check cannot know
  // who belongs to which group, so a deny counts for the same principal and,
  // for Everyone, for all; any other reader is taken as able to read.
  std::vector<PSID> denied;
  bool everyone_denied = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    PSID sid = aceSid(header);
    if (sid == nullptr || !IsValidSid(sid)) continue;
    const ACCESS_MASK mask = static_cast<const ACCESS_ALLOWED_ACE*>(ace)->Mask;
    if (!coversReadData(mask)) continue;
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
        denied.push_back(sid);
        if (isWellKnown(sid, WinWorldSid)) everyone_denied = true;
        continue;
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
        // One for a part of the object only does not keep its data from anyone.
        if ((reinterpret_cast<const ACCESS_DENIED_OBJECT_ACE*>(ace)->Flags &
             ACE_OBJECT_TYPE_PRESENT) == 0) {
          denied.push_back(sid);
          if (isWellKnown(sid, WinWorldSid)) everyone_denied = true;
        }
        continue;
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        continue;  // denies only when its condition holds: not counted
      default:
        break;  // an allow entry, plain, callback or object
    }
    if (everyone_denied || exempt(sid, account)) continue;
    const auto same = [sid](PSID other) { return EqualSid(sid, other) != FALSE; };
    if (std::any_of(denied.begin(), denied.end(), same)) continue;
    std::string text = sidText(sid);
    if (std::find(readers.sids.begin(), readers.sids.end(), text) == readers.sids.end()) {
      readers.sids.push_back(std::move(text));
    }
  }
  return readers;
}

}  // namespace windows

namespace {

// The name Windows shows for a principal ("Everyone", "BUILTIN\Users",
// "OFFICE\kim"), or its SID when it has none.
std::string principalName(const std::string& sid_text) {
  PSID raw = nullptr;
  if (!ConvertStringSidToSidW(wide(sid_text).c_str(), &raw)) return sid_text;
  std::unique_ptr<void, LocalFreeDeleter> sid(raw);
  std::array<wchar_t, 256> name{};
  std::array<wchar_t, 256> domain{};
  DWORD name_size = name.size();
  DWORD domain_size = domain.size();
  SID_NAME_USE use{};
  if (!LookupAccountSidW(nullptr, sid.get(), name.data(), &name_size, domain.data(), &domain_size,
                         &use)) {
    return sid_text;
  }
  const std::string account = narrow(name.data());
  if (domain_size == 0 || use == SidTypeWellKnownGroup) return account;
  return narrow(domain.data()) + "\\" + account;
}

// The TOKEN_USER of this process (the account that runs), in its buffer;
// empty when the token cannot be read.
std::vector<std::byte> tokenUser() {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return {};
  Handle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<std::byte> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return {};
  }
  return buffer;
}

PSID userOf(std::vector<std::byte>& token_user) {
  return reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid;
}

}  // namespace

namespace {

// The C runtime's argument vector, as main() was given it (in the ANSI code
// page), for hideArgument.
int g_argc = 0;
char** g_argv = nullptr;

// The UTF-8 form of a secret's UTF-16 text, written straight into a Secret.
Secret narrowSecret(std::wstring_view utf16) {
  Secret out;
  if (utf16.empty()) return out;
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.reserve(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.spare().data(),
                      n, nullptr, nullptr);
  out.commit(static_cast<std::size_t>(n));
  return out;
}

// Overwrites with 'x' each whole argument in a command line that is `value`
// or ends in "=" and `value`: an occurrence after a blank, a quote, "=" or
// the line's start, before a blank, a quote or the end.
template <class Char>
void hideInCommandLine(Char* line, std::basic_string_view<Char> value) {
  if (line == nullptr || value.empty()) return;
  const std::basic_string_view<Char> text(line);
  const auto bounds = [](Char c) { return c == ' ' || c == '\t' || c == '"'; };
  for (std::size_t at = text.find(value); at != text.npos; at = text.find(value, at + 1)) {
    const std::size_t end = at + value.size();
    const bool starts = at == 0 || bounds(text[at - 1]) || text[at - 1] == '=';
    const bool ends = end == text.size() || bounds(text[end]);
    if (starts && ends) std::fill(line + at, line + end, static_cast<Char>('x'));
  }
}

}  // namespace

void holdStandardDescriptors() {
  struct Stream {
    DWORD id;
    int fd;
    bool input;
  };
  for (const Stream& s : {Stream{STD_INPUT_HANDLE, 0, true}, Stream{STD_OUTPUT_HANDLE, 1, false},
                          Stream{STD_ERROR_HANDLE, 2, false}}) {
    HANDLE handle = GetStdHandle(s.id);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      // A program started without a console or a redirection (from a service,
      // say, or with a handle closed) has none.
      handle = CreateFileW(L"NUL", s.input ? GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (handle == INVALID_HANDLE_VALUE) continue;
      SetStdHandle(s.id, handle);
    }
    // The C runtime's descriptor, which its streams write to: one with no
    // handle behind it would be given to the next file it opens.
    const intptr_t crt = _get_osfhandle(s.fd);
    if (crt != -1 && crt != -2) continue;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      continue;
    }
    const int opened =
        _open_osfhandle(reinterpret_cast<intptr_t>(copy), s.input ? _O_WRONLY : _O_RDONLY);
    if (opened < 0) {
      CloseHandle(copy);
      continue;
    }
    if (opened != s.fd) {
      _dup2(opened, s.fd);
      _close(opened);
    }
  }
}

void forbidCoreDumps() {
  // No error dialog and no Windows Error Reporting dialog for a crash; a
  // report that is still made carries no heap, where the key and the
  // password live.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  WerSetFlags(WER_FAULT_REPORTING_FLAG_NOHEAP);
}

std::vector<std::string> arguments(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  int count = 0;
  std::unique_ptr<LPWSTR, LocalFreeDeleter> wide_argv(
      CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> out;
  if (!wide_argv) return out;
  // Room for all of them first: growing would copy the short ones (kept
  // inside the string itself), a password among them, and free the old block
  // unwiped.
  out.reserve(static_cast<std::size_t>(std::max(count - 1, 0)));
  for (int i = 1; i < count; ++i) {
    out.push_back(narrow(wide_argv.get()[i]));
    // The block is freed without being cleared: an argument may be the password.
    wchar_t* arg = wide_argv.get()[i];
    SecureZeroMemory(arg, std::wcslen(arg) * sizeof(wchar_t));
  }
  return out;
}

void hideArgument(std::string_view value) {
  if (value.empty()) return;
  std::wstring wide_value = wide(value);
  hideInCommandLine(GetCommandLineW(), std::wstring_view(wide_value));
  // The ANSI copies: the one GetCommandLineA gives and the C runtime's argv.
  std::string ansi(static_cast<std::size_t>(WideCharToMultiByte(CP_ACP, 0, wide_value.data(),
                                                                static_cast<int>(wide_value.size()),
                                                                nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_ACP, 0, wide_value.data(), static_cast<int>(wide_value.size()),
                      ansi.data(), static_cast<int>(ansi.size()), nullptr, nullptr);
  hideInCommandLine(GetCommandLineA(), std::string_view(ansi));
  for (int i = 1; i < g_argc; ++i) {
    hideInCommandLine(g_argv[i], std::string_view(ansi));
  }
  wipe(wide_value);
  wipe(ansi);
}

std::optional<std::string> environment(std::string_view name) {
  const std::wstring n = wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD len =
        GetEnvironmentVariableW(n.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (len == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (len < value.size()) {
      value.resize(len);
      return narrow(value);
    }
    value.resize(len);  // too small: len is the size needed, with the terminator
  }
}

std::optional<Secret> secretEnvironment(std::string_view name) {
  const std::wstring n = wide(name);
  const DWORD needed = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return Secret();
  }
  // Held as UTF-16 in a Secret's block, so that no growing string leaves a copy.
  Secret units;
  units.reserve(static_cast<std::size_t>(needed) * sizeof(wchar_t));
  auto* buffer = reinterpret_cast<wchar_t*>(units.spare().data());
  const DWORD len = GetEnvironmentVariableW(n.c_str(), buffer, needed);
  if (len == 0 || len >= needed) return Secret();  // gone or grown in between
  return narrowSecret(std::wstring_view(buffer, len));
}

void setEnvironment(std::string_view name, const std::optional<std::string>& value) {
  // Both copies: the process's own, which environment() reads, and the C
  // runtime's, which libraries read through getenv (where an empty value
  // cannot be told from none).
  const std::wstring n = wide(name);
  SetEnvironmentVariableW(n.c_str(), value ? wide(*value).c_str() : nullptr);
  _wputenv_s(n.c_str(), value ? wide(*value).c_str() : L"");
}

std::ostream& prepareStandardStreams() {
  // The document is written byte for byte: no CR before LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  HANDLE err = consoleOf(STD_ERROR_HANDLE);
  if (err == nullptr) return std::cerr;  // a file or a pipe: UTF-8 bytes, as on Linux
  static windows::Utf16Buf buffer(
      [err](std::wstring_view text) { return writeConsole(err, text); });
  static std::ostream console(&buffer);
  return console;
}

std::ostream& standardOutput() {
  HANDLE out = consoleOf(STD_OUTPUT_HANDLE);
  if (out == nullptr) return std::cout;  // a file or a pipe: the same bytes as on Linux
  static windows::Utf16Buf buffer(
      [out](std::wstring_view text) { return writeConsole(out, text); });
  static std::ostream console(&buffer);
  return console;
}

std::filesystem::path fsPath(std::string_view path_utf8) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(path_utf8.data()), path_utf8.size()));
}

std::string utf8Path(const std::filesystem::path& path) {
  return narrow(path.native());
}
std::optional<std::string> exactUtf8Path(const std::filesystem::path& path) {
  const std::wstring& name = path.native();
  for (std::size_t i = 0; i < name.size(); ++i) {
    const wchar_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      ++i;  // a pair
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return narrow(name);
}

Result<InputFile> InputFile::open(std::string_view path_utf8) {
  std::string path(path_utf8);
  const std::wstring wide_path = wide(path);
  // Shared as far as it goes, so that a file another program holds open (an
  // editor, a synchronising client) can still be read.
  HANDLE h = CreateFileW(wide_path.c_str(), GENERIC_READ | READ_CONTROL,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Windows refuses to open a directory as a file; worded as Linux's read does.
    const DWORD attributes = GetFileAttributesW(wide_path.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return failf("read {}: Is a directory", path);
    }
    return failf("open {}: {}", path, systemMessage(error));
  }
  return InputFile(reinterpret_cast<std::intptr_t>(h), std::move(path));
}

void InputFile::close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

Result<std::size_t> InputFile::read(std::span<char> buffer) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer.data(), want, &n, nullptr)) {
    return lastError("read", path_);
  }
  return static_cast<std::size_t>(n);
}

Result<ReaderCheck> InputFile::readableByOthers() const {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (const DWORD rc = GetSecurityInfo(reinterpret_cast<HANDLE>(handle_), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, nullptr, nullptr, &sd);
      rc != ERROR_SUCCESS) {
    return ReaderCheck{ReaderCheck::Verdict::Unknown,
                       fmt::format("보안 정보를 읽을 수 없음: {}", systemMessage(rc))};
  }
  std::unique_ptr<void, LocalFreeDeleter> owned(sd);
  std::vector<std::byte> token_user = tokenUser();
  if (token_user.empty()) {
    return ReaderCheck{ReaderCheck::Verdict::Unknown,
                       fmt::format("실행 계정을 알 수 없음: {}", systemMessage(GetLastError()))};
  }
  const windows::OtherReaders readers = windows::otherReaders(sd, userOf(token_user));
  if (readers.everyone) {
    return ReaderCheck{ReaderCheck::Verdict::Others,
                       "DACL 없음: 누구나 읽을 수 있음, 소유자만 읽도록 권한 변경 권장"};
  }
  if (readers.sids.empty()) return ReaderCheck{};
  std::string names;
  for (const std::string& sid : readers.sids) {
    if (!names.empty()) names += ", ";
    names += principalName(sid);
  }
  return ReaderCheck{ReaderCheck::Verdict::Others,
                     fmt::format("{} 읽기 허용, 소유자만 읽도록 권한 변경 권장", names)};
}

namespace {

// Creates or, with CREATE_ALWAYS, replaces `path` with an owner-only DACL and
// writes `bytes`; `durable` flushes them to the disk before the handle is
// closed. A file this call created (CREATE_NEW) is removed when a later step
// fails.
Result<void> writeOwnerOnly(const std::string& path, std::string_view bytes, DWORD disposition,
                            bool durable) {
  // The DACL: the process's own user, full access, nothing inherited.
  std::vector<std::byte> token_user = tokenUser();
  if (token_user.empty()) return lastError("token", path);
  PSID user = userOf(token_user);
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
  std::vector<std::byte> acl_buffer(acl_size);
  auto* acl = reinterpret_cast<PACL>(acl_buffer.data());
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user)) {
    return lastError("acl", path);
  }

  SECURITY_DESCRIPTOR sd{};
  if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&sd, user, FALSE) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return lastError("acl", path);
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &sd, FALSE};
  const std::wstring wide_path = wide(path);
  // A new file is created with the DACL; one that was there before gets it below.
  Handle file(CreateFileW(wide_path.c_str(), GENERIC_WRITE | WRITE_DAC, 0, &attributes, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return lastError("open", path);
  Result<void> result;
  if (const DWORD rc =
          SetSecurityInfo(file.get(), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, acl, nullptr);
      rc != ERROR_SUCCESS) {
    result = failf("chmod {}: {}", path, systemMessage(rc));
  }
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (result && left > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    if (!WriteFile(file.get(), p, chunk, &written, nullptr)) {
      result = lastError("write", path);
      break;
    }
    p += written;
    left -= written;
  }
  if (result && durable && !FlushFileBuffers(file.get())) result = lastError("flush", path);
  if (!CloseHandle(file.release()) && result) result = lastError("close", path);
  if (!result && disposition == CREATE_NEW) DeleteFileW(wide_path.c_str());
  return result;
}

// The names Windows gives to devices in every folder, in upper case. COM and
// LPT also take the superscript digits ¹²³.
bool isDeviceBaseName(std::wstring_view name) {
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (name == device) return true;
  }
  if (name.size() == 4 && (name.starts_with(L"COM") || name.starts_with(L"LPT"))) {
    const wchar_t d = name[3];
    return (d >= L'0' && d <= L'9') || d == L'\u00B9' || d == L'\u00B2' || d == L'\u00B3';
  }
  return false;
}

// Whether `path` names a device rather than a file: a device name as its last
// part, whatever the case and also with an extension, a colon or blanks after
// it ("nul.txt", "CON:", "Aux "), or a path in the device namespace
// (\\.\pipe\x, \\?\GLOBALROOT\...).
bool namesADevice(std::wstring path) {
  for (wchar_t& c : path) c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towupper(c));
  const std::wstring_view all = path;
  if (all.starts_with(L"\\\\.\\")) return true;
  if (all.starts_with(L"\\\\?\\")) {
    const std::wstring_view rest = all.substr(4);
    const bool drive = rest.size() >= 2 && rest[1] == L':';
    if (!drive && !rest.starts_with(L"UNC\\")) return true;
  }
  std::wstring_view last = all;
  if (const auto slash = last.find_last_of(L'\\'); slash != std::wstring_view::npos) {
    last.remove_prefix(slash + 1);
  } else if (last.size() >= 2 && last[1] == L':') {
    last.remove_prefix(2);  // C:nul
  }
  last = last.substr(0, last.find_first_of(L".:"));
  while (!last.empty() && last.back() == L' ') last.remove_suffix(1);
  return isDeviceBaseName(last);
}

}  // namespace

Result<void> createOwnerOnlyDirectory(std::string_view path_utf8) {
  const std::string path(path_utf8);
  std::vector<std::byte> token_user = tokenUser();
  if (token_user.empty()) return lastError("token", path);
  PSID user = userOf(token_user);
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
  std::vector<std::byte> acl_buffer(acl_size);
  auto* acl = reinterpret_cast<PACL>(acl_buffer.data());
  // The files and folders made inside inherit the one entry: the owner alone.
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                             FILE_ALL_ACCESS, user)) {
    return lastError("acl", path);
  }
  SECURITY_DESCRIPTOR sd{};
  if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&sd, user, FALSE) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return lastError("acl", path);
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &sd, FALSE};
  if (!CreateDirectoryW(wide(path).c_str(), &attributes)) return lastError("mkdir", path);
  return {};
}

std::string_view platformName() {
  return "windows";
}

Result<void> writeOwnerOnlyFile(std::string_view path_utf8, std::string_view bytes) {
  return writeOwnerOnly(std::string(path_utf8), bytes, CREATE_ALWAYS, false);
}

LocalTime localTime(std::time_t t) {
  // Seconds from 1601 (FILETIME's epoch) to 1970, in 100 ns steps.
  constexpr std::int64_t kEpochDifference = 11644473600LL;
  const std::int64_t ticks = (static_cast<std::int64_t>(t) + kEpochDifference) * 10000000LL;
  FILETIME utc_ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  FILETIME local_ft{};
  if (!FileTimeToSystemTime(&utc_ft, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !SystemTimeToFileTime(&local, &local_ft)) {
    local = utc;  // no zone information: UTC
    local_ft = utc_ft;
  }
  const std::int64_t local_ticks =
      (static_cast<std::int64_t>(local_ft.dwHighDateTime) << 32) | local_ft.dwLowDateTime;
  return {local.wYear,
          local.wMonth,
          local.wDay,
          local.wHour,
          local.wMinute,
          local.wSecond,
          static_cast<long>((local_ticks - ticks) / 10000000LL)};
}

bool usesSystemCertificateStore() {
  return true;
}

std::vector<std::string> defaultCertificateRoots() {
  std::vector<std::string> roots;
  if (auto profile = environment("USERPROFILE"); profile && !profile->empty()) {
    roots.push_back(utf8Path(fsPath(*profile) / "AppData" / "LocalLow" / "NPKI"));
  }
  // Every fixed or removable drive's \NPKI, where certificates are kept on USB
  // sticks. A card reader without a card is a removable drive without media:
  // asking it would make Windows show a "no disk" dialog, so the asking is done
  // with that dialog off and such drives are left out.
  std::array<wchar_t, 512> drives{};
  const DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(drives.size()), drives.data());
  if (n == 0 || n > drives.size()) return roots;
  DWORD previous_mode = 0;
  const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_mode) != FALSE;
  for (const wchar_t* d = drives.data(); *d != L'\0'; d += std::wcslen(d) + 1) {
    const UINT type = GetDriveTypeW(d);
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
    if (type == DRIVE_REMOVABLE &&
        !GetVolumeInformationW(d, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0)) {
      continue;  // no media
    }
    roots.push_back(narrow(d) + "NPKI");
  }
  if (quiet) SetThreadErrorMode(previous_mode, nullptr);
  return roots;
}

bool isLink(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return false;
  }
  // Junctions and symbolic links name another place; other reparse points
  // (a OneDrive folder kept in the cloud, say) are the folder itself. Unless
  // the tag says so, it is taken as a link (Wine reports no tag for a Unix
  // symbolic link).
  Handle h(CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool other_kind =
      h.get() != INVALID_HANDLE_VALUE &&
      GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && tag.ReparseTag != 0 &&
      !IsReparseTagNameSurrogate(tag.ReparseTag);
  return !other_kind;
}

char pathListSeparator() {
  return ';';
}

// ---- Unattended runs.

Result<void> requireRegularFileOrNone(std::string_view path_utf8) {
  const std::string path(path_utf8);
  const std::wstring wide_path = wide(path);
  if (namesADevice(wide_path)) return failf("{}: 일반 파일이 아님 (장치 이름)", path);
  const DWORD attributes = GetFileAttributesW(wide_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return failf("stat {}: {}", path, systemMessage(error));
  }
  // A junction is a directory too; the link is what it is first.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return failf("{}: 일반 파일이 아님 (재분석 지점: 링크)", path);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return failf("{}: 일반 파일이 아님 (디렉터리)", path);
  }
  Handle h(CreateFileW(wide_path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr));
  if (h.get() != INVALID_HANDLE_VALUE && GetFileType(h.get()) != FILE_TYPE_DISK) {
    return failf("{}: 일반 파일이 아님 (장치)", path);
  }
  return {};
}

Result<void> requireReplaceable(std::string_view path_utf8) {
  const std::string path(path_utf8);
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  // Missing, or no regular file: requireRegularFileOrNone says so.
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return {};
  }
  // MoveFileExW refuses to replace a read-only file (access denied), however
  // long it is tried. A target held open by another program is not judged
  // here: that passes, and moveOver waits for it.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return failf("{}: 읽기 전용 파일이라 바꿀 수 없음", path);
  }
  return {};
}

Result<void> writeNewFileDurably(std::string_view path_utf8, std::string_view bytes) {
  return writeOwnerOnly(std::string(path_utf8), bytes, CREATE_NEW, true);
}

Result<void> moveOver(std::string_view from_utf8, std::string_view to_utf8) {
  const std::wstring from = wide(from_utf8), to = wide(to_utf8);
  // A program that reads the target without FILE_SHARE_DELETE (a viewer, a
  // virus scanner, a synchronising client) holds it for a moment: the move is
  // refused while it does, and tried again.
  constexpr int kTries = 10;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD error = GetLastError();
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                      error == ERROR_LOCK_VIOLATION;
    if (!held || attempt == kTries) return failf("rename {}: {}", to_utf8, systemMessage(error));
    Sleep(100);
  }
}

Result<Secret> readStandardInput(std::size_t limit) {
  // ReadFile straight into the secret: a password is read as its bytes,
  // without CR/LF or ^Z handling and without a C runtime buffer, which is
  // freed uncleared.
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  Secret out;
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return out;
  while (out.size() < limit) {
    out.reserve(std::min<std::size_t>(4096, limit - out.size()));
    const std::size_t room = std::min(out.spare().size(), limit - out.size());
    DWORD n = 0;
    if (!ReadFile(in, out.spare().data(), static_cast<DWORD>(room), &n, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;  // the writer closed its end
      return fail("표준 입력 읽기 실패");
    }
    if (n == 0) break;
    out.commit(n);
  }
  return out;
}

std::optional<Result<Secret>> readConsoleSecret(std::string_view prompt) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || in == nullptr || !GetConsoleMode(in, &mode)) {
    return std::nullopt;
  }
  // The prompt goes to the console itself: standard error may be a log file.
  Handle out(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr));
  auto say = [&out](std::string_view text) {
    if (out.get() == INVALID_HANDLE_VALUE) return;
    const std::wstring w = wide(text);
    DWORD written = 0;
    WriteConsoleW(out.get(), w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
  };
  say(prompt);
  // Key by key, without echo: in line input the console would keep the line
  // in its history (recalled with the arrow keys or F7), so the editing is
  // done here. Processed input stays, so Ctrl+C still ends the program.
  SetConsoleMode(in, (mode | ENABLE_PROCESSED_INPUT) &
                         ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  Secret units;  // UTF-16 units, as the console gives them
  wchar_t c = 0;
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadConsoleW(in, &c, 1, &got, nullptr) != 0) && got == 1 && c != L'\r' &&
         c != L'\n') {
    if (c == L'\b') {
      // One character back: a surrogate pair is two units.
      std::size_t keep = units.size() >= 2 ? units.size() - 2 : 0;
      if (keep >= 2) {
        wchar_t last = 0;
        wchar_t before = 0;
        std::memcpy(&last, units.data() + keep, 2);
        std::memcpy(&before, units.data() + keep - 2, 2);
        if (last >= 0xDC00 && last <= 0xDFFF && before >= 0xD800 && before <= 0xDBFF) keep -= 2;
      }
      units.truncate(keep);
      continue;
    }
    units.append(std::string_view(reinterpret_cast<const char*>(&c), sizeof c));
  }
  c = 0;
  SetConsoleMode(in, mode);
  say("\r\n");
  if (!ok) return Result<Secret>(fail("콘솔 읽기 실패"));
  return Result<Secret>(narrowSecret(
      std::wstring_view(reinterpret_cast<const wchar_t*>(units.data()), units.size() / 2)));
}

bool hasCredentialStore() {
  return true;
}

Result<std::optional<Secret>> readCredential(std::string_view target) {
  PCREDENTIALW found = nullptr;
  if (!CredReadW(wide(target).c_str(), CRED_TYPE_GENERIC, 0, &found)) {
    if (GetLastError() == ERROR_NOT_FOUND) return std::optional<Secret>();
    return failf("자격 증명 읽기 실패: {}", systemMessage(GetLastError()));
  }
  auto secret = decodeCredentialBlob(std::string_view(
      reinterpret_cast<const char*>(found->CredentialBlob), found->CredentialBlobSize));
  SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
  CredFree(found);
  if (!secret) return wrapped("자격 증명 읽기 실패", std::move(secret.error()));
  return std::optional<Secret>(std::move(*secret));
}

Result<void> writeCredential(std::string_view target, const Secret& secret) {
  // UTF-16 holds only text: bytes that are not UTF-8 would come back changed.
  if (!isValidUtf8(secret.view())) return fail("자격 증명 저장 실패: UTF-8 텍스트가 아닌 비밀번호");
  std::wstring name = wide(target);
  std::wstring user = L"corvane";
  // UTF-16LE without a terminator, as cmdkey and the Credential Manager write it.
  std::wstring blob = wide(secret.view());
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = name.data();
  cred.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  // The current user on this computer; not carried to other computers with a
  // roaming profile.
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  cred.UserName = user.data();
  const BOOL ok = CredWriteW(&cred, 0);
  const DWORD code = GetLastError();
  SecureZeroMemory(blob.data(), blob.size() * sizeof(wchar_t));
  if (!ok) return failf("자격 증명 저장 실패: {}", systemMessage(code));
  return {};
}

Result<bool> deleteCredential(std::string_view target) {
  if (CredDeleteW(wide(target).c_str(), CRED_TYPE_GENERIC, 0)) return true;
  if (GetLastError() == ERROR_NOT_FOUND) return false;
  return failf("자격 증명 삭제 실패: {}", systemMessage(GetLastError()));
}

// ---- Stopping a run from outside.

namespace {

// Runs on a thread the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      stop::request(stop::Cause::Sigint);
      return TRUE;
    case CTRL_BREAK_EVENT:
      stop::request(stop::Cause::CtrlBreak);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stop::request(event == CTRL_CLOSE_EVENT    ? stop::Cause::ConsoleClosed
                    : event == CTRL_LOGOFF_EVENT ? stop::Cause::Logoff
                                                 : stop::Cause::Shutdown);
      // The process ends as soon as this returns, and the system waits about
      // five seconds for it: time for the run to write its document, after
      // which main's return ends the process, this thread with it.
      Sleep(4500);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void catchStopSignals() {
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace corvane::platform
