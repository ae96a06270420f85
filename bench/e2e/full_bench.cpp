// Mode full for an institution of 100 beneficiaries against a simulator that
// answers at once: the run is bound by the 99 pauses of 300 ms between the
// detail requests, so its wall time is measured against that floor, and what
// is left over is spread over the requests the simulator saw (login pages
// included). A login-only run is measured too, to show the fixed part of that
// remainder (process start, key decryption, signing, TLS handshake). A run
// whose document lacks any of the 100 details is reported as an error.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/corvane_fixture.h"
#include "tests/e2e/sim_process.h"

namespace {

using corvane::e2e::binaryPath;
using corvane::e2e::RunResult;
using corvane::e2e::Simulator;
using corvane::e2e::testdataPath;

constexpr int kBeneficiaries = 100;
constexpr double kFloorSeconds = (kBeneficiaries - 1) * 0.300;
constexpr const char* kUser = "12345678901";
constexpr const char* kPassword = "corvane-fixture-1";

std::unique_ptr<Simulator>& simulator() {
  static std::unique_ptr<Simulator> sim = [] {
    const std::string npki = testdataPath("npki");
    return Simulator::start({"--server-key", npki + "/server/portal-key.pem", "--server-cert",
                             npki + "/server/portal.der", "--ca", npki + "/ca.der", "--institution",
                             npki + "/pbes2:" + kUser, "--beneficiaries",
                             std::to_string(kBeneficiaries)});
  }();
  return sim;
}

struct Timed {
  RunResult result;
  double seconds = 0;
  long requests = 0;
  long dataRequests = 0;
  std::vector<long> detailArrivals;  // ms since the reset, as the simulator logged them
};

// When each detail request reached the simulator.
std::vector<long> detailArrivals(const std::string& stats) {
  static const std::regex entry(
      "\"path\": \"/npbs/s/a/201/selectEdaFrToDt\\.do\", \"port\": \\d+, \"ms\": (\\d+)");
  std::vector<long> out;
  for (std::sregex_iterator it(stats.begin(), stats.end(), entry), end; it != end; ++it) {
    out.push_back(std::stol((*it)[1]));
  }
  return out;
}

// How late a plain 300 ms sleep wakes on this machine right now: the part of
// each pause the scheduler adds, which no code of the run can save.
double sleepOvershootMs() {
  constexpr int kSamples = 10;
  double total = 0;
  for (int i = 0; i < kSamples; ++i) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    std::this_thread::sleep_until(until);
    total +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - until).count();
  }
  return total / kSamples;
}

Timed runMode(const std::string& mode) {
  Simulator& sim = *simulator();
  sim.reset();
  const std::map<std::string, std::string> env = {
      {"CORVANE_PORTAL_URL", sim.baseUrl()},
      {"CORVANE_PORTAL_CERT", testdataPath("npki/server/portal.der")},
      {"SSL_CERT_FILE", sim.caPath()}};
  const std::vector<std::string> args = {
      "-cert-dir", testdataPath("npki/pbes2"), "-password", kPassword, "-user-no", kUser, "-mode",
      mode};
  Timed t;
  const auto started = std::chrono::steady_clock::now();
  t.result = corvane::e2e::run(binaryPath("src/corvane"), args, env);
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  t.requests = sim.counter("requests");
  t.dataRequests = sim.counter("data_requests");
  t.detailArrivals = detailArrivals(sim.stats());
  return t;
}

void BM_FullMode(benchmark::State& state) {
  if (!simulator()) {
    state.SkipWithError("the simulator did not start");
    return;
  }
  Timed login = runMode("auth-only");
  const double overshoot = sleepOvershootMs();
  Timed full;
  for (auto _ : state) {
    full = runMode("full");
    state.SetIterationTime(full.seconds);
  }
  if (full.result.status != 0 || login.result.status != 0) {
    state.SkipWithError(("a run failed: " + full.result.err.substr(0, 2000)).c_str());
    return;
  }
  // Only a run that fetched every detail made the pauses the floor counts.
  const long details = corvane::e2e::totalCount(full.result.out, "beneficiary_details");
  if (details != kBeneficiaries ||
      full.detailArrivals.size() != static_cast<std::size_t>(kBeneficiaries)) {
    state.SkipWithError(("incomplete run: " + std::to_string(details) +
                         " details in the document, " + std::to_string(full.detailArrivals.size()) +
                         " detail requests")
                            .c_str());
    return;
  }
  const double outside = full.seconds - kFloorSeconds;
  state.counters["wall_s"] = full.seconds;
  state.counters["floor_s"] = kFloorSeconds;
  state.counters["wall_over_floor"] = full.seconds / kFloorSeconds;
  state.counters["requests"] = static_cast<double>(full.requests);
  state.counters["outside_ms_per_req"] = 1000.0 * outside / static_cast<double>(full.requests);
  state.counters["login_run_s"] = login.seconds;
  // Without the fixed part a login-only run also pays.
  state.counters["data_ms_per_req"] =
      1000.0 * (outside - login.seconds) / static_cast<double>(full.dataRequests);
  // One turn of the N+1 beyond its pause: from one detail request's arrival
  // to the next, less 300 ms; then less what the scheduler alone adds.
  const auto& at = full.detailArrivals;
  if (at.size() >= 2) {
    const double turn =
        static_cast<double>(at.back() - at.front()) / static_cast<double>(at.size() - 1) - 300.0;
    state.counters["detail_turn_ms"] = turn;
    state.counters["sleep_overshoot_ms"] = overshoot;
    state.counters["detail_request_ms"] = turn - overshoot;
  }
}
BENCHMARK(BM_FullMode)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
