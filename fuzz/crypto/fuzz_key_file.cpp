// Key-file bytes through scheme detection, both decryption paths and the
// randomNum reader; the same bytes also go to the randomNum reader directly,
// as if they were a decrypted PrivateKeyInfo.
#include <cstddef>
#include <cstdint>
#include <ostream>

#include "base/log.h"
#include "npkisign/sign.h"
#include "seedcbc/keyfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::ostream discard(nullptr);
  static const bool quiet = [] {
    corvane::log::setSink(&discard);
    return true;
  }();
  (void)quiet;

  std::span<const std::uint8_t> bytes(data, size);
  // Mutated iteration counts would otherwise spend minutes in PBKDF.
  corvane::seedcbc::Pbes2Limits limits{.maxIterations = 4096};
  auto key = corvane::seedcbc::decryptKeyFile(bytes, "corvane-fixture-1", limits);
  if (key && key->pkcs8) (void)corvane::npkisign::ExtractNpkiRandomNum(*key->pkcs8);
  (void)corvane::npkisign::ExtractNpkiRandomNum(bytes);
  return 0;
}
