#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Personal values out of what the portal sent and what was sent to it, for a
// capture that may leave the building. Knows dataset and SSV documents, not
// HTTP: the recording transport hands the bodies over.
//
// A value is replaced by a pseudonym of its shape, keyed by a key made for
// the capture: the same length in characters, digits for digits, Hangul
// syllables for Hangul syllables, Latin letters for Latin letters in their
// case, everything else (punctuation, spaces) where it was. A date inside a
// value becomes another valid date written the same way, and the pseudonym of
// a date does not depend on how it is written, so that "19450312" and
// "1945-03-12" (the document's form of it) become the same day.
namespace corvane::npbs {

class Pseudonyms {
 public:
  // Under a key from the system's random source, held only by this object.
  [[nodiscard]] static Pseudonyms withRandomKey();
  explicit Pseudonyms(std::span<const std::uint8_t, 32> key);
  ~Pseudonyms();
  Pseudonyms(Pseudonyms&&) noexcept;
  Pseudonyms& operator=(Pseudonyms&&) noexcept;
  Pseudonyms(const Pseudonyms&) = delete;
  Pseudonyms& operator=(const Pseudonyms&) = delete;

  // The pseudonym of `value`, remembered as personal from now on.
  std::string of(std::string_view value);
  // The pseudonym of a value met before (or of a date met before in any of
  // the forms it reads in); nullopt for anything else.
  [[nodiscard]] std::optional<std::string> known(std::string_view value) const;
  // `value`'s pseudonym when it is known, else `value`.
  [[nodiscard]] std::string knownOr(std::string_view value) const;
  // Free text (a message, a page): every known value where it appears, every
  // date of a known day, and every run of more than six digits replaced.
  [[nodiscard]] std::string inText(std::string_view text);

 private:
  [[nodiscard]] std::string make(std::string_view value);
  [[nodiscard]] std::string digitsOf(std::string_view run) const;

  std::array<std::uint8_t, 32> key_{};
  std::map<std::string, std::string, std::less<>> values_;
  // yyyymmdd of every day met inside a personal value -> its pseudonymous day.
  std::map<std::string, std::string, std::less<>> days_;
};

// Whether a cell of `column` keeps its value: an amount or count (summed and
// compared by the fetches, names no one), a month or a year, or a short code
// or flag that converters turn into names. Everything else is personal.
[[nodiscard]] bool keepsCell(std::string_view column, std::string_view value);

// An answer's body: dataset XML or SSV (told apart by its first bytes), every
// cell and parameter replaced except the kept cells, the error code and the
// error message (which gets inText). Anything else is copied byte for byte,
// so the element structure, column ids, types, sizes and row counts stay.
[[nodiscard]] std::string redactAnswer(std::string_view body, Pseudonyms& names);
// A request document: values met before in answers (or registered from the
// command line) replaced, the session parameters always; the rest (screen
// ids, flags, the run's dates) as sent.
[[nodiscard]] std::string redactRequest(std::string_view body, Pseudonyms& names);

}  // namespace corvane::npbs
