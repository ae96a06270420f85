#include "tests/windows/posix_compat.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

namespace {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Both copies of the environment: the C runtime's and the one of the process.
int put(const char* name, const char* value) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::wstring w_name = wide(name);
  std::wstring w_value = value != nullptr ? wide(value) : std::wstring();
  // An empty value removes the variable from the C runtime's copy.
  if (_wputenv_s(w_name.c_str(), w_value.c_str()) != 0) return -1;
  if (!SetEnvironmentVariableW(w_name.c_str(), value != nullptr ? w_value.c_str() : nullptr)) {
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && name != nullptr && std::getenv(name) != nullptr) return 0;
  return put(name, value);
}

extern "C" int unsetenv(const char* name) {
  return put(name, nullptr);
}

extern "C" char* mkdtemp(char* templ) {
  std::size_t n = std::strlen(templ);
  if (n < 6 || std::strcmp(templ + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 gen(seed());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = n - 6; i < n; ++i) templ[i] = kChars[pick(gen)];
    if (CreateDirectoryW(wide(templ).c_str(), nullptr)) return templ;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  errno = EEXIST;
  return nullptr;
}

extern "C" char* strptime(const char* s, const char* format, struct tm* tm) {
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      if (*s++ != *f) return nullptr;
      continue;
    }
    const char conversion = *++f;
    int width = conversion == 'Y' ? 4 : 2;
    int value = 0;
    int digits = 0;
    for (; digits < width && *s >= '0' && *s <= '9'; ++digits) value = value * 10 + (*s++ - '0');
    if (digits == 0) return nullptr;
    switch (conversion) {
      case 'Y':
        tm->tm_year = value - 1900;
        break;
      case 'y':
        tm->tm_year = value < 69 ? value + 100 : value;
        break;
      case 'm':
        tm->tm_mon = value - 1;
        break;
      case 'd':
        tm->tm_mday = value;
        break;
      case 'H':
        tm->tm_hour = value;
        break;
      case 'M':
        tm->tm_min = value;
        break;
      case 'S':
        tm->tm_sec = value;
        break;
      default:
        return nullptr;
    }
  }
  return const_cast<char*>(s);
}

extern "C" time_t timegm(struct tm* tm) {
  return _mkgmtime(tm);
}
