// npki-fixtures: writes a fresh set of test or demo NPKI credentials.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/npki_fixtures/npki_fixtures.h"

int main(int argc, char** argv) {
  std::string out;
  std::string password = corvane::fixtures::kDefaultPassword;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc) {
      password = argv[++i];
    } else {
      out.clear();
      break;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: npki-fixtures --out DIR [--password PASS]\n");
    return 2;
  }
  auto written = corvane::fixtures::writeFixtureSet(out, password);
  if (!written) {
    std::fprintf(stderr, "npki-fixtures: %s\n", written.error().text().c_str());
    return 1;
  }
  std::fprintf(stderr, "npki-fixtures: wrote %s\n", out.c_str());
  return 0;
}
