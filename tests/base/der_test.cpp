/*
 * Tests the DER codec: readElement's rejection of truncated, indefinite-length, non-minimal,
 * oversized and over-long-tag encodings, each matched by the start of its error text. Round trips
 * cover lengths, high tag numbers, integers and OIDs, and a final test checks SET OF ordering.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/der.h"

namespace corvane::der {
namespace {

using ::testing::StartsWith;

struct MalformedCase {
  const char* name;
  Bytes input;
  const char* error;
};

class MalformedDerTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDerTest, IsRejected) {
  auto e = readElement(GetParam().input);
  ASSERT_FALSE(e);
  // StartsWith compares only a prefix, so any text after the expected message may vary.
  EXPECT_THAT(e.error().text(), StartsWith(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDerTest,
    ::testing::Values(
        MalformedCase{"Empty", {}, "asn1: truncated element"},
        MalformedCase{"NoLength", {0x30}, "asn1: truncated element"},
        MalformedCase{"Indefinite", {0x30, 0x80, 0x00, 0x00}, "asn1: indefinite length"},
        MalformedCase{"ContentShort", {0x04, 0x05, 1, 2, 3}, "asn1: length 5 exceeds the 3"},
        MalformedCase{"LengthFieldShort", {0x04, 0x82, 0x01}, "asn1: truncated length"},
        MalformedCase{"LengthFieldTooLong", {0x04, 0x85, 0, 0, 0, 0, 1, 0}, "asn1: length field"},
        MalformedCase{
            "HugeLength", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0}, "asn1: length 4294967295"},
        MalformedCase{
            "LongFormForShort", {0x04, 0x81, 0x05, 1, 2, 3, 4, 5}, "asn1: non-minimal length"},
        MalformedCase{"LeadingZeroLength", {0x04, 0x82, 0x00, 0x85}, "asn1: non-minimal length"},
        MalformedCase{"HighTagTruncated", {0x1F, 0x81}, "asn1: truncated tag number"},
        MalformedCase{"HighTagTooLarge",
                      {0x1F, 0x81, 0x81, 0x81, 0x81, 0x01, 0x00},
                      "asn1: tag number too large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Der, LengthsRoundTripAcrossForms) {
  // The sizes straddle the short/long length boundary (127 and 128) and the one- and two-byte long
  // forms (255 and 256); 70000 needs three length bytes.
  for (std::size_t n : {0u, 127u, 128u, 255u, 256u, 70000u}) {
    Bytes enc = encode(tag::OctetString, Bytes(n, 0xAB));
    Bytes tail = enc;
    // The extra byte checks that readElement stops at the element's end and returns what follows
    // through `rest`.
    tail.push_back(0x99);
    ByteView rest;
    auto e = readElement(tail, &rest);
    ASSERT_TRUE(e) << n << ": " << e.error().text();
    EXPECT_EQ(e->content.size(), n);
    EXPECT_EQ(e->encoded.size(), enc.size());
    ASSERT_EQ(rest.size(), 1u);
  }
}

TEST(Der, HighTagNumberIsNotALowTag) {
  auto e = readElement(Bytes{0x9F, 0x21, 0x00});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number, 0x21u);
  // A high-tag-number element does not match its leading identifier byte through is().
  EXPECT_FALSE(e->is(0x9F));
}

TEST(Der, IntegersRoundTripAndRejectPadding) {
  for (std::int64_t v : std::initializer_list<std::int64_t>{0, 1, 127, 128, 255, 256, -1, -128,
                                                            -129, 2048, INT64_MAX, INT64_MIN}) {
    Bytes enc = integer(v);
    auto e = readElement(enc);
    ASSERT_TRUE(e);
    auto back = parseInteger(e->content);
    ASSERT_TRUE(back) << v;
    EXPECT_EQ(*back, v);
  }
  EXPECT_FALSE(parseInteger(Bytes{}));
  // Non-minimal forms are refused: a 0x00 before a byte without its top bit set, or a 0xFF before
  // one with it set. Nine content bytes exceed int64.
  EXPECT_FALSE(parseInteger(Bytes{0x00, 0x7F}));
  EXPECT_FALSE(parseInteger(Bytes{0xFF, 0x80}));
  EXPECT_FALSE(parseInteger(Bytes(9, 0x01)));
}

TEST(Der, OidTextAndEncodingAgree) {
  Bytes enc = oid({1, 2, 410, 200004, 10, 1, 1, 3});
  EXPECT_EQ(enc, (Bytes{0x06, 0x0A, 0x2A, 0x83, 0x1A, 0x8C, 0x9A, 0x44, 0x0A, 0x01, 0x01, 0x03}));
  // subspan(2) skips the tag and the one-byte length so that parseOid gets only the content.
  auto parsed = parseOid(ByteView(enc).subspan(2));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(oidText(*parsed), "1.2.410.200004.10.1.1.3");
  auto joint = parseOid(Bytes{0x88, 0x37});  // 2.999
  ASSERT_TRUE(joint);
  EXPECT_EQ(oidText(*joint), "2.999");
  EXPECT_FALSE(parseOid(Bytes{}));
  EXPECT_FALSE(parseOid(Bytes{0x2A, 0x86}));        // last arc unfinished
  EXPECT_FALSE(parseOid(Bytes{0x2A, 0x80, 0x01}));  // padded arc
}

TEST(Der, SetOfSortsByEncoding) {
  // DER SET OF orders members by their encoded bytes, so the 0x02 element comes first and, between
  // the two 0x04 elements, the one with length 0x00 comes before the one with 0x01.
  Bytes set = setOf({Bytes{0x04, 0x01, 0x02}, Bytes{0x02, 0x01, 0x05}, Bytes{0x04, 0x00}});
  EXPECT_EQ(set, (Bytes{0x31, 0x08, 0x02, 0x01, 0x05, 0x04, 0x00, 0x04, 0x01, 0x02}));
}

}  // namespace
}  // namespace corvane::der
