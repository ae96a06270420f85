#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

#include "npki/key_pair.h"
#include "npki/login_signature.h"
#include "tests/npki/npki_test_util.h"
#include "tools/npki_fixtures/npki_fixtures.h"

namespace corvane::npki {
namespace {

using der::Bytes;
using der::ByteView;
using ::testing::StartsWith;
using testutil::npkiDir;
using testutil::readBytes;

// --- ExtractNpkiRandomNum ------------------------------------------------------

const Bytes kRandomNumOid = der::oid({1, 2, 410, 200004, 10, 1, 1, 3});

Bytes attribute(ByteView type, std::vector<Bytes> values) {
  Bytes set_content;
  for (const Bytes& v : values) set_content.insert(set_content.end(), v.begin(), v.end());
  return der::sequence({type, der::encode(der::tag::Set, set_content)});
}

// A PrivateKeyInfo whose key bytes do not matter here, followed by `tail`.
Bytes pki(std::initializer_list<ByteView> attributes, ByteView tail = {}) {
  Bytes head = der::concat({der::integer(0),
                            der::sequence({der::oid({1, 2, 840, 113549, 1, 1, 1}), der::null()}),
                            der::octetString(Bytes(8, 0x11))});
  Bytes attrs;
  if (attributes.size() != 0) attrs = der::encode(der::tag::context(0), der::concat(attributes));
  return der::sequence({head, attrs, tail});
}

struct RandomNumCase {
  const char* name;
  Bytes input;
  Bytes expected;           // when no error is expected
  const char* errorPrefix;  // else
};

class RandomNumTest : public ::testing::TestWithParam<RandomNumCase> {};

TEST_P(RandomNumTest, Extracts) {
  const RandomNumCase& c = GetParam();
  auto r = ExtractNpkiRandomNum(c.input);
  if (c.errorPrefix != nullptr) {
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text(), StartsWith(c.errorPrefix));
  } else {
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.expected);
  }
}

std::vector<RandomNumCase> randomNumCases() {
  Bytes rnd = {0xDE, 0xAD, 0xBE, 0xEF, 0x00};
  Bytes other = der::oid({1, 2, 840, 113549, 1, 9, 20});
  return {
      {"NoAttributes", pki({}), {}, nullptr},
      {"OtherAttributesOnly", pki({attribute(other, {der::bitString(rnd)})}), {}, nullptr},
      {"Present", pki({attribute(other, {}), attribute(kRandomNumOid, {der::bitString(rnd)})}), rnd,
       nullptr},
      {"EmptySetSkipped",
       pki({attribute(kRandomNumOid, {}), attribute(kRandomNumOid, {der::bitString(Bytes{0x42})})}),
       {0x42},
       nullptr},
      {"FirstValueOnly",
       pki({attribute(kRandomNumOid, {der::bitString(Bytes{1}), der::bitString(Bytes{2})})}),
       {1},
       nullptr},
      {"UnusedBitsZero",
       pki({attribute(kRandomNumOid, {Bytes{0x03, 0x02, 0x03, 0xF8}})}),
       {0xF8},
       nullptr},
      {"EmptyBitString", pki({attribute(kRandomNumOid, {der::bitString({})})}), {}, nullptr},
      {"TrailingBytesIgnored", der::concat({pki({}), Bytes{0xFF, 0xFF}}), {}, nullptr},
      {"NextFieldNotAttributes", pki({}, der::encode(0x81, Bytes{0, 1})), {}, nullptr},
      {"ValueNotBitString",
       pki({attribute(kRandomNumOid, {der::octetString(rnd)})}),
       {},
       "NPKI random number 파싱 실패: "},
      {"UnusedBitsSet",
       pki({attribute(kRandomNumOid, {Bytes{0x03, 0x02, 0x03, 0xF9}})}),
       {},
       "NPKI random number 파싱 실패: "},
      {"UnusedBitsOverSeven",
       pki({attribute(kRandomNumOid, {Bytes{0x03, 0x02, 0x08, 0x00}})}),
       {},
       "NPKI random number 파싱 실패: "},
      {"Truncated", Bytes{0x30, 0x10, 0x02, 0x01, 0x00}, {}, "PKCS#8 ASN.1 파싱 실패: asn1: "},
      {"AttributeWithoutSet",
       pki({der::sequence({kRandomNumOid})}),
       {},
       "PKCS#8 ASN.1 파싱 실패: "},
      {"Empty", {}, {}, "PKCS#8 ASN.1 파싱 실패: "},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, RandomNumTest, ::testing::ValuesIn(randomNumCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- SignPKCS7 --------------------------------------------------------------------

// "공동인증서로그인" in EUC-KR, the text the login signs.
const Bytes kLoginText = {0xb0, 0xf8, 0xb5, 0xbf, 0xc0, 0xce, 0xc1, 0xf5,
                          0xbc, 0xad, 0xb7, 0xce, 0xb1, 0xd7, 0xc0, 0xce};

class SignTest : public testutil::LogCapture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    LogCapture::SetUp();
    auto kp = npki::LoadKeyPair((npkiDir() / GetParam()).string(), testutil::kPassword);
    ASSERT_TRUE(kp) << kp.error().text();
    kp_ = std::move(*kp);
  }
  npki::KeyPair kp_;
};

TEST_P(SignTest, VerifiesWithOpenSslAgainstTheCa) {
  auto sig = SignPKCS7(kp_.cert.get(), kp_.key.get(), kLoginText);
  ASSERT_TRUE(sig) << sig.error().text();

  const unsigned char* p = sig->data();
  ossl::Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(sig->size())));
  ASSERT_TRUE(p7);
  Bytes ca_der = readBytes(npkiDir() / "ca.der");
  ossl::X509StorePtr store(X509_STORE_new());
  ossl::X509Ptr ca = testutil::parseCert(ca_der);
  ASSERT_TRUE(ca);
  ASSERT_EQ(X509_STORE_add_cert(store.get(), ca.get()), 1);
  ossl::BioPtr out(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PKCS7_verify(p7.get(), nullptr, store.get(), nullptr, out.get(), 0), 1)
      << ossl::drainErrors();
  char* data = nullptr;
  long n = BIO_get_mem_data(out.get(), &data);
  EXPECT_EQ(Bytes(data, data + n), kLoginText);
}

// Walks the SignedData element by element.
TEST_P(SignTest, HasTheExactStructure) {
  std::time_t before = std::time(nullptr);
  auto sig = SignPKCS7(kp_.cert.get(), kp_.key.get(), kLoginText);
  ASSERT_TRUE(sig) << sig.error().text();

  const Bytes sha256_alg = der::sequence({der::oid({2, 16, 840, 1, 101, 3, 4, 2, 1})});
  auto take = [](der::Reader& r, std::uint8_t tag) {
    auto e = r.next(tag);
    EXPECT_TRUE(e) << e.error().text();
    return e ? *e : der::Element{};
  };
  auto bytes = [](ByteView v) { return Bytes(v.begin(), v.end()); };

  auto top_el = der::readElement(*sig);
  ASSERT_TRUE(top_el);
  der::Reader content_info(top_el->content);
  EXPECT_EQ(bytes(take(content_info, der::tag::Oid).encoded),
            der::oid({1, 2, 840, 113549, 1, 7, 2}));
  der::Reader explicit0(take(content_info, der::tag::context(0)).content);
  der::Reader sd(take(explicit0, der::tag::Sequence).content);
  EXPECT_EQ(bytes(take(sd, der::tag::Integer).encoded), der::integer(1));
  EXPECT_EQ(bytes(take(sd, der::tag::Set).content), sha256_alg);
  der::Reader encap(take(sd, der::tag::Sequence).content);
  EXPECT_EQ(bytes(take(encap, der::tag::Oid).encoded), der::oid({1, 2, 840, 113549, 1, 7, 1}));
  der::Reader econtent(take(encap, der::tag::context(0)).content);
  EXPECT_EQ(bytes(take(econtent, der::tag::OctetString).content), kLoginText);

  der::Reader certs(take(sd, der::tag::context(0)).content);
  Bytes cert_der = bytes(take(certs, der::tag::Sequence).encoded);
  EXPECT_TRUE(certs.empty()) << "more than one certificate";
  EXPECT_EQ(cert_der, readBytes(npkiDir() / GetParam() / "signCert.der"));

  der::Reader signer_infos(take(sd, der::tag::Set).content);
  der::Reader si(take(signer_infos, der::tag::Sequence).content);
  EXPECT_TRUE(signer_infos.empty());
  EXPECT_TRUE(sd.empty()) << "CRLs or extra fields";
  EXPECT_EQ(bytes(take(si, der::tag::Integer).encoded), der::integer(1));
  auto issuer = ossl::toDer(i2d_X509_NAME, X509_get_issuer_name(kp_.cert.get()));
  auto serial = ossl::toDer(i2d_ASN1_INTEGER, X509_get0_serialNumber(kp_.cert.get()));
  EXPECT_EQ(bytes(take(si, der::tag::Sequence).encoded), der::sequence({*issuer, *serial}));
  EXPECT_EQ(bytes(take(si, der::tag::Sequence).encoded), sha256_alg);

  der::Element attrs_el = take(si, der::tag::context(0));
  der::Reader attrs(attrs_el.content);
  std::vector<Bytes> encodings;
  std::vector<Bytes> types;
  while (!attrs.empty()) {
    der::Element a = take(attrs, der::tag::Sequence);
    encodings.push_back(bytes(a.encoded));
    der::Reader ar(a.content);
    types.push_back(bytes(take(ar, der::tag::Oid).encoded));
  }
  ASSERT_EQ(types.size(), 3u);
  EXPECT_TRUE(std::is_sorted(encodings.begin(), encodings.end()));
  EXPECT_EQ(types[0], der::oid({1, 2, 840, 113549, 1, 9, 3}));
  EXPECT_EQ(types[1], der::oid({1, 2, 840, 113549, 1, 9, 5}));
  EXPECT_EQ(types[2], der::oid({1, 2, 840, 113549, 1, 9, 4}));
  EXPECT_EQ(encodings[0],
            der::sequence({types[0], der::setOf({der::oid({1, 2, 840, 113549, 1, 7, 1})})}));
  EXPECT_EQ(
      encodings[2],
      der::sequence({types[2], der::setOf({der::octetString(testutil::sha256(kLoginText))})}));
  // signingTime: UTCTime YYMMDDHHMMSSZ of now.
  ASSERT_EQ(encodings[1].size(), 2u + 11 + 2 + 2 + 13);
  std::string time_text(encodings[1].end() - 13, encodings[1].end());
  EXPECT_EQ(encodings[1][encodings[1].size() - 15], der::tag::UtcTime);
  EXPECT_EQ(time_text.back(), 'Z');
  ASSERT_TRUE(std::all_of(time_text.begin(), time_text.end() - 1, ::isdigit)) << time_text;
  const auto field = [&](int i) { return std::stoi(time_text.substr(2 * i, 2)); };
  using namespace std::chrono;
  const sys_seconds signed_at = sys_days(year(2000 + field(0)) / field(1) / field(2)) +
                                hours(field(3)) + minutes(field(4)) + seconds(field(5));
  EXPECT_LE(std::abs(static_cast<long>(signed_at.time_since_epoch().count() - before)), 60);

  EXPECT_EQ(bytes(take(si, der::tag::Sequence).encoded),
            der::sequence({der::oid({1, 2, 840, 113549, 1, 1, 11})}));
  Bytes signature = bytes(take(si, der::tag::OctetString).content);
  EXPECT_TRUE(si.empty()) << "unsigned attributes";

  // The signature covers the attributes re-tagged as SET OF.
  Bytes signed_set(attrs_el.encoded.begin(), attrs_el.encoded.end());
  signed_set[0] = der::tag::Set;
  ossl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr,
                                    X509_get0_pubkey(kp_.cert.get()), nullptr),
            1);
  EXPECT_EQ(EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), signed_set.data(),
                             signed_set.size()),
            1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SignTest, ::testing::Values("pbes2", "legacy"),
                         [](const auto& info) { return std::string(info.param); });

TEST(SignRefusal, KeysThatCannotSignForTheCertificate) {
  auto kp = npki::LoadKeyPair((npkiDir() / "pbes2").string(), testutil::kPassword);
  ASSERT_TRUE(kp);
  auto ec = fixtures::newEcKey();
  auto other_rsa = fixtures::newRsaKey(1024);
  ASSERT_TRUE(ec && other_rsa);

  auto with_ec = SignPKCS7(kp->cert.get(), ec->get(), kLoginText);
  ASSERT_FALSE(with_ec);
  EXPECT_EQ(with_ec.error().text(), "서명자 추가 실패: unsupported key type EC");

  auto mismatched = SignPKCS7(kp->cert.get(), other_rsa->get(), kLoginText);
  ASSERT_FALSE(mismatched);
  EXPECT_THAT(mismatched.error().text(),
              StartsWith("서명자 추가 실패: private key does not match the certificate"));
}

}  // namespace
}  // namespace corvane::npki
