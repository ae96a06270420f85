// Key-file bytes through scheme detection, both decryption paths and the
// randomNum reader; the same bytes also go to the randomNum reader directly,
// as if they were a decrypted PrivateKeyInfo.
#include <cstddef>
#include <cstdint>
#include <ostream>

#include "base/log.h"
#include "npki/key_file.h"
#include "npki/login_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::ostream discard(nullptr);
  static const bool quiet = [] {
    corvane::log::setSink(&discard);
    return true;
  }();
  (void)quiet;

  std::span<const std::uint8_t> bytes(data, size);
  // Mutated iteration counts would otherwise spend minutes in PBKDF.
  corvane::npki::Pbes2Limits limits{.maxIterations = 4096};
  auto key = corvane::npki::decryptKeyFile(bytes, "corvane-fixture-1", limits);
  if (key && key->pkcs8) (void)corvane::npki::ExtractNpkiRandomNum(*key->pkcs8);
  (void)corvane::npki::ExtractNpkiRandomNum(bytes);
  return 0;
}
