#pragma once

#include <httplib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// Child processes for the end-to-end tests: the portal simulator, kept for a
// whole suite, and single runs of a program with captured output.
namespace corvane::e2e {

// A built program: the build directory + "/" + relative.
[[nodiscard]] std::string binaryPath(const std::string& relative);
[[nodiscard]] std::string testdataPath(const std::string& relative);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

class Simulator {
 public:
  // Starts the simulator on a free loopback port with `args` added, and waits
  // for its ready line. Fails the calling test (and returns nullptr) when it
  // does not come up.
  [[nodiscard]] static std::unique_ptr<Simulator> start(const std::vector<std::string>& args);
  ~Simulator();

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string baseUrl() const;
  [[nodiscard]] const std::string& caPath() const { return caPath_; }
  // A client of the simulator that trusts its CA.
  [[nodiscard]] std::unique_ptr<httplib::SSLClient> client() const;

  // Faults back to the start-up flags, counters to zero.
  void reset() const;
  // Replaces the faults: "rate-limit=code&only=/npbs/...".
  void setFaults(const std::string& query) const;
  [[nodiscard]] std::string stats() const;
  // Every JSESSIONID, ccsession and WMONID value handed out since the last reset.
  [[nodiscard]] std::vector<std::string> issuedSecrets() const;
  [[nodiscard]] long counter(const std::string& name) const;
  [[nodiscard]] std::string statText(const std::string& name) const;
  // The simulator's own log so far.
  [[nodiscard]] std::string log() const;

 private:
  Simulator() = default;
  int pid_ = -1;
  int stdout_fd_ = -1;
  int stdin_fd_ = -1;  // closing it (also by dying) stops the simulator
  int port_ = 0;
  std::unique_ptr<TempDir> dir_;
  std::string caPath_;
};

// A program started with `args`, the current environment without proxies
// plus `env`, standard input from /dev/null and its output captured, that the
// test may look at while it runs.
class Child {
 public:
  // Fails the calling test (and returns nullptr) when it cannot be started.
  [[nodiscard]] static std::unique_ptr<Child> start(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const std::map<std::string, std::string>& env);
  // Kills a child that was not waited for.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] int pid() const { return pid_; }
  // Waits for the end; one that outlives `guard_seconds` is killed (and
  // reported with status -1).
  [[nodiscard]] RunResult finish(int guard_seconds = 120);

 private:
  Child() = default;
  int pid_ = -1;
  std::unique_ptr<TempDir> dir_;
};

// Runs `program` to its end as Child does, and returns what it wrote.
[[nodiscard]] RunResult run(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env, int guard_seconds = 120);

}  // namespace corvane::e2e
