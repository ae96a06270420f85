#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"

// The run's HTTP client: one libcurl easy handle for the whole run, so the
// connection (and its TLS session) is reused while the portal keeps it alive.
// In-memory cookie engine (cookies from every answer, 3xx included), redirects
// never followed, gzip asked for and decoded, proxies from the environment,
// TLS peer and host verification always on; SSL_CERT_FILE, when set, is the
// trusted-root file.
namespace corvane::npbs {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "POST";  // "POST" or "GET"
  std::string url;
  Headers headers;  // sent in this order; no Cookie header: the jar adds it
  std::string body;
};

struct HttpResponse {
  long status = 0;
  std::string statusText;  // the full status text, starting with the code: "200 OK"
  Headers headers;         // as received, in order, names as sent by the server
  std::string body;        // after gzip decoding, no character-set conversion
  std::chrono::nanoseconds requestTime{0};  // until the response headers arrived
  std::chrono::nanoseconds readTime{0};     // from the headers to the end of the body

  // The first header of that name (case-insensitive), or empty.
  [[nodiscard]] std::string header(std::string_view name) const;
  // Every header of that name, in order (Set-Cookie lines, for instance).
  [[nodiscard]] std::vector<std::string> headerValues(std::string_view name) const;
};

// Where a request failed, so that callers can word their errors.
enum class HttpStage {
  Build,  // the request could not be built (malformed URL, a line break in a header)
  Send,   // no answer: connection, TLS, deadline before the headers
  Read,   // the answer's body could not be read completely
};

struct HttpError {
  HttpStage stage;
  Error cause;  // curl's own text; a DeadlineExceeded link when the time ran out
  // Read only: the answer as far as it arrived (status, headers, partial body).
  HttpResponse partial{};
};

// What the fetches send their requests through: the run's HttpClient, or a
// test's scripted stand-in.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends one request under the deadline (the time left is the request's limit).
  [[nodiscard]] virtual std::expected<HttpResponse, HttpError> send(const HttpRequest& request,
                                                                    const Deadline& deadline) = 0;
};

class HttpClient final : public Transport {
 public:
  [[nodiscard]] static Result<std::unique_ptr<HttpClient>> create();
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  [[nodiscard]] std::expected<HttpResponse, HttpError> send(const HttpRequest& request,
                                                            const Deadline& deadline) override;

  // The value of the first cookie named exactly `name` that the jar would send
  // to `url`; empty when none.
  [[nodiscard]] std::string cookieValue(std::string_view url, std::string_view name) const;

  // The leaf certificate (DER) that the server of `url` presents, taken from a
  // TLS handshake of its own once the chain and the host name were verified
  // as for every request. No HTTP request is sent; the connection is closed.
  [[nodiscard]] Result<std::vector<std::uint8_t>> peerCertificate(const std::string& url,
                                                                  const Deadline& deadline);

  // Counters for tests and benchmarks.
  [[nodiscard]] long connectionsOpened() const;

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::npbs
