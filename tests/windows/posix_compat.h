#pragma once

// setenv and unsetenv, which the tests that switch the time zone through TZ
// call, for the Windows build of the unit tests. Included into every test
// source of that build; everything else goes through src/base/platform.h.
extern "C" {
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
}
