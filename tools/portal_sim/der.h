#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Just enough DER to take the login proofs apart: single-byte tags, definite
// lengths, nothing else. Anything outside that is treated as malformed, which
// is what the portal would do with a message it cannot read.
namespace corvane::portal_sim::der {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

struct Element {
  std::uint8_t tag = 0;
  View content;
  View whole;  // tag, length and content
};

class Reader {
 public:
  explicit Reader(View data) : rest_(data) {}

  [[nodiscard]] bool empty() const { return rest_.empty(); }
  [[nodiscard]] std::optional<std::uint8_t> peekTag() const {
    if (rest_.empty()) return std::nullopt;
    return rest_.front();
  }
  // The next element when it carries `tag`; nothing (and no progress) otherwise.
  [[nodiscard]] std::optional<Element> next(std::uint8_t tag);

 private:
  View rest_;
};

// One whole element with `tag` and no bytes after it.
[[nodiscard]] std::optional<Element> parseOnly(View data, std::uint8_t tag);

[[nodiscard]] Bytes encode(std::uint8_t tag, View content);

inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kPrintableString = 0x13;
inline constexpr std::uint8_t kSequence = 0x30;
[[nodiscard]] constexpr std::uint8_t contextTag(int n) {
  return static_cast<std::uint8_t>(0xA0 + n);
}

}  // namespace corvane::portal_sim::der
