// npki-fixtures: writes a fresh set of test or demo NPKI credentials.
#include <openssl/obj_mac.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/npki_fixtures/npki_fixtures.h"

int main(int argc, char** argv) {
  std::string out;
  std::string sha256_from;
  std::string tree;
  std::string password = corvane::fixtures::kDefaultPassword;
  // Each recognised flag takes the next argument. An unknown flag, or a flag given as the last
  // argument with no value, clears out and tree and stops the loop, so the usage branch below is
  // reached.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "--sha256-from") == 0 && i + 1 < argc) {
      sha256_from = argv[++i];
    } else if (std::strcmp(argv[i], "--npki-tree") == 0 && i + 1 < argc) {
      tree = argv[++i];
    } else if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc) {
      password = argv[++i];
    } else {
      out.clear();
      tree.clear();
      break;
    }
  }
  // The --npki-tree form is taken only when neither --out nor --sha256-from was given. Combining
  // --npki-tree with either of them falls through to the usage message and exit code 2.
  if (!tree.empty() && out.empty() && sha256_from.empty()) {
    if (auto written = corvane::fixtures::writeNpkiTree(tree, password); !written) {
      std::fprintf(stderr, "npki-fixtures: %s\n", written.error().text().c_str());
      return 1;
    }
    std::fprintf(stderr, "npki-fixtures: wrote %s\n", tree.c_str());
    return 0;
  }
  // Usage is printed when no output directory is known, either because it was never given or
  // because a bad argument cleared it.
  if (out.empty() || !tree.empty()) {
    std::fprintf(stderr,
                 "usage: npki-fixtures --out DIR [--password PASS]\n"
                 "       npki-fixtures --sha256-from PBES2_DIR --out DIR [--password PASS]\n"
                 "       npki-fixtures --npki-tree ROOT [--password PASS]\n");
    return 2;
  }
  // With --sha256-from, the credential in that directory is copied and its key file is
  // re-encrypted with HMAC-SHA256 as the PBES2 PRF. Otherwise a complete new fixture set is
  // generated. Any failure returns 1.
  auto written = sha256_from.empty() ? corvane::fixtures::writeFixtureSet(out, password)
                                     : corvane::fixtures::writeRekeyedCopy(
                                           sha256_from, out, password, NID_hmacWithSHA256);
  if (!written) {
    std::fprintf(stderr, "npki-fixtures: %s\n", written.error().text().c_str());
    return 1;
  }
  std::fprintf(stderr, "npki-fixtures: wrote %s\n", out.c_str());
  return 0;
}
