#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/ossl.h"
#include "tools/testing/tls_certs.h"

// A real HTTPS server on 127.0.0.1 signed by a throw-away CA, and the pieces
// every test of the portal session shares: the client trusts that CA through
// SSL_CERT_FILE, loopback bypasses any proxy, and the progress log is captured.
namespace corvane::npbs::test {

// One set of TLS material per CA name for the whole program: RSA key
// generation is the slow part.
inline const testing::TlsMaterial& tlsMaterial(const std::string& ca = "corvane test CA") {
  static std::map<std::string, testing::TlsMaterial> cache;
  auto it = cache.find(ca);
  if (it == cache.end()) {
    auto made = testing::makeTlsMaterial(ca);
    if (!made) {
      ADD_FAILURE() << made.error().text();
      std::abort();
    }
    it = cache.emplace(ca, std::move(*made)).first;
  }
  return it->second;
}

inline std::string caPath() {
  return (std::filesystem::temp_directory_path() /
          ("corvane-session-ca-" + std::to_string(::getpid()) + ".pem"))
      .string();
}

// The CA of tlsMaterial() as a file, written once and removed at exit.
inline const std::string& trustedCaFile() {
  static const std::string path = [] {
    auto written = testing::writePrivateFile(caPath(), tlsMaterial().caCertPem);
    if (!written) ADD_FAILURE() << written.error().text();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove(caPath(), ec);
    });
    return caPath();
  }();
  return path;
}

class TlsServer {
 public:
  explicit TlsServer(const testing::TlsMaterial& tls = tlsMaterial()) {
    ossl::BioPtr cert_bio(
        BIO_new_mem_buf(tls.serverCertPem.data(), static_cast<int>(tls.serverCertPem.size())));
    ossl::BioPtr key_bio(
        BIO_new_mem_buf(tls.serverKeyPem.data(), static_cast<int>(tls.serverKeyPem.size())));
    cert_.reset(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    key_.reset(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    server_ = std::make_unique<httplib::SSLServer>(cert_.get(), key_.get());
  }
  ~TlsServer() { stop(); }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  httplib::Server& routes() { return *server_; }

  // Binds an ephemeral port and serves in the background. Returns once the
  // accept loop runs: stop() before that point would be lost.
  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  [[nodiscard]] std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int port() const { return port_; }

 private:
  ossl::X509Ptr cert_;
  ossl::EvpPkeyPtr key_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// A loopback port nothing listens on: it was free a moment ago.
inline int unusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// A loopback listener that takes each connection and resets it at once,
// before a byte of TLS: the client's request meets a reset connection.
class ResettingListener {
 public:
  ResettingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;  // shut down
        const linger hard{1, 0};
        ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(conn);
      }
    });
  }
  ~ResettingListener() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  ResettingListener(const ResettingListener&) = delete;
  ResettingListener& operator=(const ResettingListener&) = delete;

  [[nodiscard]] std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Answers with headers, then ends the connection before the promised body.
inline void cutAnswer(const httplib::Request&, httplib::Response& res) {
  res.set_content_provider(1024, "text/xml",
                           [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

// Holds a handler until the test lets it go, so that an answer can be made
// to arrive after the client's deadline without measuring time.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Base fixture: trust, proxy bypass, captured log, and a list of secrets that
// must never show up in that log.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("SSL_CERT_FILE", trustedCaFile().c_str(), 1);
    ::unsetenv("LTC_DEBUG_BODY");
    log::setSink(&log_);
  }
  void TearDown() override {
    log::setSink(nullptr);
    const std::string captured = log_.str();
    for (const auto& secret : secrets_) {
      EXPECT_EQ(captured.find(secret), std::string::npos) << "a secret reached the log";
    }
    ::unsetenv("CORVANE_PORTAL_URL");
    ::unsetenv("LTC_DEBUG_BODY");
  }

  void keepSecret(std::string s) { secrets_.push_back(std::move(s)); }
  [[nodiscard]] std::string logText() const { return log_.str(); }

 private:
  std::ostringstream log_;
  std::vector<std::string> secrets_;
};

}  // namespace corvane::npbs::test
