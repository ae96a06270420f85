// What a certificate says about itself and the date check before a key is
// decrypted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "npki/certificate.h"
#include "npki/key_pair.h"
#include "tests/npki/npki_test_util.h"
#include "tools/npki_fixtures/npki_fixtures.h"

namespace corvane::npki {
namespace {

using der::Bytes;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::kPassword;
using testutil::npkiDir;
using testutil::readBytes;

constexpr std::time_t kDay = 24 * 60 * 60;

// The local time zone for the length of a test: the dates in the messages are
// local dates, which in Seoul differ from UTC ones after 15:00 UTC.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// --- names, serial and times ---------------------------------------------------

struct Issued {
  ossl::EvpPkeyPtr caKey;
  ossl::X509Ptr ca;
  ossl::EvpPkeyPtr key;
};

// One CA and one institution key for the whole program: key generation is the
// slow part, and only the certificates differ between the cases.
const Issued& issued() {
  static const Issued* keys = [] {
    auto ca_key = fixtures::newRsaKey();
    auto key = fixtures::newRsaKey();
    if (!ca_key || !key) std::abort();
    auto ca = fixtures::makeCertificate(ca_key->get(), "corvane test CA", fixtures::CertKind::Ca,
                                        nullptr, nullptr, 1);
    if (!ca) std::abort();
    return new Issued{std::move(*ca_key), std::move(*ca), std::move(*key)};
  }();
  return *keys;
}

ossl::X509Ptr institutionCert(const std::string& cn, long serial,
                              const fixtures::Validity& validity = {}) {
  auto cert = fixtures::makeCertificate(issued().key.get(), cn, fixtures::CertKind::Institution,
                                        issued().ca.get(), issued().caKey.get(), serial, validity);
  EXPECT_TRUE(cert) << cert.error().text();
  return cert ? std::move(*cert) : nullptr;
}

TEST(CertificateInfo, NamesInRfc4514FormWithKoreanTextAsUtf8) {
  struct Case {
    std::string cn;
    std::string subject;  // as RFC 4514 writes it
  };
  const Case cases[] = {
      {"요양원()0012345678901234",
       "CN=요양원()0012345678901234,OU=long-term care,O=corvane test,C=KR"},
      // the characters RFC 4514 escapes inside a value
      {"요양원, 본점+1", "CN=요양원\\, 본점\\+1,OU=long-term care,O=corvane test,C=KR"},
      {"#1 \"센터\" ", "CN=\\#1 \\\"센터\\\"\\ ,OU=long-term care,O=corvane test,C=KR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cn);
    auto cert = institutionCert(c.cn, 0x3001);
    ASSERT_TRUE(cert);
    auto info = describeCertificate(cert.get());
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->subject, c.subject);
    EXPECT_EQ(info->issuer, "CN=corvane test CA,OU=AccreditedCA,O=corvane test,C=KR");
    EXPECT_EQ(info->commonName, c.cn);
  }
}

TEST(CertificateInfo, SerialInLowerCaseHex) {
  struct Case {
    long serial;
    const char* hex;
  };
  for (const Case& c : {Case{0x1001, "1001"}, Case{0xABCDEF, "abcdef"}, Case{1, "01"},
                        Case{0x7fffffffL, "7fffffff"}}) {
    auto cert = institutionCert("serial", c.serial);
    ASSERT_TRUE(cert);
    auto info = describeCertificate(cert.get());
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->serial, c.hex) << c.serial;
  }
}

TEST(CertificateInfo, SubjectWithoutCommonNameNamesItselfWhole) {
  ossl::X509Ptr cert(X509_new());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("요양원"), -1, -1, 0);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 0);
  auto info = describeCertificate(cert.get());
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->subject, "O=요양원");
  EXPECT_EQ(info->commonName, "O=요양원");
}

TEST(CertificateInfo, TimesAreSecondsSinceTheEpochInUtc) {
  struct Case {
    const char* text;  // UTCTime (13 characters) or GeneralizedTime (15)
    std::time_t at;
  };
  const Case cases[] = {
      {"700101000000Z", 0},
      {"491231235959Z", 2524607999},      // UTCTime years 00-49 are 20xx
      {"500101000000Z", -631152000},      // and 50-99 are 19xx
      {"20500101000000Z", 2524608000},    // GeneralizedTime from 2050 on
      {"20240229120000Z", 1709208000},    // a leap day
      {"99991231235959Z", 253402300799},  // "no well-defined expiration"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<ASN1_TIME, ossl::Deleter<ASN1_TIME_free>> t(ASN1_TIME_new());
    ASSERT_EQ(ASN1_TIME_set_string(t.get(), c.text), 1);
    auto at = certificateTime(t.get());
    ASSERT_TRUE(at) << at.error().text();
    EXPECT_EQ(*at, c.at);
  }
}

// --- days left and the date check ------------------------------------------------

TEST(CertificateDates, DaysLeftRoundsDownSoExpiryIsNegative) {
  struct Case {
    std::time_t untilExpiry;  // notAfter - now
    std::int64_t days;
  };
  const Case cases[] = {
      {0, 0},   {kDay - 1, 0}, {kDay, 1},       {30 * kDay + 5, 30},
      {-1, -1}, {-kDay, -1},   {-kDay - 1, -2}, {-400 * kDay, -400},
  };
  const std::time_t not_after = 1900000000;
  for (const Case& c : cases) {
    EXPECT_EQ(daysLeft(not_after, not_after - c.untilExpiry), c.days) << c.untilExpiry;
  }
}

TEST(CertificateDates, CheckRefusesOutsideThePeriodAndWarnsInsideThirtyDays) {
  ScopedTimeZone seoul("Asia/Seoul");
  const std::string_view name = "요양원()0012345678901234";
  const Validity info{
      .notBefore = 1861977600,  // 2029-01-01T16:00:00Z, 2029-01-02 in Seoul
      .notAfter = 1893528000,   // 2030-01-01T20:00:00Z, 2030-01-02 in Seoul
  };

  struct Case {
    const char* name;
    std::time_t now;
    const char* error;    // nullptr: accepted
    const char* warning;  // nullptr: no warning
  };
  const Case cases[] = {
      {"one second after expiry", info.notAfter + 1,
       "인증서 유효기간 만료: 요양원()0012345678901234 (만료 2030-01-02)", nullptr},
      {"long expired", info.notAfter + 400 * kDay,
       "인증서 유효기간 만료: 요양원()0012345678901234 (만료 2030-01-02)", nullptr},
      {"one second before the start", info.notBefore - 1,
       "인증서 유효기간 시작 전: 요양원()0012345678901234 (시작 2029-01-02)", nullptr},
      {"its last second", info.notAfter, nullptr,
       "⚠️ 인증서 만료 임박: 요양원()0012345678901234 (만료 2030-01-02, 0일 "
       "남음)"},
      {"twenty days and a half left", info.notAfter - 20 * kDay - kDay / 2, nullptr,
       "⚠️ 인증서 만료 임박: 요양원()0012345678901234 (만료 2030-01-02, 20일 "
       "남음)"},
      {"thirty days left", info.notAfter - 30 * kDay, nullptr,
       "⚠️ 인증서 만료 임박: 요양원()0012345678901234 (만료 2030-01-02, 30일 "
       "남음)"},
      {"a second more than thirty days", info.notAfter - 30 * kDay - 1, nullptr, nullptr},
      {"its first second", info.notBefore, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = checkValidity(name, info, c.now);
    if (c.error != nullptr) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text(), c.error);
      EXPECT_NE(checked.error().as<CertificateValidityError>(), nullptr);
      continue;
    }
    ASSERT_TRUE(checked) << checked.error().text();
    EXPECT_EQ(checked->value_or("(none)"), c.warning != nullptr ? c.warning : "(none)");
  }
}

// A subject that cannot be rendered (a BMPString CN of an odd number of bytes)
// blocks neither the check nor its message, while the description refuses it.
TEST(CertificateDates, CheckReadsOnlyTheDatesAndNamesAnyCertificate) {
  ScopedTimeZone seoul("Asia/Seoul");
  auto make = [](bool readable_cn) {
    ossl::X509Ptr cert(X509_new());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("요양원"), -1, -1, 0);
    if (readable_cn) {
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>("센터"), -1, -1, 0);
    } else {
      // A BMPString is two bytes a character; the API refuses an odd count,
      // so the value is cut after the entry is in.
      X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_BMPSTRING,
                                 reinterpret_cast<const unsigned char*>("\xC5\x94"), 2, -1, 0);
      ASN1_STRING_set(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 1)), "\xC5\x94\x00", 3);
    }
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), 1861977600);
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), 1893528000);
    return cert;
  };
  ossl::X509Ptr good = make(true);
  ossl::X509Ptr odd = make(false);
  EXPECT_EQ(certificateName(good.get()), "센터");
  EXPECT_FALSE(describeCertificate(odd.get()));
  (void)ossl::drainErrors();
  const std::string odd_name = certificateName(odd.get());
  EXPECT_THAT(odd_name, HasSubstr("/O="));
  EXPECT_THAT(odd_name, HasSubstr("/CN="));

  auto inside = checkValidity(odd.get(), 1861977600 + kDay);
  ASSERT_TRUE(inside) << inside.error().text();
  EXPECT_FALSE(inside->has_value());
  auto expired = checkValidity(odd.get(), 1893528000 + 1);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().text(), "인증서 유효기간 만료: " + odd_name + " (만료 2030-01-02)");
  auto early = checkValidity(good.get(), 1861977600 - 1);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().text(), "인증서 유효기간 시작 전: 센터 (시작 2029-01-02)");
}

// --- the check inside key loading --------------------------------------------------

class LoadKeyPairDates : public testutil::LogCapture {
 protected:
  // The committed PBES2 credential's period, read independently of the code
  // under test.
  void SetUp() override {
    LogCapture::SetUp();
    Bytes der = readBytes(npkiDir() / "pbes2" / "signCert.der");
    cert_ = testutil::parseCert(der);
    ASSERT_TRUE(cert_);
    int days = 0, secs = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &secs, nullptr, X509_get0_notAfter(cert_.get())), 1);
    const std::time_t now = std::time(nullptr);
    notAfter_ = now + static_cast<std::time_t>(days) * kDay + secs;
    ASSERT_EQ(ASN1_TIME_diff(&days, &secs, nullptr, X509_get0_notBefore(cert_.get())), 1);
    notBefore_ = now + static_cast<std::time_t>(days) * kDay + secs;
  }

  std::string dir() const { return (npkiDir() / "pbes2").string(); }

  ossl::X509Ptr cert_;
  std::time_t notBefore_ = 0, notAfter_ = 0;
};

TEST_F(LoadKeyPairDates, RefusesBeforeTheKeyFileIsRead) {
  // Only the certificate: a key file that is missing, or one that the
  // password would not open, never gets that far.
  testutil::TempDir only_cert;
  only_cert.write("signCert.der", readBytes(npkiDir() / "pbes2" / "signCert.der"));
  testutil::TempDir wrong_key;
  wrong_key.write("signCert.der", readBytes(npkiDir() / "pbes2" / "signCert.der"));
  wrong_key.write("signPri.key", der::view("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));

  struct Case {
    std::string dir;
    std::string password;
    std::time_t now;
    const char* prefix;
  };
  const Case cases[] = {
      {dir(), "not-the-password", notAfter_ + 1, "인증서 유효기간 만료: corvane 요양기관 (만료 "},
      {only_cert.path().string(), kPassword, notAfter_ + kDay,
       "인증서 유효기간 만료: corvane 요양기관 (만료 "},
      {wrong_key.path().string(), kPassword, notBefore_ - 1,
       "인증서 유효기간 시작 전: corvane 요양기관 (시작 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto kp = LoadKeyPair(c.dir, c.password, c.now);
    ASSERT_FALSE(kp);
    EXPECT_THAT(kp.error().text(), ::testing::StartsWith(c.prefix));
    EXPECT_NE(kp.error().as<CertificateValidityError>(), nullptr);
  }
  // Nothing was decrypted: no scheme was even recognised.
  EXPECT_THAT(logText(), Not(HasSubstr("인증서 포맷")));
}

TEST_F(LoadKeyPairDates, WarnsOnceWithinThirtyDaysAndLoads) {
  auto kp = LoadKeyPair(dir(), kPassword, notAfter_ - 10 * kDay - kDay / 2);
  ASSERT_TRUE(kp) << kp.error().text();
  const std::string log = logText();
  const std::string marker = "⚠️ 인증서 만료 임박: corvane 요양기관 (만료 ";
  ASSERT_THAT(log, HasSubstr(marker));
  EXPECT_THAT(log, HasSubstr(", 10일 남음)\n"));
  EXPECT_EQ(log.find(marker), log.rfind(marker));
  // before the key is decrypted
  EXPECT_LT(log.find(marker), log.find("인증서 포맷: PBES2"));
}

TEST_F(LoadKeyPairDates, NoWarningWithMoreThanThirtyDaysLeft) {
  for (std::time_t now : {notAfter_ - 31 * kDay, std::time(nullptr)}) {
    auto kp = LoadKeyPair(dir(), kPassword, now);
    ASSERT_TRUE(kp) << kp.error().text();
  }
  EXPECT_THAT(logText(), Not(HasSubstr("인증서 만료 임박")));
}

}  // namespace
}  // namespace corvane::npki
