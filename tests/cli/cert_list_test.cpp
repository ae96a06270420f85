// corvane -list-certs: the walk over NPKI trees made here by the fixture
// library, the entries, the document, and the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/clock.h"
#include "base/json_writer.h"
#include "base/utf8.h"
#include "cli/cert_list.h"
#include "npki/certificate.h"
#include "tools/npki_fixtures/npki_fixtures.h"
#include "tools/testing/test_paths.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr long kDay = 24L * 3600;
constexpr const char* kPassword = "corvane-fixture-1";

// A period with half a day to spare at its end, so that whole days left do not
// depend on the seconds between making the certificate and listing it.
fixtures::Validity period(long from_days, long to_days) {
  return {from_days * kDay, to_days * kDay + kDay / 2};
}

void writeBytes(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What one listed directory should show.
struct Expected {
  std::string cn;  // "" for the damaged certificate
  fixtures::Validity validity;
  long serial = 0;
  std::int64_t daysLeft = 0;
  bool expired = false;
  bool hasKey = true;
  std::string keyScheme;
  bool error = false;
};

// The trees, made once for the suite: one CA and one institution key serve
// every certificate.
//
//   <tmp>/NPKI/corvaneCA/USER/cn=...,ou=...,o=...,c=kr/   four certificates
//   <tmp>/NPKI/corvaneCA/USER/{damaged,nokey,oddkey}/
//   <tmp>/NPKI/corvaneCA/USER/linked -> <tmp>/outside/CA/USER/x   (a link)
//   <tmp>/NPKI/outsideCA -> <tmp>/outside/CA                       (a link)
//   <tmp>/NPKI/a/b/c/d/                                            (level 4)
//   <tmp>/usb/                                   a root that is a certificate directory
class CertListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-certlist-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = new fs::path(tmpl);
    expected_ = new std::map<std::string, Expected>();

    auto ca_key = fixtures::newRsaKey();
    auto key = fixtures::newRsaKey();
    ASSERT_TRUE(ca_key && key);
    auto ca = fixtures::makeCertificate(ca_key->get(), "corvane test CA", fixtures::CertKind::Ca,
                                        nullptr, nullptr, 1);
    ASSERT_TRUE(ca);
    auto credential = [&](const fs::path& dir, fixtures::Credential c) {
      c.key = key->get();
      auto written =
          fixtures::writeCredential(dir.string(), c, kPassword, ca->get(), ca_key->get());
      ASSERT_TRUE(written) << written.error().text();
    };
    auto listed = [&](const fs::path& dir, Expected e) {
      expected_->emplace(dir.string(), std::move(e));
    };

    const fs::path users = root() / "corvaneCA" / "USER";
    struct Made {
      const char* cn;
      bool legacy;
      fixtures::Validity validity;
      long serial;
      std::int64_t daysLeft;
      bool expired;
    };
    const Made made[] = {
        {"요양원()0012345678901234", false, period(-10, 365), 0x3001, 365, false},
        {"방문요양센터()0012345678905678", true, period(-10, 365), 0x3002, 365, false},
        {"단기보호()0012345678903456", false, period(-375, -11), 0x3003, -11, true},
        {"주야간보호()0012345678909012", false, period(10, 375), 0x3004, 375, true},
    };
    for (const Made& m : made) {
      const fs::path dir = users / fixtures::npkiFolderName(m.cn);
      credential(dir, fixtures::Credential::of(m.cn, m.serial, m.validity, m.legacy));
      listed(dir, {m.cn, m.validity, m.serial, m.daysLeft, m.expired, true,
                   m.legacy ? "seed-cbc-sha1" : "pbes2", false});
    }

    // A damaged certificate beside a good key; a certificate without a key;
    // a key file of no known scheme.
    credential(users / "damaged", fixtures::Credential::of("damaged", 0x3005));
    writeBytes(users / "damaged" / "signCert.der", "\x30\x82\x01\x00 not a certificate");
    listed(users / "damaged", {"", {}, 0, 0, false, true, "pbes2", true});
    credential(users / "nokey", fixtures::Credential::of("nokey", 0x3006, period(-1, 100)));
    fs::remove(users / "nokey" / "signPri.key");
    listed(users / "nokey", {"nokey", period(-1, 100), 0x3006, 100, false, false, "", false});
    credential(users / "oddkey", fixtures::Credential::of("oddkey", 0x3007, period(-1, 100)));
    writeBytes(users / "oddkey" / "signPri.key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n");
    listed(users / "oddkey", {"oddkey", period(-1, 100), 0x3007, 100, false, true, "", false});

    // Outside the root, reachable only through links; too deep.
    const fs::path outside = *base_ / "outside" / "CA" / "USER" / "x";
    credential(outside, fixtures::Credential::of("outside", 0x3008));
    fs::create_directory_symlink(outside, users / "linked");
    fs::create_directory_symlink(*base_ / "outside" / "CA", root() / "outsideCA");
    credential(root() / "a" / "b" / "c" / "d", fixtures::Credential::of("too deep", 0x3009));

    credential(usb(), fixtures::Credential::of("이동식()0012345678900000", 0x300a, period(-1, 30)));
    listed(usb(),
           {"이동식()0012345678900000", period(-1, 30), 0x300a, 30, false, true, "pbes2", false});
  }

  static void TearDownTestSuite() {
    if (base_ != nullptr) {
      std::error_code ec;
      fs::remove_all(*base_, ec);
    }
    delete base_;
    delete expected_;
    base_ = nullptr;
    expected_ = nullptr;
  }

  static fs::path root() { return *base_ / "NPKI"; }
  static fs::path usb() { return *base_ / "usb"; }

  static inline fs::path* base_ = nullptr;
  static inline std::map<std::string, Expected>* expected_ = nullptr;  // by cert_dir
};

TEST_F(CertListTest, FindsEveryCertificateDirectoryWithinThreeLevels) {
  const std::time_t now = std::time(nullptr);
  // A missing root, the same root twice (once with a trailing separator).
  CertificateListing listing = listCertificates(
      {root().string(), (*base_ / "missing").string(), usb().string(), root().string() + "/"}, now);

  EXPECT_EQ(listing.searched, (std::vector<std::string>{root().string(), usb().string()}));
  std::vector<std::string> dirs;
  for (const auto& e : listing.certificates) dirs.push_back(e.certDir);
  std::vector<std::string> want;
  for (const auto& [dir, e] : *expected_) want.push_back(dir);  // std::map: sorted by bytes
  EXPECT_EQ(dirs, want);

  for (const CertificateEntry& got : listing.certificates) {
    SCOPED_TRACE(got.certDir);
    auto it = expected_->find(got.certDir);
    ASSERT_NE(it, expected_->end());
    const Expected& e = it->second;
    EXPECT_EQ(got.hasKey, e.hasKey);
    EXPECT_EQ(got.keyScheme, e.keyScheme);
    if (e.error) {
      ASSERT_TRUE(got.error.has_value());
      EXPECT_THAT(*got.error, StartsWith("인증서 파싱 실패: "));
      EXPECT_EQ(got.subject, "");
      EXPECT_EQ(got.issuer, "");
      EXPECT_EQ(got.serial, "");
      EXPECT_EQ(got.notBefore, "");
      EXPECT_EQ(got.notAfter, "");
      EXPECT_EQ(got.daysLeft, 0);
      EXPECT_FALSE(got.expired);
      continue;
    }
    EXPECT_FALSE(got.error.has_value()) << *got.error;
    EXPECT_EQ(got.subject, "CN=" + e.cn + ",OU=long-term care,O=corvane test,C=KR");
    EXPECT_EQ(got.issuer, "CN=corvane test CA,OU=AccreditedCA,O=corvane test,C=KR");
    EXPECT_EQ(got.serial, fmt::format("{:x}", e.serial));
    EXPECT_EQ(got.daysLeft, e.daysLeft);
    EXPECT_EQ(got.expired, e.expired);
    // Local time with the zone, the period the fixture was asked for (the
    // certificate was made a moment before `now`).
    for (auto [text, offset] : {std::pair{got.notBefore, e.validity.notBefore},
                                std::pair{got.notAfter, e.validity.notAfter}}) {
      bool matches = false;
      for (std::time_t slack = 0; slack <= 60 && !matches; ++slack) {
        matches = text == rfc3339Local(now + offset - slack);
      }
      EXPECT_TRUE(matches) << text;
    }
  }
}

// Folders named in CP949, as copied from a Windows disk: listed, each apart
// though both show as the same text, with the error instead of a cert_dir
// that -cert-dir would not find.
TEST_F(CertListTest, NamesThatAreNotUtf8AreListedWithTheirError) {
  const fs::path cp949 = *base_ / "cp949";
  const std::string name = "\xBF\xE4\xBE\xE7\xBF\xF8";  // 요양원
  const fs::path good = cp949 / "요양원";
  for (const fs::path& dir : {cp949 / (name + "\xB1"), cp949 / (name + "\xB2"), good}) {
    fs::create_directories(dir);
    fs::copy_file(usb() / "signCert.der", dir / "signCert.der");
    fs::copy_file(usb() / "signPri.key", dir / "signPri.key");
  }
  const CertificateListing listing = listCertificates({cp949.string()}, std::time(nullptr));
  ASSERT_EQ(listing.certificates.size(), 3u);
  int refused = 0;
  for (const CertificateEntry& e : listing.certificates) {
    if (e.certDir == good.string()) {
      EXPECT_FALSE(e.error.has_value());
      EXPECT_THAT(e.subject, StartsWith("CN=이동식()0012345678900000,"));
      continue;
    }
    ++refused;
    ASSERT_TRUE(e.error.has_value());
    EXPECT_EQ(*e.error,
              "인증서 경로를 UTF-8로 쓸 수 없음: 폴더 이름을 바꾼 뒤 -cert-dir로 지정 가능");
    EXPECT_TRUE(e.hasKey);
    EXPECT_EQ(e.subject, "");
    EXPECT_EQ(e.notAfter, "");
  }
  EXPECT_EQ(refused, 2);
  const std::string json = certificateListJSON(listing);
  EXPECT_TRUE(isValidUtf8(json));
  EXPECT_THAT(json, HasSubstr("\"cert_dir\": \"" + cp949.string() +
                              "/\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\""));
}

TEST_F(CertListTest, RootsFromTheFlagOrTheUsualPlaces) {
  EXPECT_EQ(certificateRoots("a:b::/c d/:"), (std::vector<std::string>{"a", "b", "/c d/"}));
  EXPECT_EQ(certificateRoots(":"), std::vector<std::string>{});

  const char* old = std::getenv("HOME");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("HOME", base_->c_str(), 1);
  const auto roots = certificateRoots("");
  if (old != nullptr) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  EXPECT_EQ(roots, std::vector<std::string>{root().string()});
}

TEST_F(CertListTest, NoRootFoundIsAnEmptyListing) {
  CertificateListing listing = listCertificates({(*base_ / "missing").string()}, 0);
  EXPECT_EQ(certificateListJSON(listing),
            "{\n  \"success\": true,\n  \"certificates\": [],\n  \"searched\": []\n}\n");
}

TEST(CertListDocument, WrittenLikeTheResultDocument) {
  CertificateListing listing;
  CertificateEntry good;
  good.certDir = "/home/a/NPKI/yessign/USER/cn=요양원()0012345678901234,ou=x,o=yessign,c=kr";
  good.subject = "CN=요양원()0012345678901234,O=<A&B>";
  good.issuer = "CN=CA";
  good.serial = "1001";
  good.notBefore = "2025-03-05T14:07:09+09:00";
  good.notAfter = "2026-03-05T14:07:09+09:00";
  good.daysLeft = -3;
  good.expired = true;
  good.hasKey = true;
  good.keyScheme = "seed-cbc-sha1";
  CertificateEntry bad;
  bad.certDir = "/media/usb";
  bad.error = "인증서 파싱 실패: not a DER X.509 certificate";
  listing.certificates = {good, bad};
  listing.searched = {"/home/a/NPKI", "/media/usb"};

  EXPECT_EQ(certificateListJSON(listing),
            "{\n"
            "  \"success\": true,\n"
            "  \"certificates\": [\n"
            "    {\n"
            "      \"cert_dir\": "
            "\"/home/a/NPKI/yessign/USER/cn=요양원()0012345678901234,ou=x,o=yessign,c=kr\",\n"
            "      \"subject\": \"CN=요양원()0012345678901234,O=\\u003cA\\u0026B\\u003e\",\n"
            "      \"issuer\": \"CN=CA\",\n"
            "      \"serial\": \"1001\",\n"
            "      \"not_before\": \"2025-03-05T14:07:09+09:00\",\n"
            "      \"not_after\": \"2026-03-05T14:07:09+09:00\",\n"
            "      \"days_left\": -3,\n"
            "      \"expired\": true,\n"
            "      \"has_key\": true,\n"
            "      \"key_scheme\": \"seed-cbc-sha1\"\n"
            "    },\n"
            "    {\n"
            "      \"cert_dir\": \"/media/usb\",\n"
            "      \"subject\": \"\",\n"
            "      \"issuer\": \"\",\n"
            "      \"serial\": \"\",\n"
            "      \"not_before\": \"\",\n"
            "      \"not_after\": \"\",\n"
            "      \"days_left\": 0,\n"
            "      \"expired\": false,\n"
            "      \"has_key\": false,\n"
            "      \"key_scheme\": \"\",\n"
            "      \"error\": \"인증서 파싱 실패: not a DER X.509 certificate\"\n"
            "    }\n"
            "  ],\n"
            "  \"searched\": [\n"
            "    \"/home/a/NPKI\",\n"
            "    \"/media/usb\"\n"
            "  ]\n"
            "}\n");
}

// --- the built program ------------------------------------------------------------

struct Outcome {
  int status;
  std::string out, err;
};

// Runs the built program through the shell with `env` set before it.
Outcome runCorvane(const std::string& args, const std::string& env = "",
                   const std::string& stdout_to = "") {
  std::string tmpl = (fs::temp_directory_path() / "corvane-certlist-run-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  const fs::path dir = tmpl;
  const std::string out_path = stdout_to.empty() ? (dir / "out").string() : stdout_to;
  const std::string cmd = env + " '" + ::corvane::testing::binaryDir() + "/src/corvane' " + args +
                          " >'" + out_path + "' 2>'" + (dir / "err").string() + "'";
  const int raw = std::system(cmd.c_str());
  Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, stdout_to.empty() ? slurp(dir / "out") : "",
            slurp(dir / "err")};
  fs::remove_all(dir);
  return o;
}

std::string shellQuoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

TEST_F(CertListTest, ProgramListsWithoutPasswordOrNetwork) {
  // Nothing else is needed, and nothing else is looked at.
  const std::string roots = root().string() + ":" + usb().string() + ":/nonexistent/NPKI";
  Outcome o = runCorvane("-list-certs -cert-root " + shellQuoted(roots) + " -mode no-such-mode",
                         "CORVANE_PORTAL_URL=https://127.0.0.1:1");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, certificateListJSON(
                       listCertificates({root().string(), usb().string()}, std::time(nullptr))));
  EXPECT_THAT(o.out, StartsWith("{\n  \"success\": true,\n  \"certificates\": [\n    {\n"
                                "      \"cert_dir\": \"" +
                                root().string() + "/corvaneCA/USER/cn="));
  EXPECT_THAT(o.out, HasSubstr("\"key_scheme\": \"seed-cbc-sha1\""));
  EXPECT_THAT(o.out, HasSubstr("\n  \"searched\": [\n    \"" + root().string() + "\",\n    \"" +
                               usb().string() + "\"\n  ]\n}\n"));
}

TEST_F(CertListTest, ProgramLooksUnderHomeByDefault) {
  Outcome o = runCorvane("--list-certs", "HOME=" + shellQuoted(*base_));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("\n  \"searched\": [\n    \"" + root().string() + "\"\n  ]\n}\n"));
  EXPECT_THAT(o.out, Not(HasSubstr(usb().string())));
}

TEST(CertListProgram, UnwritableOutputExitsOne) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Outcome o = runCorvane("-list-certs -cert-root /nonexistent", "", "/dev/full");
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, StartsWith("JSON 출력 실패: "));
}

}  // namespace
}  // namespace corvane::cli
