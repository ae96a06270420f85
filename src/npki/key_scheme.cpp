/*
 * Maps an NPKI key file's outer algorithm OID to a KeyScheme, either from a parsed OID or from
 * only the leading bytes of the file, and names each scheme for listings. The byte version skips
 * two SEQUENCE headers without needing their content, then reads the OID and defers to the OID
 * version. Any shape mismatch gives Other, never an error.
 */
#include "npki/key_scheme.h"

#include <cstdint>
#include <optional>

namespace corvane::npki {
namespace {

// Tag and header length of the element at the front of `in`; its content
// need not be there.
struct Header {
  std::uint8_t identifier = 0;
  std::size_t headerSize = 0;
};

// Accepts only single-byte tags and definite lengths with 1 to 4 length bytes. The length value
// itself is skipped, not decoded. For example, a length byte of 0x82 gives headerSize 4.
std::optional<Header> readHeader(der::ByteView in) {
  if (in.size() < 2 || (in[0] & 0x1F) == 0x1F) return std::nullopt;
  const std::uint8_t first = in[1];
  if (first < 0x80) return Header{in[0], 2};
  const std::size_t n = first & 0x7F;
  if (n == 0 || n > 4 || in.size() < 2 + n) return std::nullopt;
  return Header{in[0], 2 + n};
}

}  // namespace

KeyScheme keySchemeOf(const der::Oid& outer_algorithm) {
  if (outer_algorithm == kPbes2Oid) return KeyScheme::Pbes2;
  if (outer_algorithm == kSeedCbcWithSha1Oid) return KeyScheme::SeedCbcWithSha1;
  return KeyScheme::Other;
}

KeyScheme keySchemeOf(der::ByteView first_bytes) {
  der::ByteView rest = first_bytes;
  for (int level = 0; level < 2; ++level) {  // EncryptedPrivateKeyInfo, then its algorithm
    auto header = readHeader(rest);
    if (!header || header->identifier != der::tag::Sequence) return KeyScheme::Other;
    rest = rest.subspan(header->headerSize);
  }
  auto oid_element = der::readElement(rest);
  if (!oid_element || !oid_element->is(der::tag::Oid)) return KeyScheme::Other;
  auto oid = der::parseOid(oid_element->content);
  if (!oid) return KeyScheme::Other;
  return keySchemeOf(*oid);
}

std::string_view keySchemeName(KeyScheme scheme) {
  switch (scheme) {
    case KeyScheme::Pbes2:
      return "pbes2";
    case KeyScheme::SeedCbcWithSha1:
      return "seed-cbc-sha1";
    case KeyScheme::Other:
      break;
  }
  return "";
}

}  // namespace corvane::npki
