/*
 * Provides POSIX setenv and unsetenv on top of the platform environment calls. A null or empty
 * name, or one containing '=', fails with errno EINVAL and -1; otherwise the call returns 0.
 */
#include "tests/windows/posix_compat.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/platform.h"

extern "C" int setenv(const char* name, const char* value, int overwrite) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
    errno = EINVAL;
    return -1;
  }
  // With overwrite zero, a variable that already exists is left as it is, and the call still
  // reports success.
  if (overwrite == 0 && corvane::platform::environment(name)) return 0;
  corvane::platform::setEnvironment(name, std::string(value));
  return 0;
}

extern "C" int unsetenv(const char* name) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
    errno = EINVAL;
    return -1;
  }
  corvane::platform::setEnvironment(name, std::nullopt);
  return 0;
}
