#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/portal_sim/endpoints.h"
#include "tools/portal_sim/faults.h"
#include "tools/portal_sim/login_check.h"
#include "tools/portal_sim/replay.h"

// The portal's behaviour on top of an HTTP server: login, the session pages,
// the data endpoints of the table, and the /__sim/ control endpoints.
namespace corvane::portal_sim {

// Completed TLS handshakes; the server's SSL info callback counts them.
std::atomic<long>& tlsHandshakes();

class Portal {
 public:
  Portal(LoginVerifier verifier, SyntheticInstitution institution, Faults startup_faults);

  void install(httplib::Server& server);
  // Data requests are answered from a capture instead of the institution;
  // the login and the session are checked as ever.
  void serveReplay(Replay* replay) { replay_ = replay; }
  // Ends every deliberate pause so the server can shut down.
  void stop();

 private:
  struct Session {
    std::string userNo, jsessionid, ccsession, wmonid;
  };
  struct LoggedRequest {
    std::string method, path;
    int port = 0;
    long long ms = 0;  // since the last reset
  };
  struct Stats {
    long requests = 0, logins = 0, loginsAccepted = 0, dataRequests = 0, refusals = 0,
         gzipAnswers = 0, handshakesAtReset = 0;
    std::set<int> ports;
    std::string lastLoginError, lastRefusal;
    Session lastSession;
    std::vector<std::string> issued;  // every cookie value handed out
    std::vector<LoggedRequest> log;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  };

  void login(const httplib::Request& req, httplib::Response& res);
  void page(const httplib::Request& req, httplib::Response& res, bool manage_page);
  void data(const Endpoint& ep, const httplib::Request& req, httplib::Response& res);
  [[nodiscard]] Result<Session> sessionOf(const httplib::Request& req);
  [[nodiscard]] Result<RequestDocument> checkDataRequest(const Endpoint& ep,
                                                         const httplib::Request& req,
                                                         const Session& session) const;
  void refuse(std::string why);
  Session openSession(const std::string& user_no);
  void reply(const httplib::Request& req, httplib::Response& res, int status, std::string body,
             const char* type, bool gzip);
  void pause(int ms);
  [[nodiscard]] Faults faults();
  [[nodiscard]] std::string statsJson();

  LoginVerifier verifier_;
  SyntheticInstitution institution_;
  Faults startupFaults_;
  Replay* replay_ = nullptr;

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  Faults faults_;
  long matchingRequests_ = 0;   // data requests the faults applied to since they were set
  long loginsSinceFaults_ = 0;  // logins since the faults were set
  std::map<std::string, Session> sessions_;
  std::set<std::string> endedSessions_;  // JSESSIONIDs an end-session fault closed
  Stats stats_;
};

}  // namespace corvane::portal_sim
