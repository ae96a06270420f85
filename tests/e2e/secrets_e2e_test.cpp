// What a running corvane keeps of the institution's secrets, looked at from
// outside while it waits on the portal after its login: its memory through
// /proc/PID/mem, its command line, its core limit and whether it can be
// dumped. Reading another process's memory takes root; the tests skip
// without it.
#include <fcntl.h>
#include <fmt/ranges.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/ossl.h"
#include "npki/key_file.h"
#include "tests/e2e/corvane_fixture.h"

namespace corvane::e2e {
namespace {

constexpr int kNobody = 65534;
// How long the simulator holds the roster's answer: long enough for a scan of
// a sanitizer build's memory, every 16-byte window of the secrets, on a
// machine busy with other builds; the run goes on once the answer comes.
constexpr int kHoldMs = 12000;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string utf16le(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) out += std::string{c, '\0'};
  return out;
}

// The private exponent of the key in `cert_dir`, big-endian as DER holds it.
std::string privateExponent(const std::string& cert_dir) {
  const std::string file = readAll(cert_dir + "/signPri.key");
  auto key = npki::decryptKeyFile(
      der::ByteView(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), kPassword);
  if (!key) {
    ADD_FAILURE() << key.error().text();
    return {};
  }
  BIGNUM* d = nullptr;
  if (EVP_PKEY_get_bn_param(key->key.get(), OSSL_PKEY_PARAM_RSA_D, &d) != 1) {
    ADD_FAILURE() << "no private exponent";
    return {};
  }
  std::string out(static_cast<std::size_t>(BN_num_bytes(d)), '\0');
  BN_bn2bin(d, reinterpret_cast<unsigned char*>(out.data()));
  BN_clear_free(d);
  return out;
}

struct Needle {
  std::string what;
  std::string bytes;
};

// Where a needle was found: how often, and in which mappings.
struct Hits {
  long count = 0;
  std::map<std::string, int> places;  // mapping name (or "anonymous"): hits
};

// Every `width`-byte window of `bytes`: any copy of `width` bytes or more of
// it holds one, wherever it was cut.
void addWindows(std::vector<Needle>& needles, const std::string& what, const std::string& bytes,
                std::size_t width = 16) {
  for (std::size_t at = 0; at + width <= bytes.size(); ++at) {
    needles.push_back({fmt::format("{} [{}, {})", what, at, at + width), bytes.substr(at, width)});
  }
}

// The needles by their first 8 bytes, for one pass over the memory however
// many there are: a bitmap of those prefixes rules out nearly every position
// with one load.
class NeedleIndex {
 public:
  explicit NeedleIndex(const std::vector<Needle>& needles) : needles_(needles), bits_(kBits / 64) {
    for (std::size_t i = 0; i < needles.size(); ++i) {
      EXPECT_GE(needles[i].bytes.size(), 8u) << needles[i].what;
      const std::uint64_t prefix = load(needles[i].bytes.data());
      bits_[slot(prefix) / 64] |= std::uint64_t{1} << (slot(prefix) % 64);
      byPrefix_[prefix].push_back(i);
    }
  }

  // Counts each needle's occurrences in `bytes` into `hits`. Optimised even
  // in a debug build: it looks at every byte of the process.
  [[gnu::optimize("O2")]] void search(std::string_view bytes, const std::string& place,
                                      std::vector<Hits>& hits) const {
    // Written out here: helpers compiled without optimisation are not inlined.
    const char* data = bytes.data();
    for (std::size_t at = 0; at + 8 <= bytes.size(); ++at) {
      std::uint64_t prefix = 0;
      __builtin_memcpy(&prefix, data + at, sizeof prefix);
      const std::size_t s = static_cast<std::size_t>((prefix * kMix) >> kShift);
      if ((bits_[s / 64] & (std::uint64_t{1} << (s % 64))) == 0) continue;
      auto found = byPrefix_.find(prefix);
      if (found == byPrefix_.end()) continue;
      for (const std::size_t n : found->second) {
        if (bytes.substr(at).starts_with(needles_[n].bytes)) {
          ++hits[n].count;
          ++hits[n].places[place];
        }
      }
    }
  }

 private:
  static constexpr std::size_t kBits = std::size_t{1} << 22;
  static std::uint64_t load(const char* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
  static constexpr int kShift = 64 - 22;  // one of kBits
  static std::size_t slot(std::uint64_t prefix) {
    return static_cast<std::size_t>((prefix * kMix) >> kShift);
  }
  const std::vector<Needle>& needles_;
  std::vector<std::uint64_t> bits_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> byPrefix_;
};

// Every resident page of every readable mapping of `pid` (pages never
// touched read as zeros and are skipped), searched for the needles. Mappings
// above 4 GiB are the sanitizer's shadow, reserved by the terabyte; no
// program data lives there. Counts, not bytes, come back: a test's output
// never shows a secret.
std::vector<Hits> scanMemory(int pid, const std::vector<Needle>& needles) {
  std::vector<Hits> hits(needles.size());
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  const int pagemap =
      ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (!maps || mem < 0 || pagemap < 0) {
    ADD_FAILURE() << "cannot open the memory of process " << pid;
    if (mem >= 0) ::close(mem);
    if (pagemap >= 0) ::close(pagemap);
    return hits;
  }
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const NeedleIndex index(needles);

  std::string line;
  std::size_t scanned = 0;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, dev, inode, name;
    fields >> range >> perms >> offset >> dev >> inode;
    std::getline(fields >> std::ws, name);
    if (perms.empty() || perms[0] != 'r' || name == "[vvar]" || name == "[vsyscall]" ||
        name == "[vvar_vclock]") {
      continue;
    }
    const std::uintptr_t begin = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    if (end - begin > (std::uintptr_t{4} << 30)) continue;

    const std::size_t pages = (end - begin) / page;
    std::vector<std::uint64_t> present(pages);
    if (::pread(pagemap, present.data(), pages * 8, static_cast<off_t>(begin / page * 8)) !=
        static_cast<ssize_t>(pages * 8)) {
      continue;
    }
    // Runs of resident (or swapped) pages, read and searched whole.
    for (std::size_t i = 0; i < pages;) {
      constexpr std::uint64_t kResident = std::uint64_t{3} << 62;
      if ((present[i] & kResident) == 0) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < pages && (present[j] & kResident) != 0) ++j;
      std::string bytes((j - i) * page, '\0');
      const ssize_t got =
          ::pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(begin + i * page));
      if (got > 0) {
        bytes.resize(static_cast<std::size_t>(got));
        scanned += bytes.size();
        index.search(bytes, name.empty() ? "anonymous" : name, hits);
      }
      i = j;
    }
  }
  ::close(mem);
  ::close(pagemap);
  EXPECT_GT(scanned, std::size_t{1} << 20) << "too little memory read to be the process";
  return hits;
}

std::string describe(const std::vector<Needle>& needles, const std::vector<Hits>& hits) {
  std::string out;
  for (std::size_t i = 0; i < needles.size(); ++i) {
    if (hits[i].count == 0) continue;
    out += fmt::format("{}: {} hit(s), {}\n", needles[i].what, hits[i].count, hits[i].places);
  }
  return out;
}

class SecretsE2eTest : public CorvaneE2eTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "reading another process's memory takes root";
    CorvaneE2eTest::SetUp();
    sim_->setFaults(fmt::format("delay-ms={}&only={}", kHoldMs, kRoster));
  }

  // A file `content` (a password) that user `owner` alone may read.
  std::string passwordFile(const std::string& content, uid_t owner = 0) {
    const std::string path = dir_.file("password-" + std::to_string(++files_));
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), 0600);
    ::chmod(dir_.path().c_str(), 0711);
    if (::chown(path.c_str(), owner, owner) != 0) ADD_FAILURE() << "chown " << path;
    return path;
  }

  // Starts corvane in mode beneficiaries; `wrapper` goes before it
  // (setpriv, say), which hands its process on to corvane.
  std::unique_ptr<Child> start(const std::string& cert_dir, const std::string& user_no,
                               const std::vector<std::string>& password_args,
                               const std::vector<std::string>& wrapper = {},
                               const std::string& ca = sim_->caPath()) {
    std::vector<std::string> args = wrapper;
    const std::string program = wrapper.empty() ? binaryPath("src/corvane") : wrapper.front();
    if (!wrapper.empty()) {
      args.erase(args.begin());
      args.push_back(binaryPath("src/corvane"));
    }
    args.insert(args.end(), {"-cert-dir", cert_dir, "-user-no", user_no, "-mode", "beneficiaries"});
    args.insert(args.end(), password_args.begin(), password_args.end());
    return Child::start(program, args,
                        {{"CORVANE_PORTAL_URL", sim_->baseUrl()},
                         {"CORVANE_PORTAL_CERT", testdataPath("npki/server/portal.der")},
                         {"SSL_CERT_FILE", ca}});
  }

  // Until the roster request has reached the simulator, which holds its
  // answer back: the login is over and the run waits. False, with what the
  // run wrote, when it ended first.
  static bool stillWaiting(const Child& child) {
    const std::string stat = readAll(fmt::format("/proc/{}/stat", child.pid()));
    return !stat.empty() && stat.find(") Z ") == std::string::npos &&
           sim_->counter("data_requests") == 1;
  }

  bool awaitTheHeldAnswer(Child& child) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sim_->counter("data_requests") < 1) {
      const std::string stat = readAll(fmt::format("/proc/{}/stat", child.pid()));
      const bool ended = stat.empty() || stat.find(") Z ") != std::string::npos;
      if (ended || std::chrono::steady_clock::now() >= until) {
        const RunResult res = child.finish(1);
        ADD_FAILURE() << "the run did not reach the roster: " << res.out << res.err;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  static void expectBeneficiaries(const RunResult& res) {
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ(totalCount(res.out, "beneficiaries"), kBeneficiaries) << res.out;
    for (const std::string& s : sim_->issuedSecrets()) {
      EXPECT_EQ(res.out.find(s), std::string::npos) << "a secret reached stdout";
      EXPECT_EQ(res.err.find(s), std::string::npos) << "a secret reached stderr";
    }
    EXPECT_EQ(res.err.find(kPassword), std::string::npos);
  }

  TempDir dir_;
  int files_ = 0;
};

TEST_F(SecretsE2eTest, MemoryHoldsNeitherPasswordNorKeyAfterTheLogin) {
  struct Case {
    const char* what;
    const char* institution;
    const char* user_no;
    std::string file;  // the password file's bytes, or the flag that gives the password
  };
  // More than one window long: a copy of a register's 16 bytes, or a cut
  // one, is found as well as a whole one.
  static_assert(std::string_view(kPassword).size() > 16);
  const Case cases[] = {
      {"UTF-8 password file, PBES2 key", "npki/pbes2", kUserPbes2, std::string(kPassword) + "\n"},
      {"UTF-16LE password file, legacy key", "npki/legacy", kUserLegacy,
       "\xFF\xFE" + utf16le(std::string(kPassword) + "\r\n")},
      {"-password, PBES2 key", "npki/pbes2", kUserPbes2, "-password"},
      {"--password=, legacy key", "npki/legacy", kUserLegacy, "--password="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_->reset();
    sim_->setFaults(fmt::format("delay-ms={}&only={}", kHoldMs, kRoster));
    const std::string cert_dir = testdataPath(c.institution);
    std::vector<Needle> needles;
    addWindows(needles, "password (UTF-8)", kPassword);
    addWindows(needles, "password (UTF-16LE)", utf16le(kPassword));
    const std::string d = privateExponent(cert_dir);
    ASSERT_GE(d.size(), 64u);
    addWindows(needles, "private exponent", d);

    std::vector<std::string> password;
    if (c.file == "-password") {
      password = {"-password", kPassword};
    } else if (c.file == "--password=") {
      password = {std::string("--password=") + kPassword};
    } else {
      password = {"-password-file", passwordFile(c.file)};
    }
    auto child = start(cert_dir, c.user_no, password);
    ASSERT_NE(child, nullptr);
    if (!awaitTheHeldAnswer(*child)) continue;
    const std::string cmdline = readAll(fmt::format("/proc/{}/cmdline", child->pid()));
    const std::vector<Hits> hits = scanMemory(child->pid(), needles);
    EXPECT_TRUE(stillWaiting(*child)) << "the run went on during the scan: hold the answer longer";
    const RunResult res = child->finish();

    EXPECT_EQ(describe(needles, hits), "");
    EXPECT_EQ(cmdline.find(kPassword), std::string::npos) << "the command line shows the password";
    EXPECT_NE(cmdline.find("-user-no"), std::string::npos) << "not corvane's command line";
    expectBeneficiaries(res);
  }
}

// Started with an unlimited core size by a user without privileges, the run
// lowers the limit to 0 and is not dumpable: its /proc files belong to root,
// so that no other process of that user can read its memory.
TEST_F(SecretsE2eTest, ProcessCannotBeDumped) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &saved), 0);
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_CORE, &unlimited) != 0) {
    GTEST_SKIP() << "cannot raise the core limit to unlimited here";
  }
  const std::string nobody = std::to_string(kNobody);
  // The simulator's CA where that user may read it.
  const std::string ca = passwordFile(readAll(sim_->caPath()), kNobody);
  auto child = start(
      testdataPath("npki/pbes2"), kUserPbes2,
      {"-password-file", passwordFile(std::string(kPassword) + "\n", kNobody)},
      {"/usr/bin/setpriv", "--reuid=" + nobody, "--regid=" + nobody, "--clear-groups", "--"}, ca);
  ::setrlimit(RLIMIT_CORE, &saved);
  ASSERT_NE(child, nullptr);
  if (!awaitTheHeldAnswer(*child)) return;

  const std::string proc = fmt::format("/proc/{}", child->pid());
  const std::string limits = readAll(proc + "/limits");
  struct stat status {};
  ASSERT_EQ(::stat((proc + "/status").c_str(), &status), 0);
  // The user it runs as, read from the file whose owner is in question.
  const std::string status_text = readAll(proc + "/status");
  const RunResult res = child->finish();

  EXPECT_NE(status_text.find(fmt::format("\nUid:\t{}\t{}", kNobody, kNobody)), std::string::npos)
      << status_text;
  EXPECT_EQ(status.st_uid, 0u) << "the process is dumpable";
  EXPECT_TRUE(std::regex_search(limits, std::regex("Max core file size +0 +0 +bytes"))) << limits;
  expectBeneficiaries(res);
}

}  // namespace
}  // namespace corvane::e2e
