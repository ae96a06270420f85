#pragma once

#include <cstddef>
#include <string_view>

#include "base/der.h"

// The two schemes that encrypt an NPKI key file, told apart by the outer
// algorithm identifier of its EncryptedPrivateKeyInfo.
namespace corvane::npki {

// PKCS #5 PBES2 (PBKDF2 with SEED-CBC in NPKI files).
inline const der::Oid kPbes2Oid{1, 2, 840, 113549, 1, 5, 13};
// KISA seedCBCWithSHA1: PBKDF1-SHA1 and SEED-CBC.
inline const der::Oid kSeedCbcWithSha1Oid{1, 2, 410, 200004, 1, 15};

enum class KeyScheme {
  Pbes2,
  SeedCbcWithSha1,
  Other,
};

// The scheme an outer algorithm OID names; compared arc by arc.
[[nodiscard]] KeyScheme keySchemeOf(const der::Oid& outer_algorithm);

// How many leading bytes of a key file keySchemeOf needs.
inline constexpr std::size_t kKeySchemeBytes = 64;
// The scheme from the first bytes of a key file: only the headers of the two
// outer SEQUENCEs and the OID are read, so the first kKeySchemeBytes bytes
// are enough. Other when they are not of that shape.
[[nodiscard]] KeyScheme keySchemeOf(der::ByteView first_bytes);

// "pbes2", "seed-cbc-sha1", or "" for Other: the names -list-certs writes.
[[nodiscard]] std::string_view keySchemeName(KeyScheme scheme);

}  // namespace corvane::npki
