#include "npbs/http.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "base/ossl.h"
#include "base/platform.h"
#include "base/stop.h"

namespace corvane::npbs {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using CurlString = std::unique_ptr<char, CurlFree>;

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// HTTP's optional white space around header fields (plus the line ends).
std::string_view trimOws(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A header line carrying CR, LF or NUL would let a value (the session id in a
// Referer, for one) smuggle extra header lines onto the wire.
bool validHeaderText(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Accumulates the answer while curl runs. Only the final answer's headers are
// kept: a 1xx interim answer is dropped when the next status line arrives.
struct Transfer {
  HttpResponse response;
  bool headersComplete = false;  // the final answer's header block has ended
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    t->response.body.clear();
    t->headersComplete = false;
    std::string_view rest = trimOws(line);
    auto sp = rest.find(' ');
    rest = sp == std::string_view::npos ? std::string_view{} : trimOws(rest.substr(sp + 1));
    t->response.statusText = std::string(rest);
    long code = 0;
    for (char c : rest.substr(0, 3)) {
      if (c < '0' || c > '9') break;
      code = code * 10 + (c - '0');
    }
    t->response.status = code;
    return n;
  }
  std::string_view trimmed = trimOws(line);
  if (trimmed.empty()) {
    if (t->response.status >= 200) t->headersComplete = true;
    return n;
  }
  auto colon = trimmed.find(':');
  if (colon == std::string_view::npos) return n;
  t->response.headers.emplace_back(std::string(trimOws(trimmed.substr(0, colon))),
                                   std::string(trimOws(trimmed.substr(colon + 1))));
  return n;
}

// Called by libcurl while a transfer runs, about once a second even when
// nothing arrives: a stop requested meanwhile aborts the transfer, so that a
// slow answer does not hold the run past it.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return stop::requested() ? 1 : 0;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->response.body.append(data, size * count);
  return size * count;
}

std::chrono::nanoseconds micros(curl_off_t us) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::microseconds(us));
}

// One line of CURLINFO_COOKIELIST (Netscape format).
struct JarCookie {
  std::string domain;
  bool includeSubdomains = false;
  std::string path;
  bool secure = false;
  long long expires = 0;
  std::string name;
  std::string value;
};

std::optional<JarCookie> parseJarLine(std::string_view line) {
  std::vector<std::string_view> f;
  size_t start = 0;
  while (f.size() < 6) {
    auto tab = line.find('\t', start);
    if (tab == std::string_view::npos) return std::nullopt;
    f.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  f.push_back(line.substr(start));
  JarCookie c;
  std::string_view domain = f[0];
  if (domain.starts_with("#HttpOnly_")) domain.remove_prefix(10);
  if (domain.starts_with('.')) domain.remove_prefix(1);
  c.domain = lowerAscii(domain);
  c.includeSubdomains = f[1] == "TRUE";
  c.path = std::string(f[2]);
  c.secure = f[3] == "TRUE";
  c.expires = std::strtoll(std::string(f[4]).c_str(), nullptr, 10);
  c.name = std::string(f[5]);
  c.value = std::string(f[6]);
  return c;
}

bool domainMatches(const JarCookie& c, std::string_view host) {
  if (host == c.domain) return true;
  if (!c.includeSubdomains) return false;
  return host.size() > c.domain.size() && host.ends_with(c.domain) &&
         host[host.size() - c.domain.size() - 1] == '.';
}

// RFC 6265 path-match.
bool pathMatches(std::string_view cookie_path, std::string_view request_path) {
  if (cookie_path == request_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

// What every connection of the run shares, the certificate probe's included:
// TLS peer and host verification, the trusted roots, the protocols. Proxies
// are left to libcurl, which reads the usual *_proxy variables itself.
Result<void> setConnectionOptions(CURL* h, char* error_buffer) {
  bool ok = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  if (!ok) return fail("libcurl 설정 실패: TLS");
  // OpenSSL opens the file itself, through its UTF-8 name turned wide on Windows.
  if (auto ca = platform::environment("SSL_CERT_FILE"); ca && !ca->empty()) {
    if (curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str()) != CURLE_OK) {
      return fail("libcurl 설정 실패: CAINFO");
    }
  } else if (platform::usesSystemCertificateStore()) {
    if (curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA)) !=
        CURLE_OK) {
      return fail("libcurl 설정 실패: 시스템 인증서 저장소");
    }
  }
  return {};
}

// The "Cert:" entry of one certificate in CURLINFO_CERTINFO: the PEM text.
std::string_view pemOf(const curl_slist* fields) {
  constexpr std::string_view kKey = "Cert:";
  for (const curl_slist* f = fields; f != nullptr; f = f->next) {
    std::string_view field(f->data);
    if (field.starts_with(kKey)) return field.substr(kKey.size());
  }
  return {};
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return {};
}

std::vector<std::string> HttpResponse::headerValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) out.push_back(v);
  }
  return out;
}

struct HttpClient::Impl {
  EasyPtr easy;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  long connections = 0;

  // curl's own words for a failure: the error buffer when it says more than
  // the code's generic text.
  std::string curlText(CURLcode code) const {
    std::string_view buf(errorBuffer);
    buf = trimOws(buf);
    return buf.empty() ? std::string(curl_easy_strerror(code)) : std::string(buf);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

Result<std::unique_ptr<HttpClient>> HttpClient::create() {
  static std::once_flag global_init;
  static CURLcode global_rc = CURLE_OK;
  std::call_once(global_init, [] { global_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_rc != CURLE_OK) {
    return failf("libcurl 초기화 실패: {}", curl_easy_strerror(global_rc));
  }

  auto impl = std::make_unique<Impl>();
  impl->easy.reset(curl_easy_init());
  if (!impl->easy) return fail("libcurl 초기화 실패: curl_easy_init");
  CURL* h = impl->easy.get();
  if (auto ok = setConnectionOptions(h, impl->errorBuffer); !ok) {
    return std::unexpected(std::move(ok.error()));
  }

  // Every option that stays fixed for the run.
  bool ok = curl_easy_setopt(h, CURLOPT_COOKIEFILE, "") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK;
  if (!ok) return failf("libcurl 설정 실패: {}", impl->curlText(CURLE_FAILED_INIT));
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request,
                                                        const Deadline& deadline) {
  auto build_error = [](std::string text) {
    return std::unexpected(HttpError{HttpStage::Build, Error(std::move(text)), {}});
  };

  // Parse up front so that a malformed address is a build failure, as it is
  // for any request that never reaches the wire.
  UrlPtr parsed(curl_url());
  if (!parsed) return build_error("curl_url failed");
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0);
      rc != CURLUE_OK) {
    return build_error(fmt::format("parse \"{}\": {}", request.url, curl_url_strerror(rc)));
  }
  if (request.method != "POST" && request.method != "GET") {
    return build_error(fmt::format("unsupported method \"{}\"", request.method));
  }

  SlistPtr headers;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !validHeaderText(name) || name.find(':') != std::string::npos ||
        !validHeaderText(value)) {
      return build_error(
          fmt::format("invalid header field \"{}\"", validHeaderText(name) ? name : "?"));
    }
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return build_error("out of memory");
    headers.release();
    headers.reset(next);
  }
  if (request.method == "POST") {
    // curl would otherwise wait for "100 Continue" before larger bodies.
    curl_slist* next = curl_slist_append(headers.get(), "Expect:");
    if (next == nullptr) return build_error("out of memory");
    headers.release();
    headers.reset(next);
  }

  // A deadline that has passed (or a stopped run) sends nothing; curl reads a
  // timeout of 0 as "none".
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.at() - Deadline::Clock::now());
  if (left.count() <= 0 || deadline.passed()) {
    return std::unexpected(HttpError{HttpStage::Send, deadline.error(), {}});
  }

  CURL* h = impl_->easy.get();
  Transfer transfer;
  impl_->errorBuffer[0] = '\0';
  curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(h);

  long connects = 0;
  if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
    impl_->connections += connects;
  }
  curl_off_t start_us = 0;
  curl_off_t total_us = 0;
  curl_easy_getinfo(h, CURLINFO_STARTTRANSFER_TIME_T, &start_us);
  curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &total_us);
  transfer.response.requestTime = micros(start_us);
  transfer.response.readTime = micros(total_us > start_us ? total_us - start_us : 0);

  // Nothing here may point into this call's locals once it returns.
  curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);

  if (rc == CURLE_OK) return std::move(transfer.response);

  Error cause(impl_->curlText(rc));
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // The request's limit is the run deadline; keep that recognisable.
    cause = Error::wrap(cause.message(), deadline.error());
  } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
    cause = deadline.error();  // only a stop aborts a transfer
  }
  if (rc == CURLE_URL_MALFORMAT) {
    return std::unexpected(HttpError{HttpStage::Build, std::move(cause), {}});
  }
  if (transfer.headersComplete) {
    return std::unexpected(
        HttpError{HttpStage::Read, std::move(cause), std::move(transfer.response)});
  }
  return std::unexpected(HttpError{HttpStage::Send, std::move(cause), {}});
}

std::string HttpClient::cookieValue(std::string_view url, std::string_view name) const {
  UrlPtr parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return {};
  }
  char* raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return {};
  CurlString host_part(raw);
  raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return {};
  CurlString scheme_part(raw);
  raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PATH, &raw, 0) != CURLUE_OK) return {};
  CurlString path_part(raw);

  std::string host = lowerAscii(host_part.get());
  const bool secure_url = lowerAscii(scheme_part.get()) == "https";
  const char* raw_path = path_part.get();
  const std::string path = *raw_path != '\0' ? raw_path : "/";

  curl_slist* list = nullptr;
  if (curl_easy_getinfo(impl_->easy.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) return {};
  SlistPtr owned(list);

  const long long now = static_cast<long long>(std::time(nullptr));
  std::optional<JarCookie> best;
  for (curl_slist* item = list; item != nullptr; item = item->next) {
    auto cookie = parseJarLine(item->data);
    if (!cookie || cookie->name != name) continue;
    if (cookie->expires != 0 && cookie->expires <= now) continue;
    if (cookie->secure && !secure_url) continue;
    if (!domainMatches(*cookie, host) || !pathMatches(cookie->path, path)) continue;
    // Like a browser's Cookie header: the most specific path comes first.
    if (!best || cookie->path.size() > best->path.size()) best = std::move(cookie);
  }
  return best ? best->value : std::string();
}

Result<std::vector<std::uint8_t>> HttpClient::peerCertificate(const std::string& url,
                                                              const Deadline& deadline) {
  if (!url.starts_with("https://")) return failf("TLS 주소가 아님: {}", url);
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.at() - Deadline::Clock::now());
  if (left.count() <= 0 || deadline.passed()) return std::unexpected(deadline.error());

  // A handle of its own: the run's handle keeps its connection and cookies
  // untouched, and a connect-only connection is never reused for requests.
  EasyPtr probe(curl_easy_init());
  if (!probe) return fail("libcurl 초기화 실패: curl_easy_init");
  CURL* h = probe.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  if (auto ok = setConnectionOptions(h, error_buffer); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CERTINFO, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())) == CURLE_OK;
  if (!ok) return fail("libcurl 설정 실패: CERTINFO");

  // Connect-only stops after the TLS handshake, which fails unless the chain
  // and the host name check out: only a verified certificate is read below.
  if (CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) {
    std::string_view buf = trimOws(error_buffer);
    std::string text = buf.empty() ? curl_easy_strerror(rc) : std::string(buf);
    if (rc == CURLE_OPERATION_TIMEDOUT) return wrapped(text, deadline.error());
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(deadline.error());
    return fail(std::move(text));
  }
  long connects = 0;
  if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
    impl_->connections += connects;
  }

  curl_certinfo* chain = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &chain) != CURLE_OK || chain == nullptr ||
      chain->num_of_certs < 1) {
    return fail("TLS 서버 인증서 없음");
  }
  // The server sends its own certificate first.
  std::string_view pem = pemOf(chain->certinfo[0]);
  ossl::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  ossl::X509Ptr leaf(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!leaf) return std::unexpected(ossl::error("TLS 서버 인증서 해석 실패"));
  return ossl::toDer(i2d_X509, static_cast<const X509*>(leaf.get()));
}

long HttpClient::connectionsOpened() const {
  return impl_->connections;
}

}  // namespace corvane::npbs
