// The simulator on its own, spoken to directly: it must accept exactly the
// logins and requests the portal accepts, so that the end-to-end runs of the
// real client prove something. The login proofs here are made with OpenSSL
// directly, apart from the client's own code.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <array>
#include <filesystem>
#include <functional>
#include <regex>

#include "base/ossl.h"
#include "tests/e2e/sim_process.h"
#include "tools/testing/tls_certs.h"

namespace corvane::e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 16> kLoginText = {
    0xb0, 0xf8, 0xb5, 0xbf, 0xc0, 0xce, 0xc1, 0xf5, 0xbc, 0xad, 0xb7, 0xce, 0xb1, 0xd7, 0xc0, 0xce};
const Bytes kSha256AlgId = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                            0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00};
const Bytes kRsaAlgId = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                         0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
constexpr const char* kUserA = "11111111111";
constexpr const char* kUserB = "22222222222";
constexpr const char* kRoster = "/npbs/i/a/101/selectCncrAllList.do";
constexpr const char* kContracts = "/npbs/i/a/104/selectContnDtlList.do";
constexpr int kBeneficiaries = 7;

// Encodes one DER tag-length-value. Lengths under 0x80 take one byte. Up to 0xFF they take 0x81
// and one byte, and longer ones take 0x82 and two bytes. For example, 200 bytes encode as 0x81
// 0xC8, and 300 bytes as 0x82 0x01 0x2C.
Bytes tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Two lowercase hex digits per byte, high nibble first. For example, {0x0A, 0xFF} becomes "0aff".
std::string hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

Bytes sha256(const Bytes& b) {
  Bytes out(SHA256_DIGEST_LENGTH);
  SHA256(b.data(), b.size(), out.data());
  return out;
}

ossl::X509Ptr certFromPem(const std::string& pem) {
  ossl::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return ossl::X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

ossl::EvpPkeyPtr keyFromPem(const std::string& pem) {
  ossl::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return ossl::EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// I2d allocates the buffer itself when given a null pointer. A negative result on failure gives an
// empty vector, and the buffer is freed either way.
template <class T, int (*I2d)(const T*, unsigned char**)>
Bytes toDer(const T* obj) {
  unsigned char* buf = nullptr;
  int n = I2d(obj, &buf);
  Bytes out(buf, buf + std::max(n, 0));
  OPENSSL_free(buf);
  return out;
}

void writeBytes(const std::string& path, const Bytes& b) {
  ASSERT_TRUE(testing::writePrivateFile(path, std::string(b.begin(), b.end())).has_value());
}

// One institution's credential as the portal registers it.
struct Credential {
  ossl::X509Ptr cert;
  ossl::EvpPkeyPtr key;
  Bytes randomNum;
};

// The credential reuses the TLS material's server certificate and key as the signing pair. It adds
// 20 fresh random bytes as the number the VID seals.
Credential makeCredential(const testing::TlsMaterial& tls) {
  Credential c{certFromPem(tls.serverCertPem), keyFromPem(tls.serverKeyPem), Bytes(20)};
  RAND_bytes(c.randomNum.data(), static_cast<int>(c.randomNum.size()));
  return c;
}

// What goes into one login form; the cases bend one part each.
struct LoginInput {
  const Credential* signer = nullptr;
  Bytes content{kLoginText.begin(), kLoginText.end()};
  Bytes vidRandom;
  X509* vidCert = nullptr;  // whose public key the VID is sealed with
  bool corruptVirtualId = false;
  std::map<std::string, std::string> fields;
};

// Makes a PKCS#7 signed-data message carrying the content itself. PKCS7_BINARY keeps the bytes as
// given, and PKCS7_NOSMIMECAP leaves out the S/MIME capabilities attribute. The DER result goes
// hex-encoded into aSignedMsg.
Bytes signedMessage(const LoginInput& in) {
  ossl::BioPtr data(BIO_new_mem_buf(in.content.data(), static_cast<int>(in.content.size())));
  ossl::Pkcs7Ptr p7(PKCS7_sign(in.signer->cert.get(), in.signer->key.get(), nullptr, data.get(),
                               PKCS7_BINARY | PKCS7_NOSMIMECAP));
  EXPECT_TRUE(p7) << ossl::drainErrors();
  return toDer<PKCS7, i2d_PKCS7>(p7.get());
}

Bytes vidMessage(const LoginInput& in) {
  // The leading 0x00 is the BIT STRING's unused-bits count, so the random number follows it
  // unchanged.
  Bytes bits = cat({{0x00}, in.vidRandom});
  Bytes hash_content = tlv(0x30, cat({tlv(0x13, {}), tlv(0x03, bits)}));
  // The VirtualID is SHA-256 applied twice to a SEQUENCE of an empty PrintableString and the
  // random number's BIT STRING. Flipping one bit afterwards makes it disagree with that random
  // number.
  Bytes virtual_id = sha256(sha256(hash_content));
  if (in.corruptVirtualId) virtual_id[0] ^= 1;
  Bytes plain =
      tlv(0x30,
          cat({tlv(0x30, cat({tlv(0xA0, kSha256AlgId), tlv(0x04, virtual_id)})), tlv(0x03, bits)}));

  // RSA with PKCS#1 v1.5 padding under vidCert's public key. The first encrypt call only reports
  // the output size, the second fills the buffer, and the resize trims to the final length.
  ossl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(X509_get0_pubkey(in.vidCert), nullptr));
  std::size_t len = 0;
  EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plain.data(), plain.size()), 1);
  Bytes sealed(len);
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), sealed.data(), &len, plain.data(), plain.size()), 1);
  sealed.resize(len);

  Bytes issuer = toDer<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(in.vidCert));
  Bytes serial = toDer<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(in.vidCert));
  // The outer SEQUENCE holds tagged fields [0] to [4]: INTEGER 0, kSha256AlgId, kRsaAlgId, the
  // sealing certificate's issuer and serial, and the sealed block as an OCTET STRING.
  return tlv(0x30,
             cat({tlv(0xA0, {0x02, 0x01, 0x00}), tlv(0xA1, kSha256AlgId), tlv(0xA2, kRsaAlgId),
                  tlv(0xA3, tlv(0x30, cat({issuer, serial}))), tlv(0xA4, tlv(0x04, sealed))}));
}

// Leaves unreserved characters as they are and turns a space into '+'. Every other byte, including
// each byte of a multi-byte UTF-8 character, becomes %XX in uppercase hex. For example, "a b/"
// becomes "a+b%2F".
std::string urlEncode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string formBody(const std::map<std::string, std::string>& fields) {
  std::string out;
  // std::map yields the fields sorted by key. Keys are written unencoded and values are
  // URL-encoded.
  for (const auto& [k, v] : fields) out += (out.empty() ? "" : "&") + k + "=" + urlEncode(v);
  return out;
}

class PortalSimTest : public ::testing::Test {
 protected:
  // Four separate CAs are made. Only the institution CA is handed to the simulator through --ca,
  // so b, registered but issued by another CA, fails the chain check. The stranger credential is
  // never registered. The stranger CA's certificate acts as the other server certificate for
  // sealing.
  static void SetUpTestSuite() {
    auto portal = testing::makeTlsMaterial("portal server CA");
    auto inst_a = testing::makeTlsMaterial("institution CA");
    auto inst_b = testing::makeTlsMaterial("foreign CA");
    auto stranger = testing::makeTlsMaterial("stranger CA");
    ASSERT_TRUE(portal && inst_a && inst_b && stranger);
    // The objects are heap-allocated into statics so they outlive each test. TearDownTestSuite
    // frees them and removes the directory last, after the simulator that reads its files.
    dir_ = new TempDir();
    serverCert_ = certFromPem(portal->serverCertPem).release();
    otherServerCert_ = certFromPem(stranger->caCertPem).release();
    a_ = new Credential(makeCredential(*inst_a));
    b_ = new Credential(makeCredential(*inst_b));
    stranger_ = new Credential(makeCredential(*stranger));

    ASSERT_TRUE(testing::writePrivateFile(dir_->file("portal-key.pem"), portal->serverKeyPem));
    writeBytes(dir_->file("portal.der"), toDer<X509, i2d_X509>(serverCert_));
    writeBytes(dir_->file("ca.der"), toDer<X509, i2d_X509>(certFromPem(inst_a->caCertPem).get()));
    // Each registered institution gets a directory holding its signing certificate and its random
    // number as hex. The simulator takes the directory with ":" and the institution number after
    // it.
    for (auto [name, cred] : {std::pair{"a", a_}, std::pair{"b", b_}}) {
      std::filesystem::create_directory(dir_->file(name));
      writeBytes(dir_->file(name) + "/signCert.der", toDer<X509, i2d_X509>(cred->cert.get()));
      ASSERT_TRUE(testing::writePrivateFile(dir_->file(name) + "/randomnum.hex",
                                            hex(cred->randomNum) + "\n"));
    }
    sim_ = Simulator::start({"--server-key", dir_->file("portal-key.pem"), "--server-cert",
                             dir_->file("portal.der"), "--ca", dir_->file("ca.der"),
                             "--institution", dir_->file("a") + ":" + kUserA, "--institution",
                             dir_->file("b") + ":" + kUserB, "--beneficiaries",
                             std::to_string(kBeneficiaries)})
               .release();
    // An ASSERT inside SetUpTestSuite only returns from it. A failed start leaves sim_ null, and
    // SetUp then fails every test.
    ASSERT_NE(sim_, nullptr);
  }
  static void TearDownTestSuite() {
    delete sim_;
    delete a_;
    delete b_;
    delete stranger_;
    X509_free(serverCert_);
    X509_free(otherServerCert_);
    delete dir_;
  }
  void SetUp() override {
    ASSERT_NE(sim_, nullptr);
    // Each test starts with zero counters, so its counter checks see only its own requests.
    sim_->reset();
  }

  // Every part agrees: the same credential signs and supplies the random number, the VID is sealed
  // to the portal's certificate, and userNo, custNo and userId all carry the same institution
  // number. Each bent case changes exactly one of these.
  static LoginInput validLogin(const Credential* who = a_, const char* user_no = kUserA) {
    LoginInput in;
    in.signer = who;
    in.vidRandom = who->randomNum;
    in.vidCert = serverCert_;
    in.fields = {{"browserYn", "Y"},
                 {"custNo", user_no},
                 {"loginType", "browserLogin"},
                 {"menuId", "npe0000002160"},
                 {"rtnUrl", "/npbs/auth/login/loginNpbu.web"},
                 {"userId", user_no},
                 {"userNo", user_no},
                 {"userType", "A"}};
    return in;
  }

  static httplib::Result postLogin(httplib::SSLClient& client, const LoginInput& in) {
    // The fields are copied so that the input is left untouched. The two proofs are added
    // hex-encoded next to the form fields.
    auto fields = in.fields;
    fields.emplace("aSignedMsg", hex(signedMessage(in)));
    fields.emplace("aVidMsg", hex(vidMessage(in)));
    httplib::Headers headers = {
        {"Origin", sim_->baseUrl()},
        {"Referer",
         sim_->baseUrl() + "/npbs/auth/login/loginForm.web?menuId=npe0000002160&rtnUrl="}};
    return client.Post("/npbs/auth/login/byCert.web", headers, formBody(fields),
                       "application/x-www-form-urlencoded");
  }

  static std::string jsessionOf(const httplib::Response& res) {
    for (auto [it, end] = res.headers.equal_range("Set-Cookie"); it != end; ++it) {
      if (it->second.starts_with("JSESSIONID=")) {
        // Offset 11 skips "JSESSIONID=". With no ';', find returns npos and substr takes the rest
        // of the header. The result is an empty string when no such cookie is set.
        return it->second.substr(11, it->second.find(';') - 11);
      }
    }
    return {};
  }

  // A session made through the control endpoint, bypassing the certificate login.
  static std::string openSession(const char* user_no) {
    auto res = sim_->client()->Post((std::string("/__sim/session?user_no=") + user_no).c_str(), "",
                                    "text/plain");
    EXPECT_TRUE(res && res->status == 200);
    std::smatch m;
    std::string body = res ? res->body : "";
    // On no match, m[1] is an empty sub-match, so the caller gets an empty id after the failed
    // expectation.
    EXPECT_TRUE(std::regex_search(body, m, std::regex("\"jsessionid\": \"([^\"]+)\"")));
    return m[1];
  }

  struct DataRequest {
    std::string path = kRoster;
    std::string screen = "npia101p01";
    std::string body;
    std::string session;
    std::string referer;  // empty: the plain manage page
    std::string contentType = "text/xml";
  };

  static httplib::Result post(httplib::SSLClient& client, const DataRequest& r) {
    httplib::Headers headers = {
        {"Origin", sim_->baseUrl()},
        {"Referer", r.referer.empty() ? sim_->baseUrl() + "/npbs/xui/manage.html" : r.referer},
        {"X-Requested-With", "XMLHttpRequest"},
        {"User-Agent", "Mozilla/5.0"},
        {"Accept-Encoding", "gzip"}};
    // The cookie is sent only with a non-empty session. The "no session" case clears it to make a
    // request without one.
    if (!r.session.empty()) headers.emplace("Cookie", "JSESSIONID=" + r.session);
    return client.Post((r.path + "?_SCRN_ID=" + r.screen + "&charset=UTF-8").c_str(), headers,
                       r.body, r.contentType.c_str());
  }

  // ds_cond with `cells`, declaring `declared` (or else the cells' columns).
  static std::string conditionDocument(
      const std::vector<std::pair<std::string, std::string>>& cells,
      const std::vector<std::string>& declared = {}) {
    std::string cols, row;
    for (const auto& [k, v] : cells) {
      if (declared.empty())
        cols += "\t\t\t<Column id=\"" + k + "\" type=\"STRING\" size=\"256\" />\n";
      row += "\t\t\t\t<Col id=\"" + k + "\">" + v + "</Col>\n";
    }
    for (const auto& k : declared) {
      cols += "\t\t\t<Column id=\"" + k + "\" type=\"STRING\" size=\"256\" />\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root "
           "xmlns=\"http://www.nexacroplatform.com/platform/dataset\">\n\t<Dataset "
           "id=\"ds_cond\">\n\t\t<ColumnInfo>\n" +
           cols + "\t\t</ColumnInfo>\n\t\t<Rows>\n\t\t\t<Row>\n" + row +
           "\t\t\t</Row>\n\t\t</Rows>\n\t</Dataset>\n</Root>";
  }

  static std::string rosterBody(const char* user_no = kUserA) {
    // Three cells fill the row while seven columns are declared.
    return conditionDocument(
        {{"LTC_ADMIN_SYM", user_no}, {"ADMIN_PTTN_CD", "B01"}, {"VALID_YN", "N"}},
        {"LTC_ADMIN_SYM", "ADMIN_PTTN_CD", "FNM", "BDAY", "LTC_MGMT_NO", "DEMO_CHASU", "VALID_YN"});
  }

  // The two conditions of the contract-detail list: the contract notices
  // declare ten columns, the monthly contract totals the six that carry cells.
  static std::vector<std::string> noticeColumns() {
    return {"LTC_ADMIN_SYM", "CTR_YEAR",  "FNM",       "BDAY",          "LTC_MGMT_NO",
            "CTR_FR_DT",     "CTR_TO_DT", "VALID_CTR", "LTCP_CLSFC_CD", "ADMIN_KIND_CD"};
  }
  static std::vector<std::string> totalsColumns() {
    return {"LTC_ADMIN_SYM", "CTR_FR_DT",     "CTR_TO_DT",
            "VALID_CTR",     "LTCP_CLSFC_CD", "ADMIN_KIND_CD"};
  }

  // A contract-detail request declaring `declared`, with a cell for each of
  // the six condition values it declares.
  static DataRequest contractRequest(const std::string& session, const std::string& from,
                                     const std::string& to,
                                     const std::vector<std::string>& declared = noticeColumns()) {
    DataRequest r;
    r.path = kContracts;
    r.screen = "npia104p01";
    r.session = session;
    // Only values whose column is declared become cells, in this list's order rather than the
    // declared order. The six are all among the notice columns, so dropping ADMIN_KIND_CD from a
    // declaration leaves five cells.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"LTC_ADMIN_SYM", kUserA}, {"CTR_FR_DT", from},      {"CTR_TO_DT", to},
        {"VALID_CTR", "Y"},        {"LTCP_CLSFC_CD", "001"}, {"ADMIN_KIND_CD", "B"}};
    std::vector<std::pair<std::string, std::string>> cells;
    for (const auto& cell : values) {
      if (std::find(declared.begin(), declared.end(), cell.first) != declared.end()) {
        cells.push_back(cell);
      }
    }
    r.body = conditionDocument(cells, declared);
    return r;
  }

  static std::string errorCode(const std::string& body) {
    std::smatch m;
    // Matches only the double-quoted attribute form. Any other form, or no code at all, yields an
    // empty string.
    if (!std::regex_search(body, m, std::regex("<Parameter id=\"ErrorCode\"[^>]*>([^<]+)<"))) {
      return "";
    }
    return m[1];
  }

  static std::size_t rowCount(const std::string& body) {
    std::size_t n = 0;
    // Counts "<Row>" occurrences, restarting one character past each match.
    for (auto p = body.find("<Row>"); p != std::string::npos; p = body.find("<Row>", p + 1)) ++n;
    return n;
  }

  static inline TempDir* dir_ = nullptr;
  static inline X509* serverCert_ = nullptr;
  static inline X509* otherServerCert_ = nullptr;
  static inline Credential* a_ = nullptr;
  static inline Credential* b_ = nullptr;
  static inline Credential* stranger_ = nullptr;
  static inline Simulator* sim_ = nullptr;
};

TEST_F(PortalSimTest, ValidLoginRedirectsWithSessionCookiesAndRevealsTheSession) {
  auto client = sim_->client();
  auto res = postLogin(*client, validLogin());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302) << sim_->statText("last_login_error");
  EXPECT_EQ(res->get_header_value("Location"), "/npbs/auth/login/loginNpbu.web");
  std::string id = jsessionOf(*res);
  ASSERT_FALSE(id.empty());
  // The cookie's id must equal the session the simulator reports as its last one.
  EXPECT_EQ(id, sim_->statText("jsessionid"));
  std::vector<std::string> cookies;
  for (auto [it, end] = res->headers.equal_range("Set-Cookie"); it != end; ++it) {
    cookies.push_back(it->second.substr(0, it->second.find('=')));
  }
  EXPECT_EQ(cookies, (std::vector<std::string>{"JSESSIONID", "ccsession", "WMONID"}));

  auto page = client->Get("/npbs/auth/login/loginNpbu.web", {{"Cookie", "JSESSIONID=" + id}});
  ASSERT_TRUE(page);
  // The landing page shows the session marker only to a request that carries the session cookie.
  EXPECT_NE(page->body.find("SESSIONCHECK!" + id + "&"), std::string::npos);
  auto anonymous = client->Get("/npbs/auth/login/loginNpbu.web");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->body.find("SESSIONCHECK!"), std::string::npos);
}

TEST_F(PortalSimTest, LoginWithTheSecondInstitutionUnderItsOwnCaIsRefusedByTheCaCheck) {
  auto client = sim_->client();
  auto res = postLogin(*client, validLogin(b_, kUserB));
  ASSERT_TRUE(res);
  // The refusal is the portal's alert page with status 200, not an HTTP error. The reason recorded
  // names the CA chain.
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(sim_->statText("last_login_error").find("chain to the CA"), std::string::npos);
}

TEST_F(PortalSimTest, BentLoginsAreRefusedWithAnAlertPage) {
  struct Case {
    const char* name;
    std::function<void(LoginInput&)> bend;
    const char* reason;
  };
  // Each case bends one part of an otherwise valid login. The reason is a fragment of the
  // simulator's recorded last_login_error.
  const Case cases[] = {
      {"other content signed", [](LoginInput& in) { in.content.back() ^= 1; }, "login text"},
      {"signed by a stranger", [](LoginInput& in) { in.signer = stranger_; },
       "registered certificate"},
      {"random number of another key", [](LoginInput& in) { in.vidRandom = b_->randomNum; },
       "random number"},
      {"empty random number", [](LoginInput& in) { in.vidRandom.clear(); }, "random number"},
      {"wrong VirtualID", [](LoginInput& in) { in.corruptVirtualId = true; }, "VirtualID"},
      {"sealed for another server", [](LoginInput& in) { in.vidCert = otherServerCert_; },
       "another server certificate"},
      {"unregistered institution",
       [](LoginInput& in) {
         for (auto k : {"userNo", "custNo", "userId"}) in.fields[k] = "99999999999";
       },
       "not registered"},
      {"custNo differs", [](LoginInput& in) { in.fields["custNo"] = kUserB; }, "same institution"},
      {"field missing", [](LoginInput& in) { in.fields.erase("loginType"); }, "loginType"},
  };
  auto client = sim_->client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginInput in = validLogin();
    c.bend(in);
    auto res = postLogin(*client, in);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("alert("), std::string::npos);
    EXPECT_FALSE(res->has_header("Set-Cookie"));
    EXPECT_NE(sim_->statText("last_login_error").find(c.reason), std::string::npos)
        << sim_->statText("last_login_error");
  }
  // The counters were reset in SetUp, so none of the bent logins may have been accepted.
  EXPECT_EQ(sim_->counter("logins_accepted"), 0);
}

TEST_F(PortalSimTest, LoginAnswerVariants) {
  struct Case {
    const char* faults;
    int status;
    const char* location;  // nullptr: no Location header
    bool session;
  };
  const Case cases[] = {
      {"login=portal-page", 302, "/npbs/r/a/", true},
      {"login=elsewhere", 302, "/npbs/auth/login/loginForm.web", false},
      {"login=no-location", 302, nullptr, false},
      {"login=alert", 200, nullptr, false},
  };
  auto client = sim_->client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    sim_->setFaults(c.faults);
    auto res = postLogin(*client, validLogin());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.location == nullptr) {
      EXPECT_FALSE(res->has_header("Location"));
    } else {
      EXPECT_NE(res->get_header_value("Location").find(c.location), std::string::npos);
    }
    EXPECT_EQ(!jsessionOf(*res).empty(), c.session);
  }
}

// The login faults hit the first login after they were set; the next one
// goes through.
TEST_F(PortalSimTest, LoginFaultsHitTheFirstLoginOnly) {
  auto client = sim_->client();
  for (const char* fault :
       {"login-fault=http-500", "login-fault=drop", "login-fault=maintenance"}) {
    SCOPED_TRACE(fault);
    sim_->reset();
    sim_->setFaults(fault);
    // Reset precedes each fault, so the counters after the second login read 2 logins and 1
    // accepted for every fault kind.
    auto first = postLogin(*client, validLogin());
    if (std::string_view(fault) == "login-fault=http-500") {
      ASSERT_TRUE(first);
      EXPECT_EQ(first->status, 500);
      EXPECT_TRUE(jsessionOf(*first).empty());
    } else if (std::string_view(fault) == "login-fault=maintenance") {
      ASSERT_TRUE(first);
      EXPECT_EQ(first->status, 200);
      EXPECT_NE(first->body.find("<title>시스템 점검 중입니다</title>"), std::string::npos);
      EXPECT_EQ(first->body.find("alert"), std::string::npos);
      EXPECT_TRUE(jsessionOf(*first).empty());
    } else {
      EXPECT_FALSE(first);  // headers, then no body
    }
    auto second = postLogin(*client, validLogin());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 302);
    EXPECT_FALSE(jsessionOf(*second).empty());
    EXPECT_EQ(sim_->counter("logins"), 2);
    EXPECT_EQ(sim_->counter("logins_accepted"), 1);
  }
}

TEST_F(PortalSimTest, SessionCheckSwitchMovesTheMarker) {
  struct Case {
    const char* mode;
    bool inNpbuLocation, inNpbuBody, inManage;
    // The landing page's marker ends in '&', except in quoted mode where it ends in '"'. The
    // manage page is always checked for '&'.
    char npbuEnd;  // what follows the id on the first page
  };
  const Case cases[] = {{"body", false, true, true, '&'},
                        {"location", true, false, true, '&'},
                        {"manage", false, false, true, '&'},
                        {"none", false, false, false, '&'},
                        {"quoted", false, true, true, '"'}};
  auto client = sim_->client();
  // The session is opened through the control endpoint, so these checks do not depend on a
  // certificate login.
  std::string id = openSession(kUserA);
  httplib::Headers cookie = {{"Cookie", "JSESSIONID=" + id}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string marker = "SESSIONCHECK!" + id + c.npbuEnd;
    sim_->setFaults(std::string("session-check=") + c.mode);
    auto npbu = client->Get("/npbs/auth/login/loginNpbu.web", cookie);
    auto manage = client->Get("/npbs/xui/manage.html", cookie);
    ASSERT_TRUE(npbu && manage);
    EXPECT_EQ(npbu->get_header_value("Location").find(marker) != std::string::npos,
              c.inNpbuLocation);
    EXPECT_EQ(npbu->body.find(marker) != std::string::npos, c.inNpbuBody);
    EXPECT_EQ(manage->body.find("SESSIONCHECK!" + id + "&") != std::string::npos, c.inManage);
  }
}

TEST_F(PortalSimTest, RosterAnswersTheSyntheticInstitutionWithEscapedValues) {
  auto client = sim_->client();
  // Keep-alive is what lets all three posts share the single connection counted at the end.
  client->set_keep_alive(true);
  DataRequest r;
  r.session = openSession(kUserA);
  r.body = rosterBody();
  auto res = post(*client, r);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(errorCode(res->body), "0");
  EXPECT_EQ(rowCount(res->body), static_cast<std::size_t>(kBeneficiaries));
  // The name holds &, < and >, so the answer must carry them as XML entities.
  EXPECT_NE(res->body.find("<Col id=\"FNM\">한&amp;&lt;솔&gt;</Col>"), std::string::npos);
  for (auto col : {"LTC_MGMT_NO", "FNM", "BDAY", "LTC_RCGT_GRADE_CD", "LTCP_CLSFC_CD",
                   "RCGT_VALID_TERM", "CTR_TERM"}) {
    EXPECT_NE(res->body.find(std::string("<Col id=\"") + col + "\">"), std::string::npos) << col;
  }

  // The same request answers the same rows: tests may rely on the data.
  auto again = post(*client, r);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, res->body);
  // A session id in the Referer is accepted when it is this session's.
  r.referer = sim_->baseUrl() + "/npbs/xui/manage.html?SESSIONCHECK!" + r.session;
  auto with_id = post(*client, r);
  ASSERT_TRUE(with_id);
  EXPECT_EQ(errorCode(with_id->body), "0");
  EXPECT_EQ(sim_->counter("refusals"), 0);
  // One client, one kept connection.
  EXPECT_EQ(sim_->counter("connections"), 1);
  EXPECT_EQ(sim_->counter("data_requests"), 3);
}

TEST_F(PortalSimTest, ContractsFallInsideTheRequestedPeriod) {
  auto client = sim_->client();
  const std::string session = openSession(kUserA);
  // The same period is asked with both column sets the contract list accepts, and each set must
  // answer one row per beneficiary.
  for (const auto& declared : {noticeColumns(), totalsColumns()}) {
    SCOPED_TRACE(declared.size());
    auto res = post(*client, contractRequest(session, "20250303", "20250531", declared));
    ASSERT_TRUE(res);
    EXPECT_EQ(errorCode(res->body), "0");
    EXPECT_EQ(rowCount(res->body), static_cast<std::size_t>(kBeneficiaries));
    std::regex ctr_dt("<Col id=\"CTR_DT\">(\\d{8})</Col>");
    int seen = 0;
    for (std::sregex_iterator it(res->body.begin(), res->body.end(), ctr_dt), end; it != end;
         ++it) {
      std::string d = (*it)[1];
      // Comparing the strings works as comparing dates, since both sides are eight digits in
      // year-month-day order.
      EXPECT_GE(d, "20250303");
      EXPECT_LE(d, "20250531");
      ++seen;
    }
    EXPECT_EQ(seen, kBeneficiaries);
    for (auto col :
         {"LTCP_CTR_NO", "MM_FREQ", "TOT_AMT", "LTCP_OFFR_YYYYMM", "LAST_LTCP_OFFR_DT"}) {
      EXPECT_NE(res->body.find(std::string("<Col id=\"") + col + "\">"), std::string::npos) << col;
    }
  }
  EXPECT_EQ(sim_->counter("refusals"), 0) << sim_->statText("last_refusal");
}

// Either condition of the contract-detail list passes only as declared: a
// column left out, one added or two swapped is refused.
TEST_F(PortalSimTest, ContractListChecksTheDeclaredColumnsOfBothConditions) {
  // Each helper takes its vector by value and returns a bent copy. `without` needs the column to
  // be present.
  auto without = [](std::vector<std::string> v, const std::string& column) {
    v.erase(std::find(v.begin(), v.end(), column));
    return v;
  };
  auto with = [](std::vector<std::string> v, const std::string& column) {
    v.push_back(column);
    return v;
  };
  auto swapped = [](std::vector<std::string> v, std::size_t a, std::size_t b) {
    std::swap(v[a], v[b]);
    return v;
  };
  struct Case {
    const char* name;
    std::vector<std::string> declared;
  };
  // In the swaps, notice indices 2 and 3 are FNM and BDAY, and totals indices 1 and 2 are the two
  // contract dates.
  const Case cases[] = {
      {"notices without CTR_YEAR", without(noticeColumns(), "CTR_YEAR")},
      {"notices without ADMIN_KIND_CD", without(noticeColumns(), "ADMIN_KIND_CD")},
      {"notices with an extra column", with(noticeColumns(), "LTCP_CTR_NO")},
      {"notices with FNM and BDAY swapped", swapped(noticeColumns(), 2, 3)},
      {"totals without ADMIN_KIND_CD", without(totalsColumns(), "ADMIN_KIND_CD")},
      {"totals with CTR_YEAR", with(totalsColumns(), "CTR_YEAR")},
      {"totals with the dates swapped", swapped(totalsColumns(), 1, 2)},
  };
  auto client = sim_->client();
  const std::string session = openSession(kUserA);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = post(*client, contractRequest(session, "20250303", "20250531", c.declared));
    ASSERT_TRUE(res);
    EXPECT_EQ(errorCode(res->body), "-1");
    EXPECT_EQ(rowCount(res->body), 0u);
    EXPECT_NE(sim_->statText("last_refusal").find("ds_cond declares"), std::string::npos)
        << sim_->statText("last_refusal");
  }
  // One refusal per case: each bent declaration is counted once.
  EXPECT_EQ(sim_->counter("refusals"), static_cast<long>(std::size(cases)));
}

TEST_F(PortalSimTest, RequestsThePortalWouldRefuse) {
  struct Case {
    const char* name;
    std::function<void(DataRequest&)> bend;
    const char* reason;
  };
  // Each case starts from a valid roster request for institution A. The two contract cases replace
  // the whole request, keeping only the session.
  const Case cases[] = {
      {"no session", [](DataRequest& r) { r.session.clear(); }, "no JSESSIONID"},
      {"unknown session", [](DataRequest& r) { r.session = "0000"; }, "names no session"},
      {"malformed XML", [](DataRequest& r) { r.body = "<Root><Dataset id=\"ds_cond\">"; },
       "not well-formed"},
      {"no condition dataset",
       [](DataRequest& r) {
         r.body = std::regex_replace(r.body, std::regex("ds_cond"), "ds_other");
       },
       "request family"},
      {"other institution", [](DataRequest& r) { r.body = rosterBody(kUserB); },
       "not the logged-in institution"},
      {"wrong screen", [](DataRequest& r) { r.screen = "npia104p01"; }, "_SCRN_ID"},
      {"form content type",
       [](DataRequest& r) { r.contentType = "application/x-www-form-urlencoded"; }, "text/xml"},
      {"foreign session in Referer",
       [](DataRequest& r) {
         r.referer = sim_->baseUrl() + "/npbs/xui/manage.html?SESSIONCHECK!ABCDEF";
       },
       "Referer"},
      {"contract dates reversed",
       [](DataRequest& r) { r = contractRequest(r.session, "20250531", "20250303"); }, "CTR_FR_DT"},
      {"contract date not a date",
       [](DataRequest& r) { r = contractRequest(r.session, "2025-03-03", "20250531"); },
       "CTR_FR_DT"},
  };
  auto client = sim_->client();
  std::string session = openSession(kUserA);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataRequest r;
    r.session = session;
    r.body = rosterBody();
    c.bend(r);
    auto res = post(*client, r);
    ASSERT_TRUE(res);
    EXPECT_EQ(errorCode(res->body), "-1");
    EXPECT_NE(res->body.find("<Parameter id=\"ErrorMsg\""), std::string::npos);
    EXPECT_EQ(rowCount(res->body), 0u);
    EXPECT_NE(sim_->statText("last_refusal").find(c.reason), std::string::npos)
        << sim_->statText("last_refusal");
  }
}

TEST_F(PortalSimTest, DataFaults) {
  struct Case {
    const char* faults;
    int status;
    const char* holds;
  };
  // Each case sets its faults before the next post. Each answer must hold a known fragment,
  // checked with find because errorCode misses single-quoted attributes.
  const Case cases[] = {
      {"rate-limit=notice", 200, "접속대기시간"},
      {"rate-limit=code", 200, "ErrorCode\" type=\"string\">-3<"},
      {"business-error=1", 200, "&lt;기관&gt; 권한 없음"},
      {"http-500=1", 500, "Internal Server Error"},
      {"maintenance=1", 200, "<title>시스템 점검 중입니다</title>"},
      {"gzip=1", 200, "<Col id=\"FNM\">"},
      {"xml-style=single-quotes", 200, "<Col id='FNM'>"},
      {"xml-style=single-quotes&business-error=1", 200,
       "<Parameter id='ErrorCode' type='string'>-1<"},
      {"xml-style=prolog", 200, "]>\n<Root xmlns="},
      // Faults aimed at another endpoint leave this one alone.
      {"rate-limit=code&only=/npbs/i/a/104/selectContnDtlList.do", 200, "<Col id=\"FNM\">"},
  };
  auto client = sim_->client();
  DataRequest r;
  r.session = openSession(kUserA);
  r.body = rosterBody();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    sim_->setFaults(c.faults);
    auto res = post(*client, r);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_NE(res->body.find(c.holds), std::string::npos) << res->body.substr(0, 400);
  }
  // Every request asks for gzip, but only the gzip case compresses, so exactly one answer is
  // counted.
  EXPECT_EQ(sim_->counter("gzip_answers"), 1);
  EXPECT_EQ(sim_->counter("refusals"), 0);

  // An ended session: back to the login form, the way back in the query.
  sim_->setFaults("redirect=1");
  auto res = post(*client, r);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  const std::string location = res->get_header_value("Location");
  EXPECT_TRUE(location.starts_with(sim_->baseUrl() + "/npbs/auth/login/loginForm.web?"))
      << location;
  EXPECT_NE(location.find("SESSIONCHECK!" + r.session), std::string::npos) << location;
}

TEST_F(PortalSimTest, DroppedAnswerIsATransportErrorAndSlowAnswerArrivesLate) {
  auto client = sim_->client();
  DataRequest r;
  r.session = openSession(kUserA);
  r.body = rosterBody();
  sim_->setFaults("drop=1");
  auto dropped = post(*client, r);
  EXPECT_FALSE(dropped);

  sim_->setFaults("delay-ms=1500");
  // The timeout is given as seconds and microseconds: 200 ms, well under the 1500 ms delay, so the
  // read fails.
  client->set_read_timeout(0, 200 * 1000);
  auto slow = post(*client, r);
  EXPECT_FALSE(slow);
  EXPECT_EQ(slow.error(), httplib::Error::Read);
}

// A screen that lost columns: gone from the column list and from every row.
TEST_F(PortalSimTest, DroppedColumnsLeaveTheAnswer) {
  auto client = sim_->client();
  DataRequest r;
  r.session = openSession(kUserA);
  r.body = rosterBody();
  auto res = post(*client, r);
  ASSERT_TRUE(res);
  for (const char* column : {"BDAY", "CTR_TERM"}) {
    EXPECT_NE(res->body.find(std::string("<Column id=\"") + column + "\""), std::string::npos);
  }

  sim_->setFaults("drop-column=BDAY,CTR_TERM");
  res = post(*client, r);
  ASSERT_TRUE(res);
  EXPECT_EQ(errorCode(res->body), "0");
  EXPECT_EQ(rowCount(res->body), static_cast<std::size_t>(kBeneficiaries));
  for (const char* column : {"BDAY", "CTR_TERM"}) {
    // Searching for id="column" covers both the ColumnInfo entry and every row's cell. The quote
    // before the name keeps RCGT_VALID_TERM from matching CTR_TERM.
    EXPECT_EQ(res->body.find(std::string("id=\"") + column + "\""), std::string::npos) << column;
  }
  EXPECT_NE(res->body.find("<Column id=\"FNM\""), std::string::npos);
  EXPECT_NE(res->body.find("<Col id=\"RCGT_VALID_TERM\">"), std::string::npos);

  // Aimed at another endpoint, the roster keeps its columns.
  sim_->setFaults(std::string("drop-column=BDAY&only=") + kContracts);
  res = post(*client, r);
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("<Col id=\"BDAY\">"), std::string::npos);
  EXPECT_EQ(sim_->counter("refusals"), 0);

  // An empty entry in the column list makes the whole fault request fail with 400.
  auto bad = client->Post("/__sim/faults?drop-column=BDAY,,FNM", "", "text/plain");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST_F(PortalSimTest, ControlEndpointRejectsUnknownFaults) {
  // Both an unknown value of a known fault and an unknown fault name are answered with 400.
  auto res = sim_->client()->Post("/__sim/faults?rate-limit=sometimes", "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  res = sim_->client()->Post("/__sim/faults?jitter=1", "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

// A second simulator asked for the port of a running one refuses it: were it
// to start, the kernel would hand each new connection to either of the two.
TEST_F(PortalSimTest, PortInUseIsRefused) {
  // Same port, credentials and institution as the running simulator.
  const RunResult second =
      run(binaryPath("tools/portal_sim/corvane-portal-sim"),
          {"--port", std::to_string(sim_->port()), "--server-key", dir_->file("portal-key.pem"),
           "--server-cert", dir_->file("portal.der"), "--ca", dir_->file("ca.der"), "--institution",
           dir_->file("a") + ":" + kUserA, "--exit-on-stdin-eof"},
          {}, 30);
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  // The second simulator never reports READY and exits 1, naming the address it could not listen
  // on.
  EXPECT_EQ(second.out.find("READY"), std::string::npos) << second.out;
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1"), std::string::npos) << second.err;
  // The first one still answers.
  auto res = sim_->client()->Get("/__sim/stats");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace corvane::e2e
