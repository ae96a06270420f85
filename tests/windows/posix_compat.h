#pragma once

// The few POSIX calls the unit tests make to set up their surroundings
// (environment variables, a temporary directory, UTC calendar time), for
// their Windows build.
// Included into every test source of that build; the program itself goes
// through src/base/platform.h instead.
#include <ctime>

extern "C" {
// As POSIX: UTF-8 names and values, set in the process environment that
// platform::environment reads (the wide one).
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
// Replaces the trailing "XXXXXX" of `templ` and creates that directory.
char* mkdtemp(char* templ);
// The numeric conversions only (%Y %y %m %d %H %M %S) and literal characters.
char* strptime(const char* s, const char* format, struct tm* tm);
time_t timegm(struct tm* tm);
}
