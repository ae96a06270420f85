/*
 * Reads and writes DER tag-length-value elements over byte spans. Reader::next consumes one
 * element with an expected tag and moves its window past it. parseOnly requires that element to
 * fill the input exactly. encode writes the shortest length form.
 */
#include "tools/portal_sim/der.h"

namespace corvane::portal_sim::der {

std::optional<Element> Reader::next(std::uint8_t tag) {
  if (rest_.size() < 2 || rest_[0] != tag) return std::nullopt;
  std::size_t length = rest_[1];
  std::size_t header = 2;
  // In long form, 0x81 0xC8 gives length 200 with a three-byte header. 0x81 0x7F is refused
  // because it fits the short form, and so is a leading zero length byte.
  if (length & 0x80) {
    std::size_t count = length & 0x7F;
    // Indefinite lengths are BER, and four length bytes are far beyond any login message.
    if (count == 0 || count > 4 || rest_.size() < 2 + count) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | rest_[2 + i];
    // DER wants the shortest form.
    if (length < 0x80 || rest_[2] == 0) return std::nullopt;
    header += count;
  }
  // The header already fits in rest_, so the subtraction cannot wrap around.
  if (rest_.size() - header < length) return std::nullopt;
  Element e{tag, rest_.subspan(header, length), rest_.first(header + length)};
  rest_ = rest_.subspan(header + length);
  return e;
}

std::optional<Element> parseOnly(View data, std::uint8_t tag) {
  Reader r(data);
  auto e = r.next(tag);
  if (!e || !r.empty()) return std::nullopt;
  return e;
}

Bytes encode(std::uint8_t tag, View content) {
  Bytes out{tag};
  std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    Bytes len;
    // Length bytes are prepended most significant first. For 300 this gives 01 2C, preceded by
    // 0x82.
    for (; n != 0; n >>= 8) len.insert(len.begin(), static_cast<std::uint8_t>(n & 0xFF));
    out.push_back(static_cast<std::uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

}  // namespace corvane::portal_sim::der
