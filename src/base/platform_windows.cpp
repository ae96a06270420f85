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

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iostream>
#include <memory>
#include <streambuf>

#include "base/platform.h"

namespace corvane::platform {
namespace {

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

// Writes the progress log to a console as UTF-16, so that Korean text shows
// whatever the console's code page. Bytes are held until a line or a flush
// completes them; a UTF-8 sequence cut by the buffer waits for its rest.
class ConsoleBuf final : public std::streambuf {
 public:
  explicit ConsoleBuf(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    pending_.push_back(traits_type::to_char_type(ch));
    if (ch == '\n' || pending_.size() >= 4096) writeComplete();
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    if (pending_.find('\n') != std::string::npos || pending_.size() >= 4096) writeComplete();
    return n;
  }
  int sync() override {
    writeComplete();
    return 0;
  }

 private:
  // The length of `pending_` that ends on a whole UTF-8 sequence.
  std::size_t completeLength() const {
    std::size_t n = pending_.size();
    std::size_t back = 0;
    while (back < 3 && back < n &&
           (static_cast<unsigned char>(pending_[n - 1 - back]) & 0xC0) == 0x80) {
      ++back;
    }
    if (back == n) return n;
    const auto lead = static_cast<unsigned char>(pending_[n - 1 - back]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return need > back + 1 ? n - back - 1 : n;
  }

  void writeComplete() {
    const std::size_t n = completeLength();
    if (n == 0) return;
    const std::wstring text = wide(std::string_view(pending_).substr(0, n));
    pending_.erase(0, n);
    const wchar_t* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 8192));
      if (!WriteConsoleW(console_, p, chunk, &written, nullptr) || written == 0) return;
      p += written;
      left -= written;
    }
  }

  HANDLE console_;
  std::string pending_;
};

// Who else than the owner may read, by the well-known groups that matter on a
// shared PC; each with the name Windows shows for it.
struct WellKnownReader {
  WELL_KNOWN_SID_TYPE type;
  const char* name;
};
constexpr std::array kOtherReaders{
    WellKnownReader{WinWorldSid, "Everyone"},
    WellKnownReader{WinAuthenticatedUserSid, "Authenticated Users"},
    WellKnownReader{WinBuiltinUsersSid, "Users"},
};

bool grantsRead(ACCESS_MASK mask) {
  return (mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) != 0;
}

}  // namespace

std::vector<std::string> arguments(int, char**) {
  int argc = 0;
  std::unique_ptr<LPWSTR, LocalFreeDeleter> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
  std::vector<std::string> out;
  if (!argv) return out;
  for (int i = 1; i < argc; ++i) out.push_back(narrow(argv.get()[i]));
  return out;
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
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD console_mode = 0;
  if (err == nullptr || err == INVALID_HANDLE_VALUE || !GetConsoleMode(err, &console_mode)) {
    return std::cerr;  // a file or a pipe: UTF-8 bytes, as on Linux
  }
  static ConsoleBuf buffer(err);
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
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("open", path);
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

std::optional<std::string> InputFile::readableByOthers() const {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(reinterpret_cast<HANDLE>(handle_), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::unique_ptr<void, LocalFreeDeleter> owned(sd);
  if (dacl == nullptr) return "DACL 없음: 누구나 읽을 수 있음, 소유자만 읽도록 권한 변경 권장";

  std::string readers;
  for (const WellKnownReader& reader : kOtherReaders) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof sid;
    if (!CreateWellKnownSid(reader.type, nullptr, sid, &sid_size)) continue;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!GetAce(dacl, i, &ace)) continue;
      const auto* header = static_cast<const ACE_HEADER*>(ace);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
          (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
        continue;
      }
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      if (!grantsRead(allowed->Mask)) continue;
      if (EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid)) {
        if (!readers.empty()) readers += ", ";
        readers += reader.name;
        break;
      }
    }
  }
  if (readers.empty()) return std::nullopt;
  return fmt::format("{} 읽기 허용, 소유자만 읽도록 권한 변경 권장", readers);
}

Result<void> writeOwnerOnlyFile(std::string_view path_utf8, std::string_view bytes) {
  const std::string path(path_utf8);

  // The DACL: the process's own user, full access, nothing inherited.
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
    return lastError("token", path);
  }
  Handle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<std::byte> user_buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user_buffer.data(), size, &size)) {
    return lastError("token", path);
  }
  PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer.data())->User.Sid;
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
  // A new file is created with the DACL; one that was there before gets it below.
  Handle file(CreateFileW(wide(path).c_str(), GENERIC_WRITE | WRITE_DAC, 0, &attributes,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return lastError("open", path);
  if (const DWORD rc =
          SetSecurityInfo(file.get(), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, acl, nullptr);
      rc != ERROR_SUCCESS) {
    return failf("chmod {}: {}", path, systemMessage(rc));
  }
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    if (!WriteFile(file.get(), p, chunk, &written, nullptr)) return lastError("write", path);
    p += written;
    left -= written;
  }
  if (!CloseHandle(file.release())) return lastError("close", path);
  return {};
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
  // Every fixed or removable drive's \NPKI, where certificates are kept on USB sticks.
  std::array<wchar_t, 512> drives{};
  const DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(drives.size()), drives.data());
  if (n == 0 || n > drives.size()) return roots;
  for (const wchar_t* d = drives.data(); *d != L'\0'; d += std::wcslen(d) + 1) {
    const UINT type = GetDriveTypeW(d);
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
    roots.push_back(narrow(d) + "NPKI");
  }
  return roots;
}

char pathListSeparator() {
  return ';';
}

}  // namespace corvane::platform
