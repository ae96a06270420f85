#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// A small strict DER reader and writer. The NPKI key-file layouts and the
// login messages need raw elements, implicit tags and exact error texts that
// OpenSSL's template ASN.1 does not expose, so these few structures are walked
// and written by hand.
namespace corvane::der {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// First identifier octets of the universal types used here.
namespace tag {
inline constexpr std::uint8_t Integer = 0x02;
inline constexpr std::uint8_t BitString = 0x03;
inline constexpr std::uint8_t OctetString = 0x04;
inline constexpr std::uint8_t Null = 0x05;
inline constexpr std::uint8_t Oid = 0x06;
inline constexpr std::uint8_t PrintableString = 0x13;
inline constexpr std::uint8_t UtcTime = 0x17;
inline constexpr std::uint8_t Sequence = 0x30;
inline constexpr std::uint8_t Set = 0x31;
// [n] constructed, context-specific: explicit tags and implicit SET/SEQUENCE.
constexpr std::uint8_t context(unsigned n) {
  return static_cast<std::uint8_t>(0xA0 | n);
}
}  // namespace tag

struct Element {
  std::uint8_t identifier = 0;  // first identifier octet
  std::uint32_t number = 0;     // tag number, also for the high-tag-number form
  ByteView content;
  ByteView encoded;  // identifier, length and content

  // True for a low-tag-number element with exactly this first octet.
  [[nodiscard]] bool is(std::uint8_t id) const {
    return identifier == id && (identifier & 0x1F) != 0x1F;
  }
};

// Reads the element at the front of `in`. Definite minimal lengths only; a
// length that runs past the input, an indefinite length or an over-long
// length field is an error. `rest` receives the bytes after the element.
[[nodiscard]] Result<Element> readElement(ByteView in, ByteView* rest = nullptr);

// Walks the elements of one content octet string in order.
class Reader {
 public:
  explicit Reader(ByteView in) : rest_(in) {}

  [[nodiscard]] bool empty() const { return rest_.empty(); }
  // True when the next element exists and has this first identifier octet.
  [[nodiscard]] bool peekIs(std::uint8_t id) const;
  [[nodiscard]] Result<Element> next();
  // The next element, which must carry `id`.
  [[nodiscard]] Result<Element> next(std::uint8_t id);
  // The next element, which must carry `id`, as a reader over its content.
  [[nodiscard]] Result<Reader> enter(std::uint8_t id);

 private:
  ByteView rest_;
};

using Oid = std::vector<std::uint64_t>;

[[nodiscard]] Result<Oid> parseOid(ByteView content);
// Dotted text, "1.2.840.113549.1.5.13".
[[nodiscard]] std::string oidText(const Oid& oid);
// A minimal two's-complement INTEGER that fits 64 bits.
[[nodiscard]] Result<std::int64_t> parseInteger(ByteView content);
// The data octets of a BIT STRING content: unused-bit count 0..7, unused bits
// zero, no unused bits in an empty string.
[[nodiscard]] Result<Bytes> parseBitString(ByteView content);

// Writing. Every function returns one complete element.
[[nodiscard]] Bytes encode(std::uint8_t id, ByteView content);
[[nodiscard]] Bytes concat(std::initializer_list<ByteView> parts);
[[nodiscard]] Bytes sequence(std::initializer_list<ByteView> parts);
// SET OF with the members in DER order (ascending by their encodings).
[[nodiscard]] Bytes setOf(std::vector<Bytes> members);
[[nodiscard]] Bytes explicitTag(unsigned n, ByteView inner);
[[nodiscard]] Bytes oid(std::initializer_list<std::uint64_t> arcs);
[[nodiscard]] Bytes oid(const Oid& arcs);
[[nodiscard]] Bytes integer(std::int64_t value);
[[nodiscard]] Bytes octetString(ByteView data);
// A BIT STRING of whole octets (no unused bits).
[[nodiscard]] Bytes bitString(ByteView data);
[[nodiscard]] Bytes null();
// Fails on a character outside the PrintableString repertoire.
[[nodiscard]] Result<Bytes> printableString(std::string_view text);

inline ByteView view(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace corvane::der
