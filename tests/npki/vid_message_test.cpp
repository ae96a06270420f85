#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "npki/vid_message.h"
#include "tests/npki/npki_test_util.h"
#include "tools/npki_fixtures/npki_fixtures.h"

namespace corvane::npki {
namespace {

using der::Bytes;
using der::ByteView;
using ::testing::StartsWith;
using testutil::npkiDir;
using testutil::readBytes;

const Bytes kSha256Null = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                           0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00};
const Bytes kRsaNull = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                        0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

Bytes bytes(ByteView v) {
  return Bytes(v.begin(), v.end());
}

// The portal's side: the server key decrypts the message.
class VidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_der_ = readBytes(npkiDir() / "server" / "portal.der");
    std::string pem = testutil::readText(npkiDir() / "server" / "portal-key.pem");
    ossl::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    server_key_.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(server_key_);
  }

  struct Opened {
    Bytes encrypted;
    Bytes virtualId;
    Bytes randomBits;
  };

  // Checks the outer fields and returns the decrypted content.
  Opened open(ByteView msg) {
    Opened out;
    auto top = der::readElement(msg);
    EXPECT_TRUE(top);
    if (!top) return out;
    Bytes prefix = der::concat({Bytes{0xA0, 0x03, 0x02, 0x01, 0x00, 0xA1, 0x0F}, kSha256Null,
                                Bytes{0xA2, 0x0F}, kRsaNull});
    EXPECT_TRUE(top->content.size() > prefix.size() &&
                std::equal(prefix.begin(), prefix.end(), top->content.begin()));
    der::Reader r(top->content.subspan(prefix.size()));
    auto cert_id = r.next(der::tag::context(3));
    EXPECT_TRUE(cert_id);
    ossl::X509Ptr cert = testutil::parseCert(server_der_);
    auto issuer = ossl::toDer(i2d_X509_NAME, X509_get_issuer_name(cert.get()));
    auto serial = ossl::toDer(i2d_ASN1_INTEGER, X509_get0_serialNumber(cert.get()));
    EXPECT_EQ(bytes(cert_id->content), der::sequence({*issuer, *serial}));
    auto enc = r.next(der::tag::context(4));
    EXPECT_TRUE(enc);
    EXPECT_TRUE(r.empty());
    auto octets = der::readElement(enc->content);
    EXPECT_TRUE(octets && octets->is(der::tag::OctetString));
    out.encrypted = bytes(octets->content);
    EXPECT_EQ(out.encrypted.size(), 256u);

    ossl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, server_key_.get(), nullptr));
    EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    Bytes plain(256);
    std::size_t len = plain.size();
    EXPECT_EQ(
        EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, out.encrypted.data(), out.encrypted.size()),
        1);
    plain.resize(len);
    auto content = der::readElement(plain);
    EXPECT_TRUE(content);
    der::Reader cr(content->content);
    auto vid = cr.enter(der::tag::Sequence);
    EXPECT_TRUE(vid);
    auto alg = vid->next(der::tag::context(0));
    EXPECT_EQ(bytes(alg->content), kSha256Null);
    out.virtualId = bytes(vid->next(der::tag::OctetString)->content);
    out.randomBits = bytes(cr.next(der::tag::BitString)->encoded);
    return out;
  }

  Bytes server_der_;
  ossl::EvpPkeyPtr server_key_;
};

struct VidCase {
  const char* name;
  std::string idn;
  Bytes randomNum;
  Bytes hashContent;  // the expected DER the virtual ID is hashed from
};

class VidContentTest : public VidTest, public ::testing::WithParamInterface<VidCase> {};

TEST_P(VidContentTest, PortalRecomputesTheVirtualId) {
  const VidCase& c = GetParam();
  auto msg = GenerateVidMsg(c.idn, c.randomNum, server_der_);
  ASSERT_TRUE(msg) << msg.error().text();
  Opened o = open(*msg);
  EXPECT_EQ(o.virtualId, testutil::sha256(testutil::sha256(c.hashContent)));
  EXPECT_EQ(o.randomBits, der::bitString(c.randomNum));
}

std::vector<VidCase> vidCases() {
  Bytes rnd = testutil::fromHex(testutil::readText(npkiDir() / "pbes2" / "randomnum.hex"));
  Bytes with_rnd = der::concat({Bytes{0x30, 0x19, 0x13, 0x00, 0x03, 0x15, 0x00}, rnd});
  return {
      {"LoginWithFixtureRandom", "", rnd, with_rnd},
      {"EmptyRandom", "", {}, Bytes{0x30, 0x05, 0x13, 0x00, 0x03, 0x01, 0x00}},
      {"WithIdn",
       "8001011234567",
       {0x01, 0x02},
       der::concat({Bytes{0x30, 0x14, 0x13, 0x0D}, der::view("8001011234567"),
                    Bytes{0x03, 0x03, 0x00, 0x01, 0x02}})},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, VidContentTest, ::testing::ValuesIn(vidCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VidTest, RandomPaddingChangesOnlyTheCiphertext) {
  Bytes rnd(20, 0x33);
  auto a = GenerateVidMsg("", rnd, server_der_);
  auto b = GenerateVidMsg("", rnd, server_der_);
  ASSERT_TRUE(a && b);
  Opened oa = open(*a);
  Opened ob = open(*b);
  EXPECT_NE(oa.encrypted, ob.encrypted);
  EXPECT_EQ(oa.virtualId, ob.virtualId);
}

struct VidErrorCase {
  const char* name;
  std::string idn;
  std::size_t randomLength;
  int certKind;  // 0 portal fixture, 1 EC certificate, 2 not a certificate
  const char* expected;
};

class VidErrorTest : public VidTest, public ::testing::WithParamInterface<VidErrorCase> {};

TEST_P(VidErrorTest, Fails) {
  const VidErrorCase& c = GetParam();
  Bytes cert = server_der_;
  if (c.certKind == 1) {
    auto ec = fixtures::newEcKey();
    ASSERT_TRUE(ec);
    auto ec_cert = fixtures::makeCertificate(ec->get(), "ec.portal", fixtures::CertKind::Server,
                                             nullptr, nullptr, 7);
    ASSERT_TRUE(ec_cert) << ec_cert.error().text();
    cert = *ossl::toDer(i2d_X509, static_cast<const X509*>(ec_cert->get()));
  } else if (c.certKind == 2) {
    cert = {0x30, 0x03, 0x02, 0x01, 0x00};
  }
  auto msg = GenerateVidMsg(c.idn, Bytes(c.randomLength, 0x77), cert);
  ASSERT_FALSE(msg);
  EXPECT_THAT(msg.error().text(), StartsWith(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VidErrorTest,
    ::testing::Values(
        VidErrorCase{"EcServerCert", "", 20, 1, "서버 인증서가 RSA 키가 아님"},
        VidErrorCase{"NotACertificate", "", 20, 2, "서버 인증서 파싱 실패: "},
        VidErrorCase{
            "IdnNotPrintable", "홍길동", 20, 0,
            "HashContent 직렬화 실패: asn1: invalid PrintableString character at offset 0"},
        VidErrorCase{
            "IdnWithAt", "a@b", 20, 0,
            "HashContent 직렬화 실패: asn1: invalid PrintableString character at offset 1"},
        VidErrorCase{"TooLongForTheKey", "", 300, 0, "RSA 암호화 실패: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::npki
