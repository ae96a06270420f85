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
  // The key derivations are tested on their own; here their rounds are only
  // time: files asking for more are refused (the seeds that decrypt ask for
  // one), so that the parsers and the decrypted key's readers get the runs.
  corvane::npki::Pbes2Limits limits{.maxIterations = 16};
  auto key = corvane::npki::decryptKeyFile(bytes, "corvane-fixture-1", limits);
  if (key && key->pkcs8) (void)corvane::npki::ExtractNpkiRandomNum(key->pkcs8->bytes());
  (void)corvane::npki::ExtractNpkiRandomNum(bytes);
  return 0;
}
