// corvane-portal-sim: a stand-in for the long-term-care provider portal on
// loopback, for the end-to-end tests, the demo and the benchmarks.
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/portal_sim/portal.h"
#include "tools/testing/tls_certs.h"

namespace {

using namespace corvane;
using namespace corvane::portal_sim;

// Printed on --help, which exits with 0, and after an argument error, which exits with 2.
constexpr const char* kUsage = R"(usage: corvane-portal-sim [options]

  --port N                 loopback port, 0 picks a free one (default 0)
  --ca-out PATH            write the CA certificate (PEM) that clients must trust
  --server-key PEM         the portal server's RSA key: it opens VID messages and is
                           the key of the TLS certificate, as on the portal, so a
                           client may seal its VID for the certificate it is shown
  --server-cert DER        a further certificate of that key that the VID message may
                           name (one configured in the client)
  --institution DIR:USERNO register an institution from DIR/signCert.der and
                           DIR/randomnum.hex (repeatable)
  --ca DER                 CA that signer certificates must chain to
  --beneficiaries N        size of the synthetic institution (default 10)
  --exit-on-stdin-eof      stop when standard input closes (so a test's
                           simulator never outlives the test process)
  --replay DIR             serve the data answers of a corvane capture (-capture DIR):
                           each --institution certificate logs in with the capture's
                           institution code, whatever code it names

Faults (also settable at run time: POST /__sim/faults?name=value&...):
  --rate-limit off|notice|code   --business-error   --http-500   --redirect   --end-session
  --drop   --maintenance   --gzip   --xml-style plain|single-quotes|prolog
  --delay-ms N   --drop-column COLUMN[,COLUMN...] (gone from every answer's column list and rows)
  --only PATH   --from K   --times N   --login ok|portal-page|elsewhere|alert|no-location
  --login-fault off|http-500|drop|maintenance (the first login only)   --login-delay-ms N
  --session-check body|location|manage|none|quoted

Prints "READY port=N" on standard output once it listens.
)";

// The parsed command line. faults starts at its defaults and collects every option that parseArgs
// does not handle itself.
struct Options {
  int port = 0;
  std::string caOut, serverKey, serverCert, ca;
  std::vector<std::string> institutions;
  std::string replay;
  int beneficiaries = 10;
  bool exitOnStdinEof = false;
  Faults faults;
};

// Rejects signs, trailing text and overflow: "80" passes, while "-1" and "80x" fail.
bool toInt(std::string_view s, int& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size() && out >= 0;
}

Result<Options> parseArgs(int argc, char** argv) {
  // Flags that may stand alone. A bare one is passed on with an empty value, which toBool reads as
  // on; any other name without '=' takes the next argument as its value.
  const std::set<std::string_view> switches = {
      "business-error", "http-500",    "redirect", "end-session",
      "drop",           "maintenance", "gzip",     "exit-on-stdin-eof"};
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (!arg.starts_with("--")) return failf("unexpected argument '{}'", arg);
    arg.remove_prefix(2);
    // Accepts both --name=value and --name value. The name ends at the first '=', so --only=/a=b
    // gets the value /a=b.
    std::string name(arg.substr(0, arg.find('=')));
    std::string value;
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      value = std::string(arg.substr(eq + 1));
    } else if (!switches.contains(name)) {
      if (i + 1 >= argc) return failf("--{} needs a value", name);
      value = argv[++i];
    }
    if (name == "port") {
      if (!toInt(value, o.port) || o.port > 65535) return fail("--port needs a port number");
    } else if (name == "ca-out") {
      o.caOut = value;
    } else if (name == "server-key") {
      o.serverKey = value;
    } else if (name == "server-cert") {
      o.serverCert = value;
    } else if (name == "ca") {
      o.ca = value;
    } else if (name == "replay") {
      o.replay = value;
    } else if (name == "institution") {
      o.institutions.push_back(value);
    } else if (name == "exit-on-stdin-eof") {
      // Any value given with '=' is ignored here, even off.
      o.exitOnStdinEof = true;
    } else if (name == "beneficiaries") {
      if (!toInt(value, o.beneficiaries)) return fail("--beneficiaries needs a count");
    } else if (auto ok = setFault(o.faults, name, value); !ok) {
      // Every remaining name is tried as a fault, so an unknown option is reported through
      // setFault's unknown-fault error.
      return std::unexpected(ok.error());
    }
  }
  return o;
}

// Set in run before the server is built; countHandshake dereferences it without a check.
std::atomic<long>* g_handshakes = nullptr;

// Installed as the TLS info callback; adds one for each completed handshake.
void countHandshake(const SSL*, int where, int) {
  if (where & SSL_CB_HANDSHAKE_DONE) ++*g_handshakes;
}

// The SSLServer constructor calls this on its new context, and a false result leaves the server
// invalid, which run checks. SSL_CTX_check_private_key confirms that the key matches the
// certificate.
bool setUpTls(SSL_CTX& ctx, const testing::TlsMaterial& tls) {
  ossl::BioPtr cert_bio(
      BIO_new_mem_buf(tls.serverCertPem.data(), static_cast<int>(tls.serverCertPem.size())));
  ossl::BioPtr key_bio(
      BIO_new_mem_buf(tls.serverKeyPem.data(), static_cast<int>(tls.serverKeyPem.size())));
  ossl::X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  ossl::EvpPkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key) return false;
  SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
  SSL_CTX_set_info_callback(&ctx, countHandshake);
  return SSL_CTX_use_certificate(&ctx, cert.get()) == 1 &&
         SSL_CTX_use_PrivateKey(&ctx, key.get()) == 1 && SSL_CTX_check_private_key(&ctx) == 1;
}

int run(int argc, char** argv) {
  // Exit codes: 2 for bad usage (arguments or the --institution form), 1 for failures loading or
  // starting.
  auto opts = parseArgs(argc, argv);
  if (!opts) {
    std::fprintf(stderr, "corvane-portal-sim: %s\n%s", opts.error().text().c_str(), kUsage);
    return 2;
  }
  auto verifier = LoginVerifier::create(opts->serverKey, opts->serverCert, opts->ca);
  if (!verifier) {
    std::fprintf(stderr, "corvane-portal-sim: %s\n", verifier.error().text().c_str());
    return 1;
  }
  std::optional<Replay> replay;
  if (!opts->replay.empty()) {
    auto loaded = Replay::load(opts->replay);
    if (!loaded) {
      std::fprintf(stderr, "corvane-portal-sim: --replay %s: %s\n", opts->replay.c_str(),
                   loaded.error().text().c_str());
      return 1;
    }
    replay.emplace(std::move(*loaded));
  }
  for (const auto& entry : opts->institutions) {
    // Split at the last colon, so DIR may itself contain colons; an empty DIR or USERNO is
    // refused.
    auto colon = entry.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == entry.size()) {
      std::fprintf(stderr, "corvane-portal-sim: --institution wants DIR:USERNO, got %s\n",
                   entry.c_str());
      return 2;
    }
    auto inst = loadInstitution(entry.substr(0, colon),
                                replay ? replay->institutionCode() : entry.substr(colon + 1));
    if (!inst) {
      std::fprintf(stderr, "corvane-portal-sim: %s\n", inst.error().text().c_str());
      return 1;
    }
    verifier->add(std::move(*inst));
  }

  // The portal's TLS certificate is its VID certificate: a client without a
  // configured one takes it from the handshake. The throw-away CA signs it
  // for loopback; the key is the VID key when there is one.
  auto tls = testing::makeTlsMaterial("corvane portal simulator CA", verifier->serverKey());
  if (!tls) {
    std::fprintf(stderr, "corvane-portal-sim: %s\n", tls.error().text().c_str());
    return 1;
  }
  // The TLS leaf certificate is accepted as a VID certificate id only when a server key exists to
  // open such messages.
  if (verifier->serverKey() != nullptr) {
    ossl::BioPtr bio(
        BIO_new_mem_buf(tls->serverCertPem.data(), static_cast<int>(tls->serverCertPem.size())));
    X509* leaf = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (leaf == nullptr) {
      std::fprintf(stderr, "corvane-portal-sim: TLS set-up failed\n");
      return 1;
    }
    verifier->acceptCertificate(std::shared_ptr<X509>(leaf, X509_free));
  }
  if (!opts->caOut.empty()) {
    if (auto ok = testing::writePrivateFile(opts->caOut, tls->caCertPem); !ok) {
      std::fprintf(stderr, "corvane-portal-sim: %s\n", ok.error().text().c_str());
      return 1;
    }
  }

  // Signals are taken by one thread so that the handlers' threads never see them.
  sigset_t stop_signals;
  // The signals are blocked before any other thread starts. Threads created later inherit the
  // mask, so only sigwait below receives SIGTERM and SIGINT.
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Must be set before the server exists, since its info callback dereferences the pointer.
  g_handshakes = &tlsHandshakes();
  httplib::SSLServer server([&](SSL_CTX& ctx) { return setUpTls(ctx, *tls); });
  if (!server.is_valid()) {
    std::fprintf(stderr, "corvane-portal-sim: TLS set-up failed\n");
    return 1;
  }
  // A browser keeps its connection; so does the portal, for as long as a run lasts.
  server.set_keep_alive_max_count(100000);
  server.set_keep_alive_timeout(30);
  // Headers and body go out in separate writes; without this, Nagle and the
  // client's delayed ACK add ~40 ms to every answer.
  server.set_tcp_nodelay(true);
  // The library's own options add SO_REUSEPORT, with which a second simulator
  // on a busy port starts too and the kernel splits the connections between
  // the two. SO_REUSEADDR alone still lets a restart take the port from
  // connections that are closing.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  // The faults from the command line are the starting set.
  Portal portal(std::move(*verifier), SyntheticInstitution{opts->beneficiaries}, opts->faults);
  if (replay) portal.serveReplay(&*replay);
  portal.install(server);

  // bind_to_any_port returns the chosen port or -1. A fixed port's failure is mapped to -1, so one
  // check covers both cases.
  int port = opts->port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "corvane-portal-sim: cannot listen on 127.0.0.1\n");
    return 1;
  }

  // Holds server and portal by reference. After stopping both, fflush pushes out buffered output
  // and _exit ends the process without running destructors or atexit handlers.
  std::thread([&server, &portal, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    portal.stop();
    server.stop();
    // Idle keep-alive connections would hold the shutdown for their timeout;
    // nothing is lost by not waiting for them.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::fflush(nullptr);
    _exit(0);
  }).detach();

  if (opts->exitOnStdinEof) {
    // read returns 0 at end of input or -1 on error. Either ends the loop and raises SIGTERM,
    // which the sigwait thread handles as an ordinary stop.
    std::thread([] {
      char buf[256];
      while (::read(0, buf, sizeof buf) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();
  }

  // Standard output to a pipe is fully buffered, so the flush makes READY visible at once to a
  // waiting parent. By this point the socket is already bound.
  std::printf("READY port=%d\n", port);
  std::fflush(stdout);
  std::fprintf(stderr, "corvane-portal-sim: listening on https://127.0.0.1:%d\n", port);
  // Blocks, serving requests, until the signal thread calls server.stop().
  server.listen_after_bind();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run(argc, argv);
}
