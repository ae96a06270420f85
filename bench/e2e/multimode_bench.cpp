// One run of several modes against the same modes run one by one, with the
// real binary against the portal simulator:
//
//   multimode_bench [--beneficiaries N] [--runs R]
//
// Side "singles" runs beneficiaries, contracts, schedule, attendance and
// limit-check as five processes, one after another; side "list" runs
// -mode beneficiaries,contracts,schedule,attendance,limit-check once. For
// each side: wall time, the CPU time of the corvane processes (user + system),
// the requests the simulator answered (login pages included), the TLS
// handshakes it completed and the logins it accepted. The two sides take
// turns, R times; the table shows the median and the smallest of each.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/sim_process.h"

namespace {

using namespace corvane::e2e;

constexpr const char* kUser = "12345678901";
constexpr const char* kPassword = "corvane-fixture-1";
const std::vector<std::string> kModes = {"beneficiaries", "contracts", "schedule", "attendance",
                                         "limit-check"};

struct Side {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  long requests = 0;
  long dataRequests = 0;
  long handshakes = 0;
  long logins = 0;
};

int parseInt(const std::vector<std::string>& args, const std::string& name, int fallback) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return std::stoi(args[i + 1]);
  }
  return fallback;
}

long statOf(const std::string& stats, const std::string& name) {
  std::smatch m;
  return std::regex_search(stats, m, std::regex("\"" + name + "\": (\\d+)")) ? std::stol(m[1]) : -1;
}

double childCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

class Bench {
 public:
  explicit Bench(const Simulator& sim) : sim_(sim) {
    // Reading the counters costs the simulator one handshake of its own.
    sim_.reset();
    statsHandshakes_ = statOf(sim_.stats(), "tls_handshakes");
  }

  // Runs one corvane process per entry of `lists` and adds up what they cost.
  bool measure(const std::vector<std::string>& lists, Side& side) {
    const double cpu_before = childCpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    for (const std::string& list : lists) {
      sim_.reset();
      RunResult r = run(binaryPath("src/corvane"),
                        {"-cert-dir", testdataPath("npki/pbes2"), "-password", kPassword,
                         "-user-no", kUser, "-mode", list},
                        {{"CORVANE_PORTAL_URL", sim_.baseUrl()},
                         {"CORVANE_PORTAL_CERT", testdataPath("npki/server/portal.der")},
                         {"SSL_CERT_FILE", sim_.caPath()}});
      if (r.status != 0) {
        std::fprintf(stderr, "-mode %s failed:\n%s\n%s\n", list.c_str(), r.out.c_str(),
                     r.err.substr(0, 4000).c_str());
        return false;
      }
      // Reading the counters is not part of the run's time.
      const auto paused = std::chrono::steady_clock::now();
      const std::string stats = sim_.stats();
      side.requests += statOf(stats, "requests");
      side.dataRequests += statOf(stats, "data_requests");
      side.handshakes += statOf(stats, "tls_handshakes") - statsHandshakes_;
      side.logins += statOf(stats, "logins_accepted");
      side.wallSeconds -=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - paused).count();
    }
    side.wallSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    side.cpuSeconds = childCpuSeconds() - cpu_before;
    return true;
  }

 private:
  const Simulator& sim_;
  long statsHandshakes_ = 0;
};

// Times as whole microseconds: ordering integers keeps the sanitizer build's
// comparison tracing (which has no hook for floating point) out of the way.
std::int64_t micros(double seconds) {
  return static_cast<std::int64_t>(seconds * 1e6 + 0.5);
}

double median(std::vector<std::int64_t> v) {
  std::ranges::sort(v);
  const std::size_t n = v.size();
  const std::int64_t twice = n % 2 == 1 ? 2 * v[n / 2] : v[n / 2 - 1] + v[n / 2];
  return static_cast<double>(twice) / 2e6;
}

double minimum(const std::vector<std::int64_t>& v) {
  return static_cast<double>(*std::ranges::min_element(v)) / 1e6;
}

void report(const char* name, const std::vector<Side>& runs) {
  std::vector<std::int64_t> wall, cpu;
  for (const Side& s : runs) {
    wall.push_back(micros(s.wallSeconds));
    cpu.push_back(micros(s.cpuSeconds));
  }
  const Side& first = runs.front();
  std::printf("%-8s %10.3f %9.3f %10.3f %9.3f %9ld %10ld %11ld %7ld\n", name, median(wall),
              minimum(wall), median(cpu), minimum(cpu), first.requests, first.dataRequests,
              first.handshakes, first.logins);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int beneficiaries = parseInt(args, "--beneficiaries", 100);
  const int runs = parseInt(args, "--runs", 5);

  const std::string npki = testdataPath("npki");
  auto sim = Simulator::start({"--server-key", npki + "/server/portal-key.pem", "--server-cert",
                               npki + "/server/portal.der", "--ca", npki + "/ca.der",
                               "--institution", npki + "/pbes2:" + kUser, "--beneficiaries",
                               std::to_string(beneficiaries)});
  if (!sim) {
    std::fprintf(stderr, "the simulator did not start\n");
    return 1;
  }

  std::string list;
  for (const std::string& m : kModes) list += (list.empty() ? "" : ",") + m;
  Bench bench(*sim);
  std::vector<Side> singles, lists;
  for (int i = 0; i < runs; ++i) {
    Side s, l;
    if (!bench.measure(kModes, s) || !bench.measure({list}, l)) return 1;
    singles.push_back(s);
    lists.push_back(l);
  }

  std::printf("%d beneficiaries, %d runs of each side\n", beneficiaries, runs);
  std::printf("singles: %zu processes, -mode %s ... -mode %s\n", kModes.size(),
              kModes.front().c_str(), kModes.back().c_str());
  std::printf("list:    1 process,   -mode %s\n\n", list.c_str());
  std::printf("%-8s %10s %9s %10s %9s %9s %10s %11s %7s\n", "side", "wall_med_s", "wall_min",
              "cpu_med_s", "cpu_min", "requests", "data_reqs", "handshakes", "logins");
  report("singles", singles);
  report("list", lists);
  return 0;
}
