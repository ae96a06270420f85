#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <optional>

#include "npki/key_file.h"
#include "npki/key_pair.h"
#include "npki/login_signature.h"
#include "npki/seed_cipher.h"
#include "tests/npki/npki_test_util.h"
#include "tools/npki_fixtures/npki_fixtures.h"

namespace corvane::npki {
namespace {

using der::Bytes;
using der::ByteView;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testutil::kPassword;
using testutil::npkiDir;
using testutil::readBytes;

// --- the committed fixtures, one per scheme ------------------------------------

struct SchemeCase {
  const char* dir;
  const char* logLine;
  const char* wrongPasswordPattern;
};

class FixtureKeyTest : public testutil::LogCapture,
                       public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(FixtureKeyTest, LoadsKeyMatchingCertificateAndRandomNum) {
  auto dir = npkiDir() / GetParam().dir;
  auto kp = LoadKeyPair(dir.string(), kPassword);
  ASSERT_TRUE(kp) << kp.error().text();
  EXPECT_EQ(X509_check_private_key(kp->cert.get(), kp->key.get()), 1);
  ASSERT_TRUE(kp->pkcs8.has_value());
  auto random_num = npki::ExtractNpkiRandomNum(kp->pkcs8->bytes());
  ASSERT_TRUE(random_num) << random_num.error().text();
  std::string hex = testutil::readText(dir / "randomnum.hex");
  EXPECT_EQ(fixtures::hex(*random_num) + "\n", hex);
  EXPECT_THAT(logText(), HasSubstr(GetParam().logLine));
  EXPECT_THAT(logText(), Not(HasSubstr(kPassword)));
}

TEST_P(FixtureKeyTest, WrongPasswordFailsInsideDecryption) {
  auto kp = LoadKeyPair((npkiDir() / GetParam().dir).string(), "corvane-fixture-2");
  ASSERT_FALSE(kp);
  EXPECT_THAT(kp.error().text(), MatchesRegex(GetParam().wrongPasswordPattern));
  EXPECT_THAT(kp.error().text(), Not(HasSubstr("corvane-fixture-2")));
}

constexpr const char* kLegacyLogLine = "인증서 포맷: seedCBCWithSHA1 (레거시 PBKDF1)";
// A wrong password mostly breaks the padding, else the PrivateKeyInfo.
constexpr const char* kLegacyWrongPassword =
    "(개인키 복호화 실패 \\(seedCBCWithSHA1\\): zero-IV 복호화 실패: .*"
    "|복호화된 PKCS#8 파싱 실패: .*)";

INSTANTIATE_TEST_SUITE_P(
    Schemes, FixtureKeyTest,
    ::testing::Values(
        SchemeCase{
            "pbes2", "인증서 포맷: PBES2 + PBKDF2 + SEED-CBC",
            "개인키 복호화 실패: (invalid PKCS#7 padding: [0-9]+|pkcs8: incorrect password)"},
        SchemeCase{"legacy", kLegacyLogLine, kLegacyWrongPassword}),
    [](const auto& info) { return std::string(info.param.dir); });

// --- files on disk ---------------------------------------------------------------

struct FileCase {
  const char* name;
  std::optional<const char*> cert;  // fixture file copied as signCert.der
  std::optional<const char*> key;   // fixture file copied as signPri.key
  const char* literalKey;           // or these bytes as signPri.key
  const char* expectedPrefix;
};

class KeyFilesTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(KeyFilesTest, FailsWithItsMessage) {
  const FileCase& c = GetParam();
  testutil::TempDir dir;
  if (c.cert) dir.write("signCert.der", readBytes(npkiDir() / *c.cert));
  if (c.key) dir.write("signPri.key", readBytes(npkiDir() / *c.key));
  if (c.literalKey != nullptr) dir.write("signPri.key", der::view(c.literalKey));
  auto kp = LoadKeyPair(dir.path().string(), kPassword);
  ASSERT_FALSE(kp);
  EXPECT_THAT(kp.error().text(), StartsWith(c.expectedPrefix));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFilesTest,
    ::testing::Values(
        // The certificate is read first, even when the key is missing too.
        FileCase{"NoFiles", std::nullopt, std::nullopt, nullptr, "인증서 파일 읽기 실패: open "},
        FileCase{"CertNotX509", "pbes2/signPri.key", "pbes2/signPri.key", nullptr,
                 "인증서 파싱 실패: "},
        FileCase{"NoKey", "pbes2/signCert.der", std::nullopt, nullptr,
                 "개인키 파일 읽기 실패: open "},
        FileCase{"PemKey", "pbes2/signCert.der", std::nullopt,
                 "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIFHDBOBgkqhkiG9w0BBQ0wQTApBgkq\n",
                 "개인키 포맷 감지 실패: EncryptedPrivateKeyInfo OID 감지 실패: asn1: "},
        FileCase{"EmptyKey", "pbes2/signCert.der", std::nullopt, "",
                 "개인키 포맷 감지 실패: EncryptedPrivateKeyInfo OID 감지 실패: asn1: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyFiles, MissingCertificateIsNamedByPath) {
  testutil::TempDir dir;
  auto kp = LoadKeyPair(dir.path().string(), kPassword);
  ASSERT_FALSE(kp);
  EXPECT_EQ(kp.error().text(), "인증서 파일 읽기 실패: open " +
                                   (dir.path() / "signCert.der").string() +
                                   ": No such file or directory");
}

// --- PBES2 files built piece by piece --------------------------------------------

const Bytes kPbes2Oid = der::oid({1, 2, 840, 113549, 1, 5, 13});
const Bytes kPbkdf2Oid = der::oid({1, 2, 840, 113549, 1, 5, 12});
const Bytes kSeedOid = der::oid({1, 2, 410, 200004, 1, 4});
const Bytes kSalt = {1, 2, 3, 4, 5, 6, 7, 8};
const Bytes kIv = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

Bytes pbes2File(ByteView scheme, ByteView params, ByteView ciphertext) {
  return der::sequence({der::sequence({scheme, params}), der::octetString(ciphertext)});
}
Bytes pbes2Params(ByteView kdf, ByteView cipher) {
  return der::sequence({kdf, cipher});
}
Bytes pbkdf2(ByteView kdf_params) {
  return der::sequence({kPbkdf2Oid, kdf_params});
}
Bytes kdfParams(std::int64_t iterations) {
  return der::sequence({der::octetString(kSalt), der::integer(iterations)});
}
Bytes seedCbc(ByteView iv) {
  return der::sequence({kSeedOid, der::octetString(iv)});
}

// SEED-CBC under PBKDF2-HMAC-SHA1(kPassword, kSalt, 2048) of `plain`, which is
// taken as already padded.
Bytes encryptForPbes2(ByteView plain) {
  Bytes key(16);
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(kPassword, 17, kSalt.data(), 8, 2048, EVP_sha1(), 16, key.data()), 1);
  auto ct = fixtures::seedCbcEncrypt(key, kIv, plain);
  EXPECT_TRUE(ct);
  return ct ? *ct : Bytes{};
}

Bytes validPbes2(ByteView plain) {
  return pbes2File(kPbes2Oid, pbes2Params(pbkdf2(kdfParams(2048)), seedCbc(kIv)),
                   encryptForPbes2(plain));
}

struct DecryptorCase {
  const char* name;
  Bytes file;
  const char* expected;
};

class Pbes2DecryptorTest : public testutil::LogCapture,
                           public ::testing::WithParamInterface<DecryptorCase> {};

TEST_P(Pbes2DecryptorTest, ReportsTheDecryptorsMessage) {
  auto key = decryptKeyFile(GetParam().file, kPassword);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text(), GetParam().expected);
}

std::vector<DecryptorCase> decryptorCases() {
  Bytes block(32, 0x41);
  Bytes good_params = pbes2Params(pbkdf2(kdfParams(2048)), seedCbc(kIv));
  Bytes bad_pad(32, 0x41);
  bad_pad.back() = 0x20;
  Bytes not_pkcs8 = fixtures::pkcs7Pad(Bytes(40, 0x30));
  return {
      {"BareSeedCbc", pbes2File(kSeedOid, der::octetString(kIv), block),
       "개인키 복호화 실패: pkcs8: only PBES2 supported"},
      {"ParamsNotSequence", pbes2File(kPbes2Oid, der::null(), block),
       "개인키 복호화 실패: pkcs8: invalid PBES2 parameters"},
      {"ParamsMissingCipher", pbes2File(kPbes2Oid, der::sequence({pbkdf2(kdfParams(1))}), block),
       "개인키 복호화 실패: pkcs8: invalid PBES2 parameters"},
      {"UnknownCipher",
       pbes2File(kPbes2Oid,
                 pbes2Params(pbkdf2(kdfParams(2048)),
                             der::sequence({der::oid({2, 16, 840, 1, 101, 3, 4, 1, 2}),
                                            der::octetString(kIv)})),
                 block),
       "개인키 복호화 실패: pkcs8: unsupported cipher (OID: 2.16.840.1.101.3.4.1.2)"},
      {"CipherParamsNotOctets",
       pbes2File(kPbes2Oid,
                 pbes2Params(pbkdf2(kdfParams(2048)), der::sequence({kSeedOid, der::null()})),
                 block),
       "개인키 복호화 실패: pkcs8: invalid cipher parameters"},
      {"UnknownKdf",
       pbes2File(
           kPbes2Oid,
           pbes2Params(der::sequence({der::oid({1, 3, 6, 1, 4, 1, 11591, 4, 11}), kdfParams(1)}),
                       seedCbc(kIv)),
           block),
       "개인키 복호화 실패: pkcs8: unsupported KDF (OID: 1.3.6.1.4.1.11591.4.11)"},
      {"KdfParamsWithoutIterations",
       pbes2File(kPbes2Oid,
                 pbes2Params(pbkdf2(der::sequence({der::octetString(kSalt)})), seedCbc(kIv)),
                 block),
       "개인키 복호화 실패: pkcs8: invalid KDF parameters"},
      {"ZeroIterations",
       pbes2File(kPbes2Oid, pbes2Params(pbkdf2(kdfParams(0)), seedCbc(kIv)), block),
       "개인키 복호화 실패: pkcs8: invalid KDF parameters"},
      {"HmacSha512Prf",
       pbes2File(
           kPbes2Oid,
           pbes2Params(pbkdf2(der::sequence(
                           {der::octetString(kSalt), der::integer(2048),
                            der::sequence({der::oid({1, 2, 840, 113549, 2, 11}), der::null()})})),
                       seedCbc(kIv)),
           block),
       "개인키 복호화 실패: pkcs8: unsupported hash function"},
      {"CiphertextNotWholeBlocks", pbes2File(kPbes2Oid, good_params, Bytes(1000, 0)),
       "개인키 복호화 실패: ciphertext length 1000 not multiple of block size"},
      {"EmptyCiphertext", pbes2File(kPbes2Oid, good_params, {}),
       "개인키 복호화 실패: empty ciphertext"},
      {"ShortIv",
       pbes2File(kPbes2Oid, pbes2Params(pbkdf2(kdfParams(2048)), seedCbc(Bytes(8, 1))), block),
       "개인키 복호화 실패: IV length 8 is not the SEED block size"},
      {"PaddingOutOfRange", validPbes2(bad_pad), "개인키 복호화 실패: invalid PKCS#7 padding: 32"},
      {"PlaintextNotPkcs8", validPbes2(not_pkcs8), "개인키 복호화 실패: pkcs8: incorrect password"},
  };
}

INSTANTIATE_TEST_SUITE_P(Files, Pbes2DecryptorTest, ::testing::ValuesIn(decryptorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A fresh RSA PrivateKeyInfo carrying a randomNum, shared by the cases below.
class SchemeEdgeTest : public testutil::LogCapture {
 protected:
  static void SetUpTestSuite() {
    auto key = fixtures::newRsaKey();
    ASSERT_TRUE(key);
    auto pki = fixtures::privateKeyInfo(key->get());
    ASSERT_TRUE(pki);
    pki_ = new Bytes(fixtures::withRandomNum(*pki, Bytes(20, 0x5A)));
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  static const Bytes& pki() { return *pki_; }

 private:
  static Bytes* pki_;
};
Bytes* SchemeEdgeTest::pki_ = nullptr;

TEST_F(SchemeEdgeTest, Pbes2LooseLastBytePaddingIsAccepted) {
  // Only the last padding byte counts for the PBES2 cipher.
  Bytes plain = fixtures::pkcs7Pad(pki());
  std::size_t pad = plain.back();
  if (pad > 1) plain[plain.size() - pad] ^= 0xFF;
  auto key = decryptKeyFile(validPbes2(plain), kPassword);
  ASSERT_TRUE(key) << key.error().text();
  ASSERT_TRUE(key->pkcs8);
  EXPECT_EQ(der::Bytes(key->pkcs8->bytes().begin(), key->pkcs8->bytes().end()), pki());
}

TEST_F(SchemeEdgeTest, Pbes2RawPassUsesTheFilesPrf) {
  // A raw pass that derived with HMAC-SHA1 whatever the file names would
  // lose the PrivateKeyInfo, and with it the NPKI random number, for the
  // HMAC-SHA256 files.
  for (int prf : {NID_hmacWithSHA1, NID_hmacWithSHA256}) {
    SCOPED_TRACE(OBJ_nid2sn(prf));
    auto file = fixtures::encryptPbes2(pki(), kPassword, Bytes(8, 0x21), 1000, prf);
    ASSERT_TRUE(file) << file.error().text();
    auto key = decryptKeyFile(*file, kPassword);
    ASSERT_TRUE(key) << key.error().text();
    ASSERT_TRUE(key->pkcs8.has_value());
    EXPECT_EQ(der::Bytes(key->pkcs8->bytes().begin(), key->pkcs8->bytes().end()), pki());
  }
}

TEST_F(SchemeEdgeTest, Pbes2WithAnotherCipherIsRefused) {
  auto file =
      fixtures::encryptPbes2(pki(), kPassword, Bytes(8, 7), 1000, NID_hmacWithSHA1, "AES-128-CBC");
  ASSERT_TRUE(file);
  auto key = decryptKeyFile(*file, kPassword);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text(),
            "개인키 복호화 실패: pkcs8: unsupported cipher (OID: 2.16.840.1.101.3.4.1.2)");
}

TEST_F(SchemeEdgeTest, LegacyRebuildsAnyIv) {
  for (int round = 0; round < 3; ++round) {
    auto iv = fixtures::randomBytes(16);
    ASSERT_TRUE(iv);
    auto file = fixtures::encryptLegacy(pki(), kPassword, Bytes(8, 3), 100, *iv);
    ASSERT_TRUE(file);
    auto plain = decryptSeedCBCWithSHA1(*file, kPassword);
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(*plain, pki());

    // The zero-IV pass differs from the truth in the first block only.
    auto dk = pbkdf1SHA1(kPassword, Bytes(8, 3), 100);
    auto parsed = der::readElement(*file);
    ASSERT_TRUE(parsed);
    der::Reader r(parsed->content);
    ASSERT_TRUE(r.next());
    auto ct = r.next(der::tag::OctetString);
    ASSERT_TRUE(ct);
    auto zero_iv = seedCBCDecryptRaw(ByteView(dk).first(16), Bytes(16, 0), ct->content);
    ASSERT_TRUE(zero_iv);
    ASSERT_EQ(zero_iv->size(), pki().size());
    auto header = privateKeyInfoHeader(pki().size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), plain->begin()));
    EXPECT_TRUE(std::equal(zero_iv->begin() + 16, zero_iv->end(), plain->begin() + 16));
  }
}

TEST_F(SchemeEdgeTest, LegacyFixtureDecryptsWithoutAnIvInTheFile) {
  auto key = decryptKeyFile(readBytes(npkiDir() / "legacy" / "signPri.key"), kPassword);
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_THAT(logText(), HasSubstr("인증서 포맷: seedCBCWithSHA1 (레거시 PBKDF1)"));
}

TEST(Pbkdf1, CountsBelowTwoGiveOneDigest) {
  Bytes salt = {0xAA, 0xBB};
  Bytes once(20);
  Bytes input = der::concat({der::view("pw"), salt});
  unsigned int n = 0;
  EVP_Digest(input.data(), input.size(), once.data(), &n, EVP_sha1(), nullptr);
  Bytes twice(20);
  EVP_Digest(once.data(), once.size(), twice.data(), &n, EVP_sha1(), nullptr);
  for (std::int64_t count : {-5, 0, 1}) {
    auto d = pbkdf1SHA1("pw", salt, count);
    EXPECT_EQ(Bytes(d.begin(), d.end()), once) << count;
  }
  auto d2 = pbkdf1SHA1("pw", salt, 2);
  EXPECT_EQ(Bytes(d2.begin(), d2.end()), twice);
}

TEST_F(SchemeEdgeTest, LegacyIterationCountsZeroAndOneAgree) {
  auto file = fixtures::encryptLegacy(pki(), kPassword, Bytes(8, 4), 1, Bytes(16, 9));
  ASSERT_TRUE(file);
  auto ct = der::readElement(*file);
  ASSERT_TRUE(ct);
  // Same ciphertext, file now says 0 rounds.
  der::Reader r(ct->content);
  ASSERT_TRUE(r.next());
  auto data = r.next(der::tag::OctetString);
  ASSERT_TRUE(data);
  auto zero =
      decryptSeedCBCWithSHA1(fixtures::legacyKeyFile(Bytes(8, 4), 0, data->content), kPassword);
  ASSERT_TRUE(zero) << zero.error().text();
  EXPECT_EQ(*zero, pki());
}

// Legacy files whose plaintext is chosen byte by byte.
Bytes legacyWithPlain(ByteView plain) {
  Bytes salt(8, 6);
  auto dk = pbkdf1SHA1(kPassword, salt, 10);
  auto ct = fixtures::seedCbcEncrypt(ByteView(dk).first(16), Bytes(16, 0), plain);
  EXPECT_TRUE(ct);
  return fixtures::legacyKeyFile(salt, 10, ct ? *ct : Bytes{});
}

std::vector<DecryptorCase> legacyCases() {
  Bytes offset_case(64, 0x41);
  offset_case[60] = 3;
  offset_case[61] = offset_case[62] = offset_case[63] = 4;
  Bytes zero_pad(32, 0x41);
  zero_pad.back() = 0;
  Bytes big_pad(32, 0x41);
  big_pad.back() = 17;
  Bytes short_plain = fixtures::pkcs7Pad(Bytes(3, 0x30));
  Bytes not_pkcs8 = fixtures::pkcs7Pad(Bytes(40, 0x30));
  const std::string prefix = "개인키 복호화 실패 (seedCBCWithSHA1): ";
  return {
      {"NotWholeBlocks", fixtures::legacyKeyFile(Bytes(8, 1), 1, Bytes(1000, 0)),
       "개인키 복호화 실패 (seedCBCWithSHA1): 암호문 길이 1000가 블록 크기의 배수가 아님"},
      {"PaddingByteDiffers", legacyWithPlain(offset_case),
       "개인키 복호화 실패 (seedCBCWithSHA1): zero-IV 복호화 실패: PKCS#7 패딩 검증 실패 (offset "
       "60)"},
      {"PaddingZero", legacyWithPlain(zero_pad),
       "개인키 복호화 실패 (seedCBCWithSHA1): zero-IV 복호화 실패: 잘못된 PKCS#7 패딩: 0"},
      {"PaddingTooLarge", legacyWithPlain(big_pad),
       "개인키 복호화 실패 (seedCBCWithSHA1): zero-IV 복호화 실패: 잘못된 PKCS#7 패딩: 17"},
      {"EmptyCiphertext", fixtures::legacyKeyFile(Bytes(8, 1), 1, {}),
       "개인키 복호화 실패 (seedCBCWithSHA1): zero-IV 복호화 실패: empty ciphertext"},
      {"PlaintextUnderOneBlock", legacyWithPlain(short_plain),
       "개인키 복호화 실패 (seedCBCWithSHA1): 복호화된 평문이 3바이트로 IV를 복원할 수 없음"},
      {"NotPkcs8", legacyWithPlain(not_pkcs8), "복호화된 PKCS#8 파싱 실패: not a PKCS #8 "},
      {"ParamsMissing",
       der::sequence(
           {der::sequence({der::oid({1, 2, 410, 200004, 1, 15})}), der::octetString(Bytes(16, 0))}),
       "개인키 복호화 실패 (seedCBCWithSHA1): seedCBCWithSHA1 ASN.1 파싱 실패: asn1: missing "
       "element"},
  };
}

class LegacyDecryptTest : public testutil::LogCapture,
                          public ::testing::WithParamInterface<DecryptorCase> {};

TEST_P(LegacyDecryptTest, ReportsItsMessage) {
  auto key = decryptKeyFile(GetParam().file, kPassword);
  ASSERT_FALSE(key);
  EXPECT_THAT(key.error().text(), StartsWith(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Files, LegacyDecryptTest, ::testing::ValuesIn(legacyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchemeEdgeTest, LegacyKeyNotLikeTheTemplateGetsTheTemplateAnyway) {
  // An EC PrivateKeyInfo is short (one-byte length) and not rsaEncryption.
  auto ec = fixtures::newEcKey();
  ASSERT_TRUE(ec);
  auto ec_pki = fixtures::privateKeyInfo(ec->get());
  ASSERT_TRUE(ec_pki);
  auto file = fixtures::encryptLegacy(*ec_pki, kPassword, Bytes(8, 5), 10, Bytes(16, 0x11));
  ASSERT_TRUE(file);
  auto plain = decryptSeedCBCWithSHA1(*file, kPassword);
  ASSERT_TRUE(plain);
  auto header = privateKeyInfoHeader(plain->size());
  EXPECT_TRUE(std::equal(header.begin(), header.end(), plain->begin()));
  auto key = decryptKeyFile(*file, kPassword);
  ASSERT_FALSE(key);
  EXPECT_THAT(key.error().text(), StartsWith("복호화된 PKCS#8 파싱 실패: "));
}

// --- files made by the openssl command line ---------------------------------------

class OpensslCliTest : public SchemeEdgeTest {
 protected:
  // Runs `openssl pkcs8 -topk8 -v2 seed-cbc` with `extra` over a fresh key.
  std::optional<Bytes> encryptWithCli(const std::string& extra, Bytes* plain_pki) {
    if (!std::filesystem::exists(CORVANE_OPENSSL_CLI)) return std::nullopt;
    auto key = fixtures::newRsaKey();
    EXPECT_TRUE(key);
    auto pki = fixtures::privateKeyInfo(key->get());
    EXPECT_TRUE(pki);
    *plain_pki = *pki;
    dir_.write("in.der", *pki);
    std::string cmd = std::string(CORVANE_OPENSSL_CLI) + " pkcs8 -topk8 -v2 seed-cbc " + extra +
                      " -provider legacy -provider default -inform DER -outform DER -in " +
                      (dir_.path() / "in.der").string() + " -out " +
                      (dir_.path() / "out.der").string() + " -passout pass:" + kPassword;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readBytes(dir_.path() / "out.der");
  }

 private:
  testutil::TempDir dir_;
};

TEST_F(OpensslCliTest, Sha1PrfFileGivesKeyAndRawBytes) {
  Bytes pki;
  auto file = encryptWithCli("-v2prf hmacWithSHA1", &pki);
  if (!file) GTEST_SKIP() << "no openssl command line";
  auto key = decryptKeyFile(*file, kPassword);
  ASSERT_TRUE(key) << key.error().text();
  ASSERT_TRUE(key->pkcs8);
  EXPECT_EQ(der::Bytes(key->pkcs8->bytes().begin(), key->pkcs8->bytes().end()), pki);
}

TEST_F(OpensslCliTest, DefaultPrfFileGivesKeyAndRawBytes) {
  Bytes pki;
  auto file = encryptWithCli("", &pki);
  if (!file) GTEST_SKIP() << "no openssl command line";
  auto key = decryptKeyFile(*file, kPassword);
  ASSERT_TRUE(key) << key.error().text();
  auto p = pki.data();
  const unsigned char* pp = p;
  ossl::Pkcs8InfoPtr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &pp, static_cast<long>(pki.size())));
  ossl::EvpPkeyPtr expected(EVP_PKCS82PKEY(p8.get()));
  EXPECT_EQ(EVP_PKEY_eq(key->key.get(), expected.get()), 1);
  // The raw pass follows the file's HMAC-SHA256 too.
  ASSERT_TRUE(key->pkcs8.has_value());
  EXPECT_EQ(der::Bytes(key->pkcs8->bytes().begin(), key->pkcs8->bytes().end()), pki);
}

// A legacy key file from legacy_keyfile.py: the key derivation in Python's
// hashlib, the encryption by `openssl enc -seed-cbc` under a random IV, the
// DER written by hand. It shares no code with the loader, so a misreading of
// the scheme cannot hide on both sides.
class IndependentLegacyFileTest : public testutil::LogCapture {
 protected:
  testutil::TempDir dir_;
};

TEST_F(IndependentLegacyFileTest, LoadsWithItsPasswordAndRefusesAnother) {
  if (!std::filesystem::exists(CORVANE_OPENSSL_CLI)) GTEST_SKIP() << "no openssl command line";
  // The script lies in tests/crypto, beside tests/testdata.
  const auto script = std::filesystem::path(::corvane::testing::testdataDir()).parent_path() /
                      "npki" / "legacy_keyfile.py";
  const std::string cmd = std::string(CORVANE_PYTHON3) + " " + script.string() + " " +
                          CORVANE_OPENSSL_CLI + " " + dir_.path().string() + " " + kPassword;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  auto kp = LoadKeyPair(dir_.path().string(), kPassword);
  ASSERT_TRUE(kp) << kp.error().text();
  EXPECT_EQ(X509_check_private_key(kp->cert.get(), kp->key.get()), 1);
  ASSERT_TRUE(kp->pkcs8.has_value());
  EXPECT_EQ(der::Bytes(kp->pkcs8->bytes().begin(), kp->pkcs8->bytes().end()),
            readBytes(dir_.path() / "plain.der"));
  EXPECT_THAT(logText(), HasSubstr(kLegacyLogLine));

  auto wrong = LoadKeyPair(dir_.path().string(), "corvane-fixture-2");
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error().text(), MatchesRegex(kLegacyWrongPassword));
}

}  // namespace
}  // namespace corvane::npki
