// Key loading under each scheme, the login signature and the VID message.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "base/log.h"
#include "npki/key_pair.h"
#include "npki/login_signature.h"
#include "npki/vid_message.h"
#include "tools/testing/test_paths.h"

namespace {

// Times key loading under the pbes2 and legacy schemes, PKCS#7 signing with the loaded pbes2 key,
// and VID message generation from the portal's server certificate, all on fixtures under the test
// data directory. The key benchmarks send the log to discard() so that logging output does not add
// to the timings.
const std::filesystem::path kNpki = std::filesystem::path(corvane::testing::testdataDir()) / "npki";
constexpr const char* kPassword = "corvane-fixture-1";

// With no stream buffer attached, every write only sets the stream's badbit, so anything logged
// here is dropped.
std::ostream& discard() {
  static std::ostream s(nullptr);
  return s;
}

void BM_LoadKeyPair(benchmark::State& state, const char* scheme) {
  corvane::log::setSink(&discard());
  std::string dir = (kNpki / scheme).string();
  for (auto _ : state) {
    auto kp = corvane::npki::LoadKeyPair(dir, kPassword);
    if (!kp) state.SkipWithError(kp.error().text().c_str());
    benchmark::DoNotOptimize(kp);
  }
}
BENCHMARK_CAPTURE(BM_LoadKeyPair, pbes2, "pbes2")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadKeyPair, legacy, "legacy")->Unit(benchmark::kMicrosecond);

void BM_SignPKCS7(benchmark::State& state) {
  corvane::log::setSink(&discard());
  // The key is loaded once, outside the timed loop, so only SignPKCS7 is measured.
  auto kp = corvane::npki::LoadKeyPair((kNpki / "pbes2").string(), kPassword);
  if (!kp) {
    state.SkipWithError(kp.error().text().c_str());
    return;
  }
  // A fixed 16-byte message, so every iteration signs the same input.
  const std::uint8_t text[] = {0xb0, 0xf8, 0xb5, 0xbf, 0xc0, 0xce, 0xc1, 0xf5,
                               0xbc, 0xad, 0xb7, 0xce, 0xb1, 0xd7, 0xc0, 0xce};
  for (auto _ : state) {
    auto sig = corvane::npki::SignPKCS7(kp->cert.get(), kp->key.get(), text);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_SignPKCS7)->Unit(benchmark::kMicrosecond);

void BM_GenerateVidMsg(benchmark::State& state) {
  std::ifstream in(kNpki / "server" / "portal.der", std::ios::binary);
  std::vector<std::uint8_t> cert(std::istreambuf_iterator<char>(in), {});
  // The randomNum and certificate are built once, before the loop, so only GenerateVidMsg is
  // timed.
  std::vector<std::uint8_t> random_num(20, 0x5A);
  for (auto _ : state) {
    auto vid = corvane::npki::GenerateVidMsg("", random_num, cert);
    if (!vid) state.SkipWithError(vid.error().text().c_str());
    benchmark::DoNotOptimize(vid);
  }
}
BENCHMARK(BM_GenerateVidMsg)->Unit(benchmark::kMicrosecond);

}  // namespace
