// The load configuration of corvane.exe. Its one purpose: DependentLoadFlags =
// LOAD_LIBRARY_SEARCH_SYSTEM32, so that Windows 10 1607 and later load every
// DLL the exe imports from System32 only. Without it, bcrypt.dll or
// CRYPT32.dll (not among the known DLLs) would first be looked for in the
// exe's own folder, where anything dropped beside a downloaded exe would run
// inside the process that holds the key and the password.
//
// GNU ld does not point the optional header's Load Configuration directory at
// this structure; cmake/pe_load_config.py does that after linking.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>

// MinGW's headers call DependentLoadFlags Reserved1.
static_assert(sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64) == 112);
static_assert(offsetof(IMAGE_LOAD_CONFIG_DIRECTORY64, Reserved1) == 78);

namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 loadConfig() {
  IMAGE_LOAD_CONFIG_DIRECTORY64 config{};
  config.Size = sizeof config;
  config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
  return config;
}

}  // namespace

extern "C" {
// The name the linker and the tools know the structure by.
extern const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used;
[[gnu::used]] constinit const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = loadConfig();
}
