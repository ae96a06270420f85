/*
 * Reads and writes DER. readElement splits one identifier, length and content element off a byte
 * view, refusing non-minimal and indefinite forms. Reader walks sibling elements by replacing its
 * remaining view with whatever follows each one, and enter descends into an element's content. The
 * encoders prefix content with an identifier and a minimal length, so elements nest by passing
 * one's bytes as another's content.
 */
#include "base/der.h"

#include <algorithm>
#include <cstring>

namespace corvane::der {

Result<Element> readElement(ByteView in, ByteView* rest) {
  if (in.empty()) return fail("asn1: truncated element (no identifier)");
  Element e;
  e.identifier = in[0];
  std::size_t pos = 1;
  // Low bits of 0x1F mean the number follows in base-128 digits, with the high bit marking more.
  // For example, 0x1F 0x81 0x00 gives 128. A leading 0x80 digit would be a padding zero, and a
  // fifth digit is refused, so numbers stay within 28 bits.
  if ((e.identifier & 0x1F) != 0x1F) {
    e.number = e.identifier & 0x1F;
  } else {
    std::uint32_t number = 0;
    for (int i = 0;; ++i) {
      if (pos >= in.size()) return fail("asn1: truncated tag number");
      std::uint8_t b = in[pos++];
      if (i == 0 && b == 0x80) return fail("asn1: non-minimal tag number");
      if (i == 4) return fail("asn1: tag number too large");
      number = (number << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    // Numbers below 31 fit in the identifier byte itself, so the long form for them is not
    // minimal.
    if (number < 0x1F) return fail("asn1: non-minimal tag number");
    e.number = number;
  }

  if (pos >= in.size()) return fail("asn1: truncated element (no length)");
  std::uint8_t first = in[pos++];
  std::size_t length = 0;
  // The short form covers lengths up to 127. Otherwise the low bits count the big-endian length
  // bytes: at most four, with no leading zero, and never for a length the short form could hold.
  // So 0x81 0x7F is refused, while 0x82 0x01 0x2C is 300.
  if (first < 0x80) {
    length = first;
  } else if (first == 0x80) {
    return fail("asn1: indefinite length is not DER");
  } else {
    std::size_t count = first & 0x7F;
    if (count > 4) return failf("asn1: length field of {} bytes is too long", count);
    if (in.size() - pos < count) return fail("asn1: truncated length");
    if (in[pos] == 0) return fail("asn1: non-minimal length");
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | in[pos + i];
    pos += count;
    if (length < 0x80) return fail("asn1: non-minimal length");
  }
  // Compares against the remaining size rather than computing pos + length, so the check cannot
  // overflow.
  if (in.size() - pos < length) {
    return failf("asn1: length {} exceeds the {} remaining bytes", length, in.size() - pos);
  }
  // Both views point into `in` and are valid only while its bytes are.
  e.content = in.subspan(pos, length);
  e.encoded = in.first(pos + length);
  if (rest != nullptr) *rest = in.subspan(pos + length);
  return e;
}

bool Reader::peekIs(std::uint8_t id) const {
  return !rest_.empty() && rest_[0] == id;
}

// Each call consumes one element. On failure rest_ stays as it was, because readElement writes it
// only on success.
Result<Element> Reader::next() {
  if (rest_.empty()) return fail("asn1: missing element");
  return readElement(rest_, &rest_);
}

Result<Element> Reader::next(std::uint8_t id) {
  auto e = next();
  if (!e) return e;
  if (!e->is(id)) {
    return failf("asn1: structure error: expected tag 0x{:02x}, found 0x{:02x}", id, e->identifier);
  }
  return e;
}

// The outer reader has already moved past the element; the returned reader sees only its content.
Result<Reader> Reader::enter(std::uint8_t id) {
  auto e = next(id);
  if (!e) return std::unexpected(std::move(e.error()));
  return Reader(e->content);
}

Result<Oid> parseOid(ByteView content) {
  if (content.empty()) return fail("asn1: empty OBJECT IDENTIFIER");
  Oid arcs;
  std::uint64_t value = 0;
  bool in_arc = false;
  // Each arc is base-128, and the check before the shift refuses an arc that would lose bits. The
  // first value packs two arcs as X*40+Y, with X = 2 taking every value from 80. For example,
  // bytes 2A 86 48 give 42, which is 1.2, then 6*128+72 = 840, so the result is 1.2.840.
  for (std::uint8_t b : content) {
    if (!in_arc && b == 0x80) return fail("asn1: non-minimal OBJECT IDENTIFIER arc");
    if (value > (UINT64_MAX >> 7)) return fail("asn1: OBJECT IDENTIFIER arc too large");
    value = (value << 7) | (b & 0x7F);
    in_arc = (b & 0x80) != 0;
    if (!in_arc) {
      if (arcs.empty()) {
        std::uint64_t top = value < 40 ? 0 : (value < 80 ? 1 : 2);
        arcs.push_back(top);
        arcs.push_back(value - 40 * top);
      } else {
        arcs.push_back(value);
      }
      value = 0;
    }
  }
  if (in_arc) return fail("asn1: truncated OBJECT IDENTIFIER");
  return arcs;
}

std::string oidText(const Oid& oid) {
  std::string out;
  for (std::size_t i = 0; i < oid.size(); ++i) {
    if (i != 0) out += '.';
    out += std::to_string(oid[i]);
  }
  return out;
}

Result<std::int64_t> parseInteger(ByteView content) {
  if (content.empty()) return fail("asn1: empty INTEGER");
  // A leading 00 before a byte below 0x80, or FF before one at or above it, only repeats the sign.
  if (content.size() > 1 &&
      ((content[0] == 0x00 && content[1] < 0x80) || (content[0] == 0xFF && content[1] >= 0x80))) {
    return fail("asn1: non-minimal INTEGER");
  }
  if (content.size() > 8) return fail("asn1: INTEGER too large");
  // Starts from all ones when the first byte is negative, so shifting the bytes in sign-extends:
  // FF 7F gives -129.
  std::uint64_t v = (content[0] & 0x80) != 0 ? UINT64_MAX : 0;
  for (std::uint8_t b : content) v = (v << 8) | b;
  return static_cast<std::int64_t>(v);
}

Result<Bytes> parseBitString(ByteView content) {
  if (content.empty()) return fail("asn1: empty BIT STRING");
  // The first byte counts the unused bits of the last byte, which must be zero; the returned bytes
  // drop that count.
  unsigned unused = content[0];
  if (unused > 7) return failf("asn1: BIT STRING with {} unused bits", unused);
  if (content.size() == 1 && unused != 0) return fail("asn1: empty BIT STRING with unused bits");
  if (unused != 0 && (content.back() & ((1u << unused) - 1)) != 0) {
    return fail("asn1: BIT STRING unused bits are not zero");
  }
  return Bytes(content.begin() + 1, content.end());
}

Bytes encode(std::uint8_t id, ByteView content) {
  Bytes out;
  out.reserve(content.size() + 6);
  out.push_back(id);
  std::size_t n = content.size();
  // Below 128 the length uses the short form; otherwise it is 0x80|count followed by the fewest
  // big-endian bytes. For example, 300 gives 0x82 0x01 0x2C, the form readElement accepts.
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    std::uint8_t len[sizeof(std::size_t)];
    int count = 0;
    for (std::size_t v = n; v != 0; v >>= 8) len[count++] = static_cast<std::uint8_t>(v);
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    while (count > 0) out.push_back(len[--count]);
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes sequence(std::initializer_list<ByteView> parts) {
  return encode(tag::Sequence, concat(parts));
}

Bytes setOf(std::vector<Bytes> members) {
  // Octet-wise comparison; a shorter encoding that is a prefix sorts first.
  std::sort(members.begin(), members.end(), [](const Bytes& a, const Bytes& b) {
    std::size_t n = std::min(a.size(), b.size());
    int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    return c != 0 ? c < 0 : a.size() < b.size();
  });
  Bytes content;
  for (const Bytes& m : members) content.insert(content.end(), m.begin(), m.end());
  return encode(tag::Set, content);
}

Bytes explicitTag(unsigned n, ByteView inner) {
  return encode(tag::context(n), inner);
}

Bytes oid(const Oid& arcs) {
  Bytes content;
  auto put = [&content](std::uint64_t v) {
    // Ten groups of seven bits hold any 64-bit arc. Every byte but the last carries the
    // continuation bit, so 840 gives 0x86 0x48.
    std::uint8_t tmp[10];
    int count = 0;
    do {
      tmp[count++] = static_cast<std::uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    while (count > 1) content.push_back(static_cast<std::uint8_t>(tmp[--count] | 0x80));
    content.push_back(tmp[0]);
  };
  // Fewer than two arcs give empty content.
  if (arcs.size() >= 2) {
    put(arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  }
  return encode(tag::Oid, content);
}

Bytes oid(std::initializer_list<std::uint64_t> arcs) {
  return oid(Oid(arcs));
}

Bytes integer(std::int64_t value) {
  Bytes content;
  auto v = static_cast<std::uint64_t>(value);
  // Writes all eight bytes, then strips the leading sign-only bytes: 128 leaves 00 80, and -1
  // leaves FF.
  for (int shift = 56; shift >= 0; shift -= 8)
    content.push_back(static_cast<std::uint8_t>(v >> shift));
  // Drop leading octets that only repeat the sign.
  std::size_t start = 0;
  while (start + 1 < content.size() && ((content[start] == 0x00 && content[start + 1] < 0x80) ||
                                        (content[start] == 0xFF && content[start + 1] >= 0x80))) {
    ++start;
  }
  return encode(tag::Integer, ByteView(content).subspan(start));
}

Bytes octetString(ByteView data) {
  return encode(tag::OctetString, data);
}

Bytes bitString(ByteView data) {
  Bytes content;
  content.reserve(data.size() + 1);
  content.push_back(0);
  content.insert(content.end(), data.begin(), data.end());
  return encode(tag::BitString, content);
}

Bytes null() {
  return {tag::Null, 0x00};
}

Result<Bytes> printableString(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The error gives the byte offset of the first character outside the PrintableString set.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::string_view(" '()+,-./:=?").find(c) != std::string_view::npos;
    if (!ok) return failf("asn1: invalid PrintableString character at offset {}", i);
  }
  return encode(tag::PrintableString, view(text));
}

}  // namespace corvane::der
