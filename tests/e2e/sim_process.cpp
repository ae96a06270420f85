/*
 * Starts and supervises child processes for end-to-end tests: a portal simulator that stays up and
 * is driven through HTTPS control endpoints, and single program runs whose output is captured to
 * files. Both start through posix_spawn with an environment copied from the test's own, minus
 * proxy variables, and each owns a TempDir for its files that is removed with it. Simulator::start
 * blocks until the child prints its ready line and takes the port from it. The stats accessors
 * fetch the stats text again on every call and pick values out with regular expressions.
 * Child::finish reaps the child before its output files are read; a Child left unfinished is
 * killed by its destructor.
 */
#include "tests/e2e/sim_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tools/testing/test_paths.h"

// The process environment, which childEnv copies into every child.
extern char** environ;

namespace corvane::e2e {
namespace {

// A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The pointers point into the strings of v and end with the null that argv and envp need, so v
// must outlive the posix_spawn call that uses them.
std::vector<char*> cStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The environment of a child: ours, without proxies, with `extra` on top.
std::vector<std::string> childEnv(const std::map<std::string, std::string>& extra) {
  // A map, so a repeated name keeps its last value and the result comes out sorted by name.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string name = kv.substr(0, eq);
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Compared in lower case, so HTTP_PROXY and http_proxy are both dropped.
    if (lower == "http_proxy" || lower == "https_proxy" || lower == "all_proxy") continue;
    env[name] = kv.substr(eq + 1);
  }
  // Both spellings are set, so loopback traffic skips any proxy whichever one the child reads.
  env["NO_PROXY"] = "127.0.0.1,localhost";
  env["no_proxy"] = "127.0.0.1,localhost";
  // Applied last, so a caller can override even the proxy settings above.
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Waits for `pid` at most `seconds`; kills it past that. The exit status, or -1.
int waitFor(int pid, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (true) {
    int r = ::waitpid(pid, &status, WNOHANG);
    // A death by signal also gives -1, so -1 does not tell a signal from a timeout.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    // Polled every 10 ms, so a 20-second guard means at most about 2000 checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string binaryPath(const std::string& relative) {
  return ::corvane::testing::binaryDir() + "/" + relative;
}

std::string testdataPath(const std::string& relative) {
  return ::corvane::testing::testdataDir() + "/" + relative;
}

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, which is why it writes into tmpl's buffer.
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-e2e-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  std::filesystem::remove_all(path_, ec);
}

std::unique_ptr<Simulator> Simulator::start(const std::vector<std::string>& args) {
  // Plain new, because the private constructor is out of make_unique's reach.
  std::unique_ptr<Simulator> sim(new Simulator());
  sim->dir_ = std::make_unique<TempDir>();
  sim->caPath_ = sim->dir_->file("sim-ca.pem");

  // Port 0 lets the simulator pick a free port and report it in its ready line;
  // --exit-on-stdin-eof ties its lifetime to stdin_fd_.
  std::vector<std::string> argv = {binaryPath("tools/portal_sim/corvane-portal-sim"),
                                   "--port",
                                   "0",
                                   "--ca-out",
                                   sim->caPath_,
                                   "--exit-on-stdin-eof"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto cargv = cStrings(argv);
  std::vector<std::string> env = childEnv({});
  auto cenv = cStrings(env);

  int pipe_fds[2];
  int stdin_fds[2];
  // O_CLOEXEC keeps the parent's ends out of other children; the dup2 actions still give this
  // child its descriptors 0 and 1, because dup2 does not carry the flag over.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0 || ::pipe2(stdin_fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdin_fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, sim->dir_->file("sim.log").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc = ::posix_spawn(&sim->pid_, argv[0].c_str(), &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ::close(stdin_fds[0]);
  // Stored before rc is checked, so the destructor closes them on failure too.
  sim->stdout_fd_ = pipe_fds[0];
  sim->stdin_fd_ = stdin_fds[1];
  if (rc != 0) {
    // With pid -1 the destructor sends no signal.
    sim->pid_ = -1;
    ADD_FAILURE() << "cannot start " << argv[0];
    return nullptr;
  }

  // The ready line; a generous guard against a simulator that never comes up.
  std::string line;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Poll waits at most 200 ms, so the 30-second deadline is checked even while nothing arrives.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{sim->stdout_fd_, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(sim->stdout_fd_, buf, sizeof buf);
    // EOF or a read error ends the wait; whatever has arrived is parsed as it is.
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  std::smatch m;
  // A ready line such as "READY port=40123" gives port_ 40123.
  if (!std::regex_search(line, m, std::regex("READY port=(\\d+)"))) {
    ADD_FAILURE() << "simulator did not get ready; its log:\n" << sim->log();
    return nullptr;
  }
  sim->port_ = std::stoi(m[1]);
  return sim;
}

// SIGTERM first; waitFor sends SIGKILL if the simulator is still running after 20 s. The pipes are
// closed only after that.
Simulator::~Simulator() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    waitFor(pid_, 20);
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

std::string Simulator::baseUrl() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

std::unique_ptr<httplib::SSLClient> Simulator::client() const {
  // Each call builds a new client with a 10 s connect timeout and a 30 s read timeout.
  auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
  c->set_ca_cert_path(caPath_.c_str());
  c->enable_server_certificate_verification(true);
  c->set_connection_timeout(10);
  c->set_read_timeout(30);
  return c;
}

void Simulator::reset() const {
  auto res = client()->Post("/__sim/reset", "", "text/plain");
  // A failed ASSERT returns from this helper only; the calling test still runs on, marked failed.
  ASSERT_TRUE(res && res->status == 200) << "simulator reset failed";
}

void Simulator::setFaults(const std::string& query) const {
  auto res = client()->Post(("/__sim/faults?" + query).c_str(), "", "text/plain");
  ASSERT_TRUE(res) << "simulator unreachable";
  ASSERT_EQ(res->status, 200) << res->body;
}

std::string Simulator::stats() const {
  auto res = client()->Get("/__sim/stats");
  if (!res || res->status != 200) {
    ADD_FAILURE() << "simulator stats unreachable";
    return {};
  }
  return res->body;
}

long Simulator::counter(const std::string& name) const {
  std::smatch m;
  std::string s = stats();
  // The name is used as part of the pattern as given, with exactly one space after the colon, so
  // "logins": 2 gives 2; a missing counter gives -1.
  if (!std::regex_search(s, m, std::regex("\"" + name + "\": (\\d+)"))) {
    ADD_FAILURE() << "no counter " << name << " in " << s;
    return -1;
  }
  return std::stol(m[1]);
}

std::string Simulator::statText(const std::string& name) const {
  std::smatch m;
  std::string s = stats();
  // Captures a JSON string value with its escapes kept, so a\"b comes back with the backslash.
  if (!std::regex_search(s, m, std::regex("\"" + name + "\": \"((?:[^\"\\\\]|\\\\.)*)\""))) {
    ADD_FAILURE() << "no text " << name << " in " << s;
    return {};
  }
  return m[1];
}

std::vector<std::string> Simulator::issuedSecrets() const {
  std::string s = stats();
  std::smatch m;
  std::vector<std::string> out;
  // The list runs to the first ']', and each quoted value inside it is collected.
  if (!std::regex_search(s, m, std::regex("\"issued\": \\[([^\\]]*)\\]"))) {
    ADD_FAILURE() << "no issued list in " << s;
    return out;
  }
  std::string list = m[1];
  std::regex value("\"([^\"]+)\"");
  for (std::sregex_iterator it(list.begin(), list.end(), value), end; it != end; ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

std::string Simulator::log() const {
  return readFile(dir_->file("sim.log"));
}

std::unique_ptr<Child> Child::start(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env) {
  std::unique_ptr<Child> child(new Child());
  child->dir_ = std::make_unique<TempDir>();
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto cargv = cStrings(argv);
  std::vector<std::string> envs = childEnv(env);
  auto cenv = cStrings(envs);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to files rather than pipes, so a child that writes a lot never blocks on the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, child->dir_->file("out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, child->dir_->file("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc =
      ::posix_spawn(&child->pid_, program.c_str(), &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return nullptr;
  }
  return child;
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

RunResult Child::finish(int guard_seconds) {
  RunResult result;
  result.status = waitFor(pid_, guard_seconds);
  // Cleared after the wait, so the destructor neither kills nor reaps a pid that may have been
  // reused.
  pid_ = -1;
  // Read only after the child has been reaped, so the files are complete.
  result.out = readFile(dir_->file("out"));
  result.err = readFile(dir_->file("err"));
  return result;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, int guard_seconds) {
  auto child = Child::start(program, args, env);
  // A failed start gives a default RunResult: status -1 and empty output.
  if (!child) return {};
  return child->finish(guard_seconds);
}

}  // namespace corvane::e2e
