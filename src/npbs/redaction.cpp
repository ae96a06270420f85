/*
 * Replaces personal values in captured portal exchanges with keyed look-alikes. Pseudonyms derives
 * each replacement from HMAC-SHA256 under one random key. Digits stay digits of the same length,
 * letters keep their case, Hangul and Han characters stay in their blocks, and a valid day becomes
 * another valid day written the same way. It remembers every value and day it replaced, so the
 * same input always gets the same output for the life of the object. redactAnswer walks SSV
 * records or Dataset XML and adds new values through of(). redactRequest only swaps values that an
 * earlier answer, or a session parameter, has already recorded, so answers must go through before
 * the requests that echo them.
 */
#include "npbs/redaction.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <utility>

#include "base/utf8.h"
#include "npbs/convert.h"
#include "npbs/dataset.h"
#include "npbs/html_entities.h"

namespace corvane::npbs {
namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

// Keyed bytes for one value, as many as its pseudonym needs: HMAC-SHA256 of
// a counter and the value under the capture's key.
class KeyedStream {
 public:
  // The input is a kind byte and then the value, so one value under the kinds 'n', 'v' and 'd'
  // gives unrelated streams.
  KeyedStream(std::span<const std::uint8_t, 32> key, char kind, std::string_view value)
      : key_(key) {
    input_.push_back(kind);
    input_.append(value);
  }
  // The key is only borrowed through a span; the object wipes just its own output block.
  ~KeyedStream() { OPENSSL_cleanse(block_.data(), block_.size()); }
  KeyedStream(const KeyedStream&) = delete;
  KeyedStream& operator=(const KeyedStream&) = delete;

  // Reads four bytes big-endian and refills when fewer than four are left, so each 32-byte block
  // gives eight values; used_ starts at 32, so the first call refills.
  std::uint32_t next() {
    if (used_ + 4 > block_.size()) refill();
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | block_[used_++];
    return v;
  }

 private:
  // Each block is the HMAC of a 4-byte big-endian counter followed by the input; counter 1 gives
  // the prefix bytes 00 00 00 01, so no two blocks of one stream repeat.
  void refill() {
    std::string message(4, '\0');
    for (int i = 0; i < 4; ++i) message[i] = static_cast<char>((counter_ >> (24 - 8 * i)) & 0xff);
    message += input_;
    ++counter_;
    unsigned int n = 0;
    if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), block_.data(),
             &n) == nullptr ||
        n != block_.size()) {
      std::abort();  // SHA-256 HMAC is always there; without it no pseudonym is safe
    }
    OPENSSL_cleanse(message.data(), message.size());
    used_ = 0;
  }

  std::span<const std::uint8_t, 32> key_;
  std::string input_;
  std::uint32_t counter_ = 0;
  std::array<std::uint8_t, 32> block_{};
  // 32 means nothing is left in the block.
  std::size_t used_ = 32;
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Callers pass at most four digits already checked to be digits, so the sum stays small.
int number(std::string_view digits) {
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

// ok() rejects days the month lacks: 2023, 2, 30 fails, while 2024, 2, 29 passes.
bool validDay(int y, int m, int d) {
  if (y < 1900 || y > 2099) return false;
  return year_month_day{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                        std::chrono::day(static_cast<unsigned>(d))}
      .ok();
}

// A date at `at` in `text`: "YYYYMMDD" as a whole digit run (or the first
// eight digits of a YYYYMMDDhhmmss run), or "YYYY-MM-DD" with "-", "." or
// "/" between. `digits` is the day as yyyymmdd, `length` how much it covers.
struct DateAt {
  std::string digits;
  std::size_t length = 0;
  char separator = 0;  // 0: none
};

std::size_t digitRun(std::string_view text, std::size_t at) {
  std::size_t n = 0;
  while (at + n < text.size() && isDigit(text[at + n])) ++n;
  return n;
}

// Only a run of exactly 8 or 14 digits can be a compact date; a 14-digit run covers just its first
// eight, so the time digits are left to the caller.
std::optional<DateAt> dateAt(std::string_view text, std::size_t at) {
  const std::size_t run = digitRun(text, at);
  if (run == 8 || run == 14) {
    std::string_view d = text.substr(at, 8);
    if (validDay(number(d.substr(0, 4)), number(d.substr(4, 2)), number(d.substr(6, 2)))) {
      return DateAt{std::string(d), 8, 0};
    }
    return std::nullopt;
  }
  // The size check makes positions at+4 through at+9 readable below.
  if (run != 4 || at + 10 > text.size()) return std::nullopt;
  const char sep = text[at + 4];
  if (sep != '-' && sep != '.' && sep != '/') return std::nullopt;
  // The day must be exactly two digits, so "2024-03-051" is not a date; both separators must
  // match.
  if (digitRun(text, at + 5) != 2 || text[at + 7] != sep || digitRun(text, at + 8) != 2) {
    return std::nullopt;
  }
  const int y = number(text.substr(at, 4)), m = number(text.substr(at + 5, 2)),
            d = number(text.substr(at + 8, 2));
  if (!validDay(y, m, d)) return std::nullopt;
  // "2024.03.05" gives digits "20240305", length 10 and separator '.'.
  return DateAt{fmt::format("{:04}{:02}{:02}", y, m, d), 10, sep};
}

std::string writeDay(std::string_view yyyymmdd, char separator) {
  if (separator == 0) return std::string(yyyymmdd);
  return fmt::format("{}{}{}{}{}", yyyymmdd.substr(0, 4), separator, yyyymmdd.substr(4, 2),
                     separator, yyyymmdd.substr(6, 2));
}

// n comes from validUtf8Length, so the bytes are already known to form one well-formed sequence; n
// of 4 falls to the default branch.
std::uint32_t codePoint(std::string_view s, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k]));
  };
  switch (n) {
    case 1:
      return b(i);
    case 2:
      return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3:
      return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
             (b(i + 3) & 0x3F);
  }
}

// Writes at most three bytes; its callers pass only Hangul syllables and Han ideographs, all below
// U+10000.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The Hangul syllables block and the CJK Unified Ideographs block; a character in one is replaced
// by one from the same block.
constexpr std::uint32_t kHangulFirst = 0xAC00, kHangulCount = 11172;
constexpr std::uint32_t kHanFirst = 0x4E00, kHanCount = 0x9FFF - 0x4E00 + 1;

// The whole value reads as a date (in one of the forms dateAt knows).
std::optional<DateAt> wholeDate(std::string_view value) {
  // "20240305" is a whole date, while "20240305120000" is not: its run covers the value, but a
  // value without separators must be exactly eight digits long.
  if (value.empty() || !isDigit(value.front())) return std::nullopt;
  auto date = dateAt(value, 0);
  if (!date) return std::nullopt;
  const std::size_t covered = date->separator == 0 ? digitRun(value, 0) : date->length;
  if (covered != value.size() || (date->separator == 0 && value.size() != 8)) return std::nullopt;
  return date;
}

// Returns the text between the blanks and sets lead to the number of blanks cut from the front.
std::string_view trimBlanks(std::string_view s, std::size_t& lead) {
  constexpr std::string_view kBlanks = " \t\r\n";
  lead = 0;
  while (lead < s.size() && kBlanks.find(s[lead]) != std::string_view::npos) ++lead;
  std::size_t end = s.size();
  while (end > lead && kBlanks.find(s[end - 1]) != std::string_view::npos) --end;
  return s.substr(lead, end - lead);
}

}  // namespace

// ---- Pseudonyms

Pseudonyms Pseudonyms::withRandomKey() {
  // The key is copied into the object and the local copy is wiped; without random bytes the run
  // stops rather than pseudonymize under a weak key.
  std::array<std::uint8_t, 32> key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) std::abort();
  Pseudonyms p{std::span<const std::uint8_t, 32>(key)};
  OPENSSL_cleanse(key.data(), key.size());
  return p;
}

Pseudonyms::Pseudonyms(std::span<const std::uint8_t, 32> key) {
  std::copy(key.begin(), key.end(), key_.begin());
}

Pseudonyms::~Pseudonyms() {
  OPENSSL_cleanse(key_.data(), key_.size());
}

// The source's key is wiped, so only one object holds it.
Pseudonyms::Pseudonyms(Pseudonyms&& other) noexcept
    : key_(other.key_), values_(std::move(other.values_)), days_(std::move(other.days_)) {
  OPENSSL_cleanse(other.key_.data(), other.key_.size());
}

Pseudonyms& Pseudonyms::operator=(Pseudonyms&& other) noexcept {
  if (this != &other) {
    key_ = other.key_;
    values_ = std::move(other.values_);
    days_ = std::move(other.days_);
    OPENSSL_cleanse(other.key_.data(), other.key_.size());
  }
  return *this;
}

// Uses the 'n' stream of the run alone, so a run always gets the same digits under one key, but
// nothing is recorded, so known() cannot find it. "0104567890" keeps its leading '0' and gets nine
// drawn digits; a draw is taken even for a kept zero.
std::string Pseudonyms::digitsOf(std::string_view run) const {
  KeyedStream stream(key_, 'n', run);
  std::string out;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const std::uint32_t r = stream.next();
    // A leading zero stays (a code "010"), any other leading digit stays
    // non-zero, so a number keeps its length.
    if (i == 0 && run[0] == '0') {
      out.push_back('0');
    } else if (i == 0) {
      out.push_back(static_cast<char>('1' + r % 9));
    } else {
      out.push_back(static_cast<char>('0' + r % 10));
    }
  }
  return out;
}

// Each character draws from a stream seeded by the whole value, so "Kim A" and "Kim B" share no
// letters of their pseudonyms.
std::string Pseudonyms::make(std::string_view value) {
  KeyedStream stream(key_, 'v', value);
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (isDigit(c)) {
      // A date or a kept leading zero is only looked for where a digit run begins.
      const bool starts_run = i == 0 || !isDigit(value[i - 1]);
      if (starts_run) {
        if (auto date = dateAt(value, i)) {
          // days_ keys on the day alone, so "20240305" and "2024-03-05" map to one replacement
          // day, each written in its own form.
          auto [it, added] = days_.try_emplace(date->digits);
          if (added) {
            // A day between 1920-01-01 and 2029-12-31, keyed by the day alone.
            KeyedStream day_stream(key_, 'd', date->digits);
            constexpr sys_days kFirst = sys_days(std::chrono::year(1920) / 1 / 1);
            constexpr sys_days kLast = sys_days(std::chrono::year(2029) / 12 / 31);
            // The number of days from the first to the last day inclusive; the draw modulo that
            // picks an offset from 1920-01-01.
            const auto span = static_cast<std::uint32_t>((kLast - kFirst).count() + 1);
            const year_month_day day(kFirst + std::chrono::days(day_stream.next() % span));
            it->second =
                fmt::format("{:04}{:02}{:02}", static_cast<int>(day.year()),
                            static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
          }
          out += writeDay(it->second, date->separator);
          i += date->length;
          // After a 14-digit run, i points inside the run, so the six time digits are not run
          // starts and each gets a drawn digit from 0 to 9.
          continue;  // a time after the day (YYYYMMDDhhmmss) follows as digits
        }
      }
      const std::uint32_t r = stream.next();
      // A leading zero stays and other leading digits stay non-zero, so the run keeps its length
      // and its zero-prefix.
      if (starts_run && c == '0') {
        out.push_back('0');
      } else if (starts_run) {
        out.push_back(static_cast<char>('1' + r % 9));
      } else {
        out.push_back(static_cast<char>('0' + r % 10));
      }
      ++i;
      continue;
    }
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      // Upper case maps to A–Z and lower case to a–z.
      const char base = c <= 'Z' ? 'A' : 'a';
      out.push_back(static_cast<char>(base + stream.next() % 26));
      ++i;
      continue;
    }
    const std::size_t n = validUtf8Length(value, i);
    if (n == 0) {
      out.push_back('?');  // not text: nothing of it is kept
      ++i;
      continue;
    }
    const std::uint32_t cp = codePoint(value, i, n);
    if (cp >= kHangulFirst && cp < kHangulFirst + kHangulCount) {
      appendUtf8(out, kHangulFirst + stream.next() % kHangulCount);
    } else if (cp >= kHanFirst && cp < kHanFirst + kHanCount) {
      appendUtf8(out, kHanFirst + stream.next() % kHanCount);
    } else {
      // Spaces, punctuation and other scripts are copied, so separators and word boundaries
      // survive.
      out.append(value.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string Pseudonyms::of(std::string_view value) {
  // An empty value stays empty and is not recorded.
  if (value.empty()) return {};
  // The memo keeps one value's pseudonym stable; make alone would also repeat it, but the memo is
  // what known() and inText read.
  if (auto it = values_.find(value); it != values_.end()) return it->second;
  std::string pseudonym = make(value);
  values_.emplace(std::string(value), pseudonym);
  return pseudonym;
}

std::optional<std::string> Pseudonyms::known(std::string_view value) const {
  if (auto it = values_.find(value); it != values_.end()) return it->second;
  // A whole-value date is also found through the day memo, so "2024.03.05" is answered from a day
  // first seen as "20240305", written with dots.
  if (auto date = wholeDate(value)) {
    if (auto it = days_.find(date->digits); it != days_.end()) {
      return writeDay(it->second, date->separator);
    }
  }
  return std::nullopt;
}

std::string Pseudonyms::knownOr(std::string_view value) const {
  auto p = known(value);
  // Values never seen are returned unchanged.
  return p ? std::move(*p) : std::string(value);
}

std::string Pseudonyms::inText(std::string_view text) {
  // Values long enough to be told apart from ordinary words and numbers,
  // longest first so that a name inside a longer known value is not cut.
  std::array<std::vector<const std::pair<const std::string, std::string>*>, 256> by_first{};
  for (const auto& entry : values_) {
    const std::string& v = entry.first;
    // Any byte at 0x80 or above means a multi-byte character; six bytes is two three-byte Hangul
    // syllables.
    const bool has_multibyte = std::ranges::any_of(v, [](char c) { return (c & 0x80) != 0; });
    if (v.size() < (has_multibyte ? 6u : 4u)) continue;  // two syllables, or four ASCII
    // Buckets by first byte, so each text position only tries values that start with its byte.
    by_first[static_cast<unsigned char>(v[0])].push_back(&entry);
  }
  for (auto& bucket : by_first) {
    std::ranges::sort(bucket, [](auto* a, auto* b) { return a->first.size() > b->first.size(); });
  }

  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    // Within a bucket the longest match wins, because each bucket was sorted by length, longest
    // first.
    for (const auto* entry : by_first[static_cast<unsigned char>(text[i])]) {
      if (text.substr(i).starts_with(entry->first)) {
        out += entry->second;
        i += entry->first.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    if (isDigit(text[i]) && (i == 0 || !isDigit(text[i - 1]))) {
      const std::size_t run = digitRun(text, i);
      auto date = dateAt(text, i);
      // A separated date ("2024-03-05", run 4) is replaced only when its day is already known; an
      // 8- or 14-digit date always is, and make records its day.
      if (date && (run > 6 || days_.contains(date->digits))) {
        const std::string pseudonym = make(text.substr(i, date->length));
        out += pseudonym;
        i += date->length;
        continue;
      }
      // Runs of up to six digits (counts, short codes, months) are kept; "1234567" becomes seven
      // keyed digits.
      if (run > 6) {
        out += digitsOf(text.substr(i, run));
      } else {
        out.append(text.substr(i, run));
      }
      i += run;
      continue;
    }
    // Bytes that are not valid UTF-8 are copied one at a time so the loop always advances.
    const std::size_t n = std::max<std::size_t>(1, validUtf8Length(text, i));
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

// ---- Cells

bool keepsCell(std::string_view column, std::string_view value) {
  // True means the cell is written as sent; false sends it through Pseudonyms::of.
  if (value.empty()) return true;
  // Amounts, counts, minutes and rates: summed and compared by the fetches.
  static constexpr std::array<std::string_view, 20> kMeasures{
      "AMT",  "AMT28", "COST",   "FREQ", "UPRC", "TMN",     "CNT",   "_RT",     "RATE",  "PROT",
      "BATH", "CARE",  "YOYANG", "NBA",  "SBA",  "TOT_CTR", "TRANS", "PERCENT", "SCORE", "PNT"};
  // Measures are matched by column-name suffix, whatever the value.
  for (std::string_view m : kMeasures) {
    if (column.ends_with(m)) return true;
  }
  const bool all_digits = std::ranges::all_of(value, isDigit);
  // Months (the billing and service months a run asks for) and years.
  if (all_digits && value.size() == 6) {
    // "202403" is a month and kept; "202413" fails the month check and falls through.
    const int y = number(value.substr(0, 4)), m = number(value.substr(4, 2));
    if (y >= 1900 && y <= 2099 && m >= 1 && m <= 12) return true;
  }
  if (value.size() == 7 && (value[4] == '-' || value[4] == '.') &&
      std::ranges::all_of(value.substr(0, 4), isDigit) &&
      std::ranges::all_of(value.substr(5), isDigit)) {
    const int y = number(value.substr(0, 4)), m = number(value.substr(5, 2));
    if (y >= 1900 && y <= 2099 && m >= 1 && m <= 12) return true;
  }
  // A four-digit value is a year only in a column whose name suggests one: containing YY or YEAR,
  // or ending in _YR.
  if (all_digits && value.size() == 4 &&
      (column.find("YY") != std::string_view::npos ||
       column.find("YEAR") != std::string_view::npos || column.ends_with("_YR"))) {
    return true;
  }
  // Codes and flags: converters turn them into names; none is long enough to
  // tell a person.
  const bool ascii_code = std::ranges::all_of(
      value, [](char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
  // Short ASCII codes of up to three letters or digits are kept in any column.
  if (ascii_code && value.size() <= 3) return true;
  // The names of those codes (a service type, a grade) are the portal's
  // words; replaced, they would collide with the names the converters give.
  for (std::string_view code : {"001", "002", "003", "004", "005", "006", "007"}) {
    if (value == serviceTypeName(code)) return true;
  }
  // The suffix is six bytes in UTF-8, so at most two more bytes may precede it, such as one digit.
  if (value.ends_with("등급") && value.size() <= std::string_view("등급").size() + 2) return true;
  // Longer codes of up to eight characters are kept only in _CD and _YN columns.
  if (ascii_code && value.size() <= 8 && (column.ends_with("_CD") || column.ends_with("_YN"))) {
    return true;
  }
  return false;
}

namespace {

// ---- Dataset XML

// The value of attribute `name` in a start tag, either quote.
std::string_view attribute(std::string_view tag, std::string_view name) {
  // The name must follow a blank, so looking for id skips rowid="…"; the search then resumes after
  // that occurrence.
  std::size_t from = 0;
  while (true) {
    const std::size_t at = tag.find(name, from);
    if (at == std::string_view::npos) return {};
    from = at + name.size();
    const bool own_name = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' ||
                                     tag[at - 1] == '\n' || tag[at - 1] == '\r');
    std::size_t k = from;
    while (k < tag.size() && tag[k] == ' ') ++k;
    if (!own_name || k >= tag.size() || tag[k] != '=') continue;
    ++k;
    while (k < tag.size() && tag[k] == ' ') ++k;
    // An unquoted value gives an empty result.
    if (k >= tag.size() || (tag[k] != '"' && tag[k] != '\'')) return {};
    const char quote = tag[k];
    const std::size_t end = tag.find(quote, k + 1);
    if (end == std::string_view::npos) return {};
    return tag.substr(k + 1, end - k - 1);
  }
}

// The element name of a tag "<Name ...>".
std::string_view tagName(std::string_view tag) {
  // Starts after '<', so a closing tag "</Col>" gives "/Col".
  std::size_t n = 1;
  while (n < tag.size() && tag[n] != ' ' && tag[n] != '>' && tag[n] != '/' && tag[n] != '\t' &&
         tag[n] != '\n' && tag[n] != '\r') {
    ++n;
  }
  return tag.substr(1, n - 1);
}

using ValueRule = std::function<std::string(std::string_view decoded)>;

// A value's text as it stands between its tags: blanks at either end kept
// (the reader trims them), the rest decoded, replaced and escaped again.
void appendValue(std::string& out, std::string_view raw, const ValueRule& rule) {
  std::size_t lead = 0;
  std::string_view inner = trimBlanks(raw, lead);
  // Text made only of blanks, such as the indentation between tags, is copied untouched.
  if (inner.empty()) {
    out.append(raw);
    return;
  }
  std::string decoded = decodeHtmlEntities(inner);
  std::size_t decoded_lead = 0;
  // Trimmed again because entities such as &#32; can decode to blanks; those are written decoded
  // around the new value.
  std::string_view value = trimBlanks(decoded, decoded_lead);
  out.append(raw.substr(0, lead));
  out.append(decoded.substr(0, decoded_lead));
  // The replaced value is escaped again by appendEscaped in its attribute mode before it goes back
  // into the XML.
  appendEscaped(out, rule(value), /*attribute=*/true);
  out.append(decoded.substr(decoded_lead + value.size()));
  out.append(raw.substr(lead + inner.size()));
}

// Copies every tag as it is and hands each stretch of text to `text_rule`,
// or, inside a Col or Parameter element, to `value_rule(element, id)`.
// CDATA sections are text. Nothing but text changes, so the element
// structure stays whatever the input was.
std::string walkXml(
    std::string_view body,
    const std::function<ValueRule(std::string_view element, std::string_view id)>& value_rule,
    Pseudonyms& names) {
  std::string out;
  // The extra eighth leaves room for replacements and escapes that come out longer.
  out.reserve(body.size() + body.size() / 8);
  ValueRule current;  // set inside a Col or Parameter element
  const ValueRule free_text = [&names](std::string_view v) { return names.inText(v); };
  std::size_t i = 0;
  while (i < body.size()) {
    const std::size_t lt = body.find('<', i);
    const std::string_view text =
        body.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i);
    // Text outside any Col or Parameter, such as a message, only has known values and long numbers
    // replaced, through inText.
    if (!text.empty()) appendValue(out, text, current ? current : free_text);
    if (lt == std::string_view::npos) break;
    std::string_view rest = body.substr(lt);
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = rest.find("]]>", 9);
      const std::string_view inner =
          rest.substr(9, end == std::string_view::npos ? std::string_view::npos : end - 9);
      out += "<![CDATA[";
      // CDATA content goes to the rule raw, without entity decoding or escaping.
      const std::string replaced = (current ? current : free_text)(inner);
      out += replaced;
      // An unterminated CDATA ends the output without its closing marker.
      if (end == std::string_view::npos) break;
      out += "]]>";
      i = lt + end + 3;
      continue;
    }
    const std::size_t gt = rest.find('>');
    const std::string_view tag =
        rest.substr(0, gt == std::string_view::npos ? std::string_view::npos : gt + 1);
    out.append(tag);
    // A tag without '>' takes the rest of the body and ends the walk.
    i = gt == std::string_view::npos ? body.size() : lt + gt + 1;
    const std::string_view name = tagName(tag);
    if (name == "Col" || name == "Parameter") {
      // A self-closing element has no text, so no value rule is set; the rule is taken from the
      // element and its id attribute.
      current = tag.ends_with("/>") ? ValueRule{} : value_rule(name, attribute(tag, "id"));
    } else if (name == "/Col" || name == "/Parameter") {
      current = {};
    }
  }
  return out;
}

// ---- SSV

constexpr char kRS = '\x1e';
// ASCII record and unit separators; kNull is the one-byte null marker, which is kept as it stands.
constexpr char kUS = '\x1f';
constexpr char kNull = '\x03';

// Calls f with each piece and whether a separator followed it; an empty text gives one empty piece
// with false, so a trailing separator is written back only where there was one.
template <class F>
void forEachPiece(std::string_view text, char sep, F&& f) {
  while (true) {
    const std::size_t pos = text.find(sep);
    f(text.substr(0, pos), pos != std::string_view::npos);
    if (pos == std::string_view::npos) return;
    text.remove_prefix(pos + 1);
  }
}

// Records end with RS, fields are split by US; a "Dataset:" record is
// followed by its column record, then its rows up to an empty record.
// Other records are the header and "name[:type]=value" parameters.
std::string walkSsv(
    std::string_view body,
    const std::function<std::string(std::string_view name, std::string_view value)>& parameter_rule,
    const std::function<std::string(std::string_view column, std::string_view value)>& cell_rule) {
  std::string out;
  out.reserve(body.size() + 16);
  enum class At { Header, Columns, Rows } at = At::Header;
  std::vector<std::string> columns;
  bool first = true;
  forEachPiece(body, kRS, [&](std::string_view record, bool closed) {
    if (first) {
      // The first record is the format header and is copied.
      out.append(record);  // "SSV:utf-8"
      first = false;
    } else if (record.starts_with("Dataset:")) {
      out.append(record);
      at = At::Columns;
    } else if (at == At::Columns) {
      out.append(record);
      columns.clear();
      forEachPiece(record, kUS, [&](std::string_view decl, bool) {
        // A column declaration is its name, then an optional ':' and type; only the name is kept,
        // indexed like the row's fields.
        columns.emplace_back(decl.substr(0, decl.find(':')));
      });
      at = At::Rows;
    } else if (at == At::Rows && !record.empty()) {
      std::size_t index = 0;
      forEachPiece(record, kUS, [&](std::string_view value, bool more) {
        // Field 0 is the row type and is never replaced.
        if (index == 0 || value.empty() || value == std::string_view(&kNull, 1)) {
          out.append(value);  // the row type, an empty value, null
        } else {
          // A row with more fields than declared columns hands an empty column name to the rule.
          const std::string_view column =
              index < columns.size() ? std::string_view(columns[index]) : std::string_view{};
          out += cell_rule(column, value);
        }
        if (more) out.push_back(kUS);
        ++index;
      });
    } else if (at == At::Rows) {
      // The empty record ends the dataset, and parameters can follow.
      at = At::Header;  // the empty record closing a dataset
    } else if (const std::size_t eq = record.find('=');
               eq != std::string_view::npos && record.find(kUS) == std::string_view::npos) {
      // The name stops at the first ':' or '=', so a typed parameter "a:STRING=x" is named "a";
      // the value is everything after the first '='.
      const std::string_view name = record.substr(0, record.find_first_of(":="));
      out.append(record.substr(0, eq + 1));
      const std::string_view value = record.substr(eq + 1);
      out +=
          value == std::string_view(&kNull, 1) ? std::string(value) : parameter_rule(name, value);
    } else {
      out.append(record);
    }
    // Only records that ended in RS get it back, so the output ends exactly where the input did.
    if (closed) out.push_back(kRS);
  });
  return out;
}

bool isSessionParameter(std::string_view id) {
  // Session identifiers are always replaced, even in requests, where other values are only swapped
  // when already known.
  return id == "JSESSIONID" || id == "ccsession" || id == "WMONID";
}

bool isDatasetXml(std::string_view body) {
  return body.find("<Dataset") != std::string_view::npos ||
         body.find("<Parameters") != std::string_view::npos;
}

}  // namespace

std::string redactAnswer(std::string_view body, Pseudonyms& names) {
  auto parameter = [&names](std::string_view id, std::string_view value) -> std::string {
    // The error code is kept, the message keeps its wording with its known values replaced, and
    // any other parameter is replaced whole.
    if (id == "ErrorCode") return std::string(value);
    if (id == "ErrorMsg") return names.inText(value);
    return names.of(value);
  };
  auto cell = [&names](std::string_view column, std::string_view value) -> std::string {
    return keepsCell(column, value) ? std::string(value) : names.of(value);
  };
  // Twice: the first pass meets every cell, so that the error message before
  // them, in the second, knows the values of its own answer.
  if (body.starts_with("SSV:")) {
    (void)walkSsv(body, parameter, cell);
    // The second pass returns the same cell pseudonyms because of() remembers them, but now the
    // message's inText can find them.
    return walkSsv(body, parameter, cell);
  }
  // A page that is not a dataset is not parsed: only values already known and long digit runs in
  // it are replaced.
  if (!isDatasetXml(body)) return names.inText(body);  // a page: text, tags and all
  for (int pass = 0; pass < 2; ++pass) {
    std::string out = walkXml(
        body,
        [&](std::string_view element, std::string_view id) -> ValueRule {
          const std::string column(id);
          if (element == "Parameter") {
            return [parameter, column](std::string_view v) { return parameter(column, v); };
          }
          return [cell, column](std::string_view v) { return cell(column, v); };
        },
        names);
    // The first pass only fills the memo; only the second pass's output is returned.
    if (pass == 1) return out;
  }
  return {};
}

std::string redactRequest(std::string_view body, Pseudonyms& names) {
  auto parameter = [&names](std::string_view id, std::string_view value) -> std::string {
    // A request adds no new values except session identifiers; everything else is swapped only
    // when an answer already recorded it.
    if (isSessionParameter(id)) return names.of(value);
    return names.knownOr(value);
  };
  auto cell = [&names](std::string_view column, std::string_view value) -> std::string {
    // The certificate's serial is never written, not even replaced.
    if (column == "CRTF_SERIAL") return {};
    // A request value no answer has recorded is sent on unchanged.
    return names.knownOr(value);
  };
  // SSV requests take one pass, because known values come from earlier answers and not from the
  // request itself.
  if (body.starts_with("SSV:")) return walkSsv(body, parameter, cell);
  return walkXml(
      body,
      [&](std::string_view element, std::string_view id) -> ValueRule {
        const std::string column(id);
        if (element == "Parameter") {
          return [parameter, column](std::string_view v) { return parameter(column, v); };
        }
        return [cell, column](std::string_view v) { return cell(column, v); };
      },
      names);
}

}  // namespace corvane::npbs
