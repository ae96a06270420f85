#include "tools/testing/test_paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// The nearest directory above the running program that holds a CMakeCache.txt;
// empty where the program's own path is not known (no /proc: under Wine).
fs::path buildTreeOfThisProgram() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (fs::path dir = exe.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / "CMakeCache.txt", ec)) return dir;
  }
  return {};
}

// The source tree the build tree was configured from.
fs::path sourceTreeOf(const fs::path& build) {
  std::ifstream in(build / "CMakeCache.txt");
  constexpr std::string_view kKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(kKey)) return line.substr(kKey.size());
  }
  return {};
}

// Tests cannot run without their files: a missing directory ends the program
// with a message rather than failing every case on a path that is "".
template <typename Fallback>
std::string fromEnvironment(const char* name, Fallback fallback) {
  if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  if (const fs::path found = fallback(); !found.empty()) return found.string();
  std::fprintf(stderr,
               "%s is not set: run the tests through ctest, or from inside the build tree\n", name);
  std::abort();
}

}  // namespace

const std::string& testdataDir() {
  static const std::string dir = fromEnvironment("CORVANE_TESTDATA_DIR", [] {
    const fs::path build = buildTreeOfThisProgram();
    const fs::path source = build.empty() ? fs::path() : sourceTreeOf(build);
    return source.empty() ? source : source / "tests" / "testdata";
  });
  return dir;
}

const std::string& binaryDir() {
  static const std::string dir = fromEnvironment("CORVANE_BINARY_DIR", buildTreeOfThisProgram);
  return dir;
}

}  // namespace corvane::testing
