#include <iostream>
#include <string>
#include <vector>

#include "base/ossl_memory.h"
#include "base/platform.h"
#include "cli/driver.h"

int main(int argc, char** argv) {
  corvane::platform::forbidCoreDumps();
  // Before anything that allocates through OpenSSL; should it come too late,
  // the run goes on with the allocator as it is.
  (void)corvane::ossl::clearMemoryOnFree();
  // A termination request from here on ends the run with its document.
  corvane::platform::catchStopSignals();
  std::ostream& err = corvane::platform::prepareStandardStreams();
  std::ostream& out = corvane::platform::standardOutput();
  return corvane::cli::run(corvane::platform::arguments(argc, argv), out, err);
}
