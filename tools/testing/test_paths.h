#pragma once

#include <string>

// Where tests and benchmarks find the source tree's test data and the build's
// programs. ctest passes both in the environment of every test
// (CORVANE_TESTDATA_DIR, CORVANE_BINARY_DIR) instead of compiling one clone's
// paths into the programs, so that another clone's build of them is served
// from the compiler cache. A program started by hand inside a build tree finds
// them from its own location.
namespace corvane::testing {

// The source tree's tests/testdata.
[[nodiscard]] const std::string& testdataDir();

// The build tree (build/<preset>), which holds src/corvane and the tools.
[[nodiscard]] const std::string& binaryDir();

}  // namespace corvane::testing
