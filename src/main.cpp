#include <iostream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "cli/driver.h"

int main(int argc, char** argv) {
  std::ostream& err = corvane::platform::prepareStandardStreams();
  std::ostream& out = corvane::platform::standardOutput();
  const std::vector<std::string> args = corvane::platform::arguments(argc, argv);
  return corvane::cli::run(args, out, err);
}
