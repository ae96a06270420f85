// The billing mode of the real binary against the portal simulator: how
// close its wall time comes to the pauses it must make, and the peak
// resident set of the corvane process.
//
//   billing_bench [--beneficiaries N] [--runs R]
//
// The floor is the sum of the fixed pauses: 300 ms after each beneficiary
// detail but the last, 300 ms after each beneficiary of the sweep and 200 ms
// after each claim statement, as many as the simulator's institution holds.
// A run counts only when it fetched every detail and every statement.
// Everything else (login, TLS, requests, parsing, the document) is the
// overhead over the floor.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/corvane_fixture.h"

namespace {

using namespace corvane::e2e;

struct Measured {
  double wallSeconds = 0;
  double floorSeconds = 0;
  long statements = 0;
  long peakRssKb = 0;  // the largest of the corvane runs so far
};

int parseInt(const std::vector<std::string>& args, const std::string& name, int fallback) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return std::stoi(args[i + 1]);
  }
  return fallback;
}

bool runOnce(const Simulator& sim, int beneficiaries, Measured& m) {
  const std::vector<std::string> args = {"-cert-dir", testdataPath("npki/pbes2"),
                                         "-password", kPassword,
                                         "-user-no",  kUserPbes2,
                                         "-mode",     "billing",
                                         "-timeout",  "7200"};
  const std::map<std::string, std::string> env = {
      {"CORVANE_PORTAL_URL", sim.baseUrl()},
      {"CORVANE_PORTAL_CERT", testdataPath("npki/server/portal.der")},
      {"SSL_CERT_FILE", sim.caPath()}};
  const auto started = std::chrono::steady_clock::now();
  RunResult res = run(binaryPath("src/corvane"), args, env, 7200);
  m.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (res.status != 0) {
    std::fprintf(stderr, "corvane failed (%d):\n%s\n", res.status, res.out.c_str());
    return false;
  }
  // The pauses are owed only for what the institution holds; a run that
  // missed a detail or a statement paused less and its time counts for nothing.
  m.statements = sim.counter("claim_statements");
  const long details = totalCount(res.out, "beneficiary_details");
  const long claim_details = totalCount(res.out, "claim_details");
  if (m.statements < 0 || details != beneficiaries || claim_details != m.statements) {
    std::fprintf(stderr,
                 "incomplete run: %ld of %d details, %ld of %ld statements; document:\n%.2000s\n",
                 details, beneficiaries, claim_details, m.statements, res.out.c_str());
    return false;
  }
  m.floorSeconds = 0.3 * static_cast<double>(beneficiaries - 1) +
                   0.3 * static_cast<double>(beneficiaries) +
                   0.2 * static_cast<double>(m.statements);
  // Only the corvane runs have been waited for; the simulator still runs.
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  m.peakRssKb = usage.ru_maxrss;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int beneficiaries = parseInt(args, "--beneficiaries", 100);
  const int runs = parseInt(args, "--runs", 1);

  const std::string npki = testdataPath("npki");
  auto sim = Simulator::start({"--server-key", npki + "/server/portal-key.pem", "--server-cert",
                               npki + "/server/portal.der", "--ca", npki + "/ca.der",
                               "--institution", npki + "/pbes2:" + kUserPbes2, "--beneficiaries",
                               std::to_string(beneficiaries)});
  if (!sim) return 1;

  std::printf("billing, %d beneficiaries\n", beneficiaries);
  for (int i = 0; i < runs; ++i) {
    sim->reset();
    Measured m;
    if (!runOnce(*sim, beneficiaries, m)) return 1;
    std::printf(
        "run %d: wall %.2f s, pause floor %.2f s (%ld statements), ratio %.4f, "
        "peak RSS %.1f MB\n",
        i + 1, m.wallSeconds, m.floorSeconds, m.statements, m.wallSeconds / m.floorSeconds,
        static_cast<double>(m.peakRssKb) / 1024.0);
    std::fflush(stdout);
  }
  return 0;
}
