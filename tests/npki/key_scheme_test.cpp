// A key file's scheme, as key loading and the certificate listing tell it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "npki/key_scheme.h"
#include "tests/npki/npki_test_util.h"

namespace corvane::npki {
namespace {

using der::Bytes;
using testutil::npkiDir;
using testutil::readBytes;

TEST(KeyScheme, ReadFromTheAlgorithmIdentifierAlone) {
  const Bytes pbes2 = readBytes(npkiDir() / "pbes2" / "signPri.key");
  const Bytes legacy = readBytes(npkiDir() / "legacy" / "signPri.key");
  auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  auto first = [](const Bytes& b) {
    return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(b.size(), kKeySchemeBytes)));
  };
  // The outer SEQUENCE of a key file whose algorithm is only `oid`.
  auto withOid = [](std::initializer_list<std::uint64_t> oid) {
    return der::sequence(
        {der::sequence({der::oid(oid), der::null()}), der::octetString(Bytes(32, 0x55))});
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::string_view scheme;
  };
  const Case cases[] = {
      {"PBES2 file", pbes2, "pbes2"},
      {"PBES2 first bytes", first(pbes2), "pbes2"},
      {"seedCBCWithSHA1 file", legacy, "seed-cbc-sha1"},
      {"seedCBCWithSHA1 first bytes", first(legacy), "seed-cbc-sha1"},
      {"bare seedCBC", withOid({1, 2, 410, 200004, 1, 4}), ""},
      {"PBES1", withOid({1, 2, 840, 113549, 1, 5, 3}), ""},
      {"PEM armour", text("-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIFDjBABgkqhkiG9w0BBQ0w"), ""},
      {"cut inside the OID", Bytes(pbes2.begin(), pbes2.begin() + 12), ""},
      {"empty", Bytes{}, ""},
      {"OID of another length", withOid({1, 2, 840, 113549, 1, 5}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keySchemeName(keySchemeOf(c.bytes)), c.scheme) << c.name;
  }
}

TEST(KeyScheme, OfTheOuterAlgorithmComparedArcByArc) {
  EXPECT_EQ(keySchemeOf(kPbes2Oid), KeyScheme::Pbes2);
  EXPECT_EQ(keySchemeOf(kSeedCbcWithSha1Oid), KeyScheme::SeedCbcWithSha1);
  EXPECT_EQ(keySchemeOf(der::Oid{1, 2, 410, 200004, 1, 15, 0}), KeyScheme::Other);
  EXPECT_EQ(keySchemeOf(der::Oid{1, 2, 410, 200004, 1, 4}), KeyScheme::Other);
  EXPECT_EQ(keySchemeOf(der::Oid{}), KeyScheme::Other);
}

}  // namespace
}  // namespace corvane::npki
