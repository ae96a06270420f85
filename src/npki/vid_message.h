#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane::npki {

// The DER `encryptedVID` of the KISA identification scheme: the virtual ID
// SHA-256(SHA-256(hashContent)) together with the random number, encrypted
// (RSAES-PKCS1-v1_5) to the RSA key of `server_cert_der`.
[[nodiscard]] Result<std::vector<std::uint8_t>> GenerateVidMsg(
    std::string_view idn, std::span<const std::uint8_t> random_num,
    std::span<const std::uint8_t> server_cert_der);

}  // namespace corvane::npki
