#include "npbs/auth.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <array>
#include <ctime>
#include <string_view>

#include "base/log.h"
#include "base/settings.h"
#include "npbs/convert.h"
#include "npbs/html_entities.h"
#include "npbs/sender.h"
#include "npki/key_pair.h"
#include "npki/login_signature.h"
#include "npki/vid_message.h"

namespace corvane::npbs {
namespace {

// "공동인증서로그인" in EUC-KR: the text the portal expects signed at login.
constexpr std::array<std::uint8_t, 16> kLoginMessage{
    0xb0, 0xf8, 0xb5, 0xbf, 0xc0, 0xce, 0xc1, 0xf5, 0xbc, 0xad, 0xb7, 0xce, 0xb1, 0xd7, 0xc0, 0xce};

constexpr std::string_view kLoginPath = "/npbs/auth/login/byCert.web";
constexpr std::string_view kLoginFormPath =
    "/npbs/auth/login/loginForm.web?menuId=npe0000002160&rtnUrl=";
constexpr std::string_view kLoginNpbuPath = "/npbs/auth/login/loginNpbu.web";
constexpr std::string_view kManagePath = "/npbs/xui/manage.html";
constexpr std::string_view kPostLoginPath = "/npbs/r/a/";
constexpr std::string_view kSessionMarker = "SESSIONCHECK!";
constexpr std::size_t kLoginBodyKept = 500;

std::string lowerHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

// application/x-www-form-urlencoded as the portal's browser sends it.
std::string formEncode(std::string_view value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0f]);
    }
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The portal explains a refused login in an HTML page, usually in an alert()
// script; those lines are the only hint for the operator.
void logPortalErrorLines(std::string_view body) {
  if (!contains(body, "alert") && !contains(body, "error") && !contains(body, "실패")) return;
  std::size_t start = 0;
  while (start <= body.size()) {
    auto end = body.find('\n', start);
    std::string_view line =
        body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (contains(line, "alert") || contains(line, "error")) {
      const std::string decoded = decodeHtmlEntities(line);
      log::print("에러: {}", trimSpace(decoded));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// "subject (만료 YYYY-MM-DD)" of a certificate: enough to tell which one the
// VID message was sealed for. Nothing of its key.
std::string describeCertificate(const std::vector<std::uint8_t>& der) {
  const unsigned char* p = der.data();
  ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return "해석할 수 없는 인증서";
  std::string subject;
  if (ossl::BioPtr bio(BIO_new(BIO_s_mem())); bio) {
    // RFC 2253 order, UTF-8 kept readable for Korean names.
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert.get()), 0,
                       XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    if (n > 0) subject.assign(data, static_cast<std::size_t>(n));
  }
  std::tm expiry{};
  std::string until = "?";
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &expiry) == 1) {
    until =
        fmt::format("{:04}-{:02}-{:02}", expiry.tm_year + 1900, expiry.tm_mon + 1, expiry.tm_mday);
  }
  return fmt::format("{} (만료 {})", subject, until);
}

// The certificate the VID message is sealed for. One configured for the
// installation wins; otherwise the one the portal presents in its TLS
// handshake, which is the portal's current one and follows its renewals
// without a rebuild.
Result<std::vector<std::uint8_t>> portalCertificate(HttpClient& http, const Deadline& deadline) {
  const std::string origin = settings::portalServerCertOrigin();
  if (!origin.empty()) {
    auto der = settings::portalServerCert();
    if (!der) return der;
    log::print("🔐 포털 서버 인증서 ({}): {}", origin, describeCertificate(*der));
    return der;
  }
  auto der = http.peerCertificate(settings::portalBaseURL() + "/", deadline);
  if (!der) {
    // No handshake came through: the same passing fault as a failed request.
    return std::unexpected(
        Error::wrap("포털 서버 인증서 받기 실패", std::move(der.error()), TransientFault{}));
  }
  log::print("🔐 포털 서버 인증서 (TLS 연결): {}", describeCertificate(*der));
  return der;
}

}  // namespace

std::optional<std::string> sessionIdAfterMarker(std::string_view text) {
  auto at = text.find(kSessionMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kSessionMarker.size());
  // In a page the marker sits in a script or an attribute: the id ends where
  // a URL could not go on (a quote, a tag, a separator, white space).
  constexpr std::string_view kEnds = "&\"'<>;#?";
  std::size_t n = 0;
  while (n < rest.size()) {
    const auto c = static_cast<unsigned char>(rest[n]);
    if (c <= 0x20 || c == 0x7F || kEnds.find(rest[n]) != std::string_view::npos) break;
    ++n;
  }
  return std::string(rest.substr(0, n));
}

Result<std::unique_ptr<AuthClient>> AuthClient::New(const std::string& cert_dir,
                                                    std::string_view password) {
  auto keys = npki::LoadKeyPair(cert_dir, password);
  if (!keys) {
    // Expired or not yet valid: the reason stands alone after the driver's text.
    if (keys.error().as<CertificateValidityError>())
      return std::unexpected(std::move(keys.error()));
    return wrapped("인증서 로드 실패", std::move(keys.error()));
  }

  std::unique_ptr<AuthClient> client(new AuthClient());
  client->cert_ = std::move(keys->cert);
  client->privKey_ = std::move(keys->key);
  if (keys->pkcs8) {
    auto random = npki::ExtractNpkiRandomNum(keys->pkcs8->bytes());
    if (random) {
      client->npkiRandomNum_ = std::move(*random);
    } else {
      log::print("NPKI random number 추출 실패 (무시): {}", random.error().text());
    }
    // The plaintext key file is not needed past this point: the key object
    // signs, the random number is kept.
    keys->pkcs8.reset();
  }

  auto http = HttpClient::create();
  if (!http) return std::unexpected(std::move(http.error()));
  client->httpClient_ = std::move(*http);
  return client;
}

Result<void> AuthClient::Login(const Deadline& deadline, const std::string& user_no) {
  if (deadline.passed()) return wrapped("context canceled", deadline.error());
  log::line("🔐 로그인 시도 중...");

  auto signature = npki::SignPKCS7(cert_.get(), privKey_.get(), kLoginMessage);
  if (!signature) return wrapped("서명 생성 실패", std::move(signature.error()));
  if (deadline.passed()) return wrapped("context canceled after signing", deadline.error());

  auto server_cert = portalCertificate(*httpClient_, deadline);
  if (!server_cert) return wrapped("VID 메시지 생성 실패", std::move(server_cert.error()));
  auto vid = npki::GenerateVidMsg("", npkiRandomNum_, *server_cert);
  if (!vid) return wrapped("VID 메시지 생성 실패", std::move(vid.error()));
  if (deadline.passed()) return wrapped("context canceled after VID", deadline.error());

  // Field names in ascending byte order, as the browser's form serialiser
  // writes them.
  const std::pair<std::string_view, std::string> fields[] = {
      {"aSignedMsg", lowerHex(*signature)},
      {"aVidMsg", lowerHex(*vid)},
      {"browserYn", "Y"},
      {"custNo", user_no},
      {"loginType", "browserLogin"},
      {"menuId", "npe0000002160"},
      {"rtnUrl", std::string(kLoginNpbuPath)},
      {"userId", user_no},
      {"userNo", user_no},
      {"userType", "A"},
  };
  std::string form;
  for (const auto& [name, value] : fields) {
    if (!form.empty()) form.push_back('&');
    form.append(name);
    form.push_back('=');
    form.append(formEncode(value));
  }

  const std::string base = settings::portalBaseURL();
  const std::string login_form = base + std::string(kLoginFormPath);
  HttpRequest request;
  request.method = "POST";
  request.url = base + std::string(kLoginPath);
  request.body = std::move(form);
  request.headers = {
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Referer", login_form},
      {"Origin", base},
      {"User-Agent", std::string(kUserAgent)},
  };

  auto sent = transport().send(request, deadline);
  HttpResponse answer;
  if (sent) {
    answer = std::move(*sent);
  } else {
    HttpError& err = sent.error();
    switch (err.stage) {
      case HttpStage::Build:
        return wrapped("HTTP 요청 생성 실패", std::move(err.cause));
      case HttpStage::Send:
        if (deadline.passed() || err.cause.find<DeadlineExceeded>() != nullptr) {
          return wrapped("로그인 요청 timeout", std::move(err.cause));
        }
        return std::unexpected(
            Error::wrap("로그인 요청 실패", std::move(err.cause), TransientFault{}));
      case HttpStage::Read:
        // A redirect says all in its headers; any other answer cut off is
        // no verdict of the portal, only a fault that may pass.
        if (err.partial.status != 302) {
          return std::unexpected(
              Error::wrap("로그인 응답 읽기 실패", std::move(err.cause), TransientFault{}));
        }
        answer = std::move(err.partial);
        break;
    }
  }

  if (answer.status != 302) {
    logPortalErrorLines(answer.body);
    std::string kept = answer.body.substr(0, std::min(answer.body.size(), kLoginBodyKept));
    Error refused = makeLoginError(static_cast<int>(answer.status), "", std::move(kept));
    // The portal refuses a login with its alert page. Any other 2xx page (a
    // gateway's maintenance notice) is no verdict on the certificate: it may
    // be gone by the next try.
    if (answer.status >= 200 && answer.status <= 299 && !contains(answer.body, "alert")) {
      std::string what = answer.body.empty() ? std::string("빈 응답") : "로그인 결과가 아닌 페이지";
      if (auto title = pageTitle(answer.body)) what += fmt::format(", 제목 \"{}\"", *title);
      std::string outer = refused.message();
      return std::unexpected(
          Error::wrap(std::move(outer), Error(std::move(what), GatewayPage{}), refused.detail()));
    }
    return std::unexpected(std::move(refused));
  }

  const std::string location = answer.header("Location");
  const bool to_login_npbu = contains(location, kLoginNpbuPath);
  if (!to_login_npbu && !contains(location, kPostLoginPath)) {
    return std::unexpected(makeLoginError(302, location, ""));
  }

  for (const std::string& line : answer.headerValues("Set-Cookie")) {
    if (line.starts_with("JSESSIONID=")) {
      std::string_view value =
          std::string_view(line).substr(std::string_view("JSESSIONID=").size());
      sessionID_ = std::string(value.substr(0, value.find(';')));
      break;
    }
  }

  // After a login that lands on loginNpbu the portal names the session in the
  // pages that follow; their id replaces the cookie's.
  if (to_login_npbu) {
    for (std::string_view path : {kLoginNpbuPath, kManagePath}) {
      HttpRequest follow;
      follow.method = "GET";
      follow.url = base + std::string(path);
      follow.headers = {{"User-Agent", std::string(kUserAgent)}, {"Referer", login_form}};
      auto got = transport().send(follow, deadline);
      HttpResponse page;
      if (got) {
        page = std::move(*got);
      } else if (got.error().stage == HttpStage::Read) {
        page = std::move(got.error().partial);
      } else {
        continue;
      }
      if (auto id = sessionIdAfterMarker(page.header("Location"))) {
        sessionID_ = std::move(*id);
      } else if (auto body_id = sessionIdAfterMarker(page.body)) {
        sessionID_ = std::move(*body_id);
      }
      if (!sessionID_.empty()) break;
    }
  }

  log::line("✅ 로그인 성공!");
  return {};
}

std::string AuthClient::GetCcsession() const {
  return httpClient_->cookieValue(settings::portalBaseURL() + "/", "ccsession");
}

std::string AuthClient::GetWmonid() const {
  return httpClient_->cookieValue(settings::portalBaseURL() + "/", "WMONID");
}

}  // namespace corvane::npbs
