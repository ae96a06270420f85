#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "base/ossl_memory.h"
#include "base/platform.h"
#include "base/secret.h"
#include "cli/driver.h"

int main(int argc, char** argv) {
  corvane::platform::holdStandardDescriptors();
  corvane::platform::forbidCoreDumps();
  // Before anything that allocates through OpenSSL.
  const bool blocks_cleared = corvane::ossl::clearMemoryOnFree();
  // A termination request from here on ends the run with its document.
  corvane::platform::catchStopSignals();
  std::ostream& err = corvane::platform::prepareStandardStreams();
  std::ostream& out = corvane::platform::standardOutput();
  if (!blocks_cleared) {
    // Something allocated through OpenSSL before main: the blocks its key
    // decoders free would keep the key. No run without that guarantee.
    err << "corvane: OpenSSL 메모리 함수 설치 실패 (main 이전에 OpenSSL이 메모리를 할당함)\n";
    return 1;
  }
  std::vector<std::string> args = corvane::platform::arguments(argc, argv);
  // Reading the command line passed the password through the stack.
  corvane::clearStack();
  return corvane::cli::run(std::move(args), out, err);
}
