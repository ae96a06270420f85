#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json_writer.h"

// Records are declared once: a record type lists its fields in `fields`, and
// one generic reader fills it from a row while one generic writer writes it as
// JSON, both in declaration order.
//
//   struct Beneficiary {
//     std::string LtcMgmtNo, BirthDate;
//     static constexpr auto fields = std::tuple{
//         Text{"ltc_mgmt_no", "LTC_MGMT_NO", &Beneficiary::LtcMgmtNo},
//         Text{"birth_date", "BDAY", &Beneficiary::BirthDate, dashedDate},
//     };
//   };
namespace corvane::npbs {

using TextConverter = std::string (*)(std::string_view);
using IntConverter = std::int64_t (*)(std::string_view);

// A text member. `column` empty: not read from a row (the fetch sets it).
// `key` empty: the key is the column id in lower case (see keyOf).
template <class R>
struct Text {
  std::string_view key;
  std::string_view column;
  std::string R::*member;
  TextConverter convert = nullptr;  // nullptr: the column text as read
  bool omitEmpty = false;
  std::string_view note{};      // what the key means (see described)
  std::string_view fallback{};  // read when `column` gives an empty text (see withFallback)
};

// A signed 64-bit member; `convert` reads the column text.
template <class R>
struct Int64 {
  std::string_view key;
  std::string_view column;
  std::int64_t R::*member;
  IntConverter convert = nullptr;  // required when `column` is set
  bool omitEmpty = false;          // omitted when 0
  std::string_view note{};         // what the key means (see described)
  bool count = false;              // a number of entries: far below 2^53 (see entryCount)
};

template <class R>
struct Bool {
  std::string_view key;
  bool R::*member;
  std::string_view note{};  // what the key means (see described)
};

// A list of records: null when absent (or, with omitWhenAbsent, left out), []
// when empty.
template <class R, class Item>
struct List {
  std::string_view key;
  std::optional<std::vector<Item>> R::*member;
  std::string_view note{};      // what the key means (see described)
  bool omitWhenAbsent = false;  // a list that is only written when there is something to say
};

// A nested record: when absent, omitted (omitWhenAbsent) or written null.
template <class R, class Sub>
struct Object {
  std::string_view key;
  std::optional<Sub> R::*member;
  bool omitWhenAbsent = true;
  std::string_view note{};  // what the key means (see described)
  // When the lists it holds are written null (see mayBeNull); empty: never.
  std::string_view nullWhen{};
};

// A field with its meaning written down, for the result document's schema:
//   described(Int64<R>{"total_amount", "TOT_AMT", &R::Total, leadingInt}, "Amount in won.")
// Only where the key does not say it: the source column and the converter's
// rule are added to the schema on their own.
template <class F>
constexpr F described(F field, std::string_view note) {
  field.note = note;
  return field;
}

// An integer that counts entries; every other integer may take any 64-bit
// value and is marked so in the schema.
template <class F>
constexpr F entryCount(F field) {
  field.count = true;
  return field;
}

// A section whose lists the program can write null, and when it does:
//   mayBeNull(described(Section<R>{...}, "Mode ..."), "no care plan was found")
template <class F>
constexpr F mayBeNull(F field, std::string_view when) {
  field.nullWhen = when;
  return field;
}

// A text field that the portal fills from one of two columns: where a row
// leaves `column` empty, the value comes from `fallback`.
//   withFallback(lowerText("FYR_PAY_YM", &R::FyrPayYm), "PAY_YM")
template <class R>
constexpr Text<R> withFallback(Text<R> field, std::string_view fallback) {
  field.fallback = fallback;
  return field;
}

// Wide records whose keys are their columns in lower case say so once:
//   lowerText("ADMIN_PTTN_CD_NM", &R::AdminPttnCdNm) is written "admin_pttn_cd_nm".
template <class R>
constexpr Text<R> lowerText(std::string_view column, std::string R::*member,
                            TextConverter convert = nullptr) {
  return Text<R>{{}, column, member, convert};
}
template <class R>
constexpr Int64<R> lowerInt64(std::string_view column, std::int64_t R::*member,
                              IntConverter convert) {
  return Int64<R>{{}, column, member, convert};
}

// The JSON key of a field: its own, or (text and integer fields) its column
// in lower case.
template <class F>
std::string keyOf(const F& f) {
  if constexpr (!requires { f.column; }) {
    return std::string(f.key);
  } else {
    if (!f.key.empty()) return std::string(f.key);
    std::string key(f.column);
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
  }
}

template <class R>
void writeRecord(JsonWriter& w, const R& r);

namespace detail {

template <class F>
void writeKey(JsonWriter& w, const F& f) {
  if (!f.key.empty()) {
    w.key(f.key);
  } else {
    w.key(keyOf(f));
  }
}

template <class R>
void writeField(JsonWriter& w, const R& r, const Text<R>& f) {
  const std::string& v = r.*f.member;
  if (f.omitEmpty && v.empty()) return;
  writeKey(w, f);
  w.string(v);
}
template <class R>
void writeField(JsonWriter& w, const R& r, const Int64<R>& f) {
  std::int64_t v = r.*f.member;
  if (f.omitEmpty && v == 0) return;
  writeKey(w, f);
  w.integer(v);
}
template <class R>
void writeField(JsonWriter& w, const R& r, const Bool<R>& f) {
  w.key(f.key);
  w.boolean(r.*f.member);
}
template <class R, class Item>
void writeField(JsonWriter& w, const R& r, const List<R, Item>& f) {
  const auto& list = r.*f.member;
  if (!list && f.omitWhenAbsent) return;
  w.key(f.key);
  if (!list) {
    w.null();
    return;
  }
  w.beginArray();
  for (const Item& item : *list) writeRecord(w, item);
  w.endArray();
}
template <class R, class Sub>
void writeField(JsonWriter& w, const R& r, const Object<R, Sub>& f) {
  const auto& sub = r.*f.member;
  if (!sub && f.omitWhenAbsent) return;
  w.key(f.key);
  if (!sub) {
    w.null();
    return;
  }
  writeRecord(w, *sub);
}

template <class R, class ColumnFn>
void readField(R& r, const Text<R>& f, ColumnFn& column) {
  if (f.column.empty()) return;
  std::string v = column(f.column);
  if (v.empty() && !f.fallback.empty()) v = column(f.fallback);
  r.*f.member = f.convert != nullptr ? f.convert(v) : std::move(v);
}
template <class R, class ColumnFn>
void readField(R& r, const Int64<R>& f, ColumnFn& column) {
  if (f.column.empty()) return;
  r.*f.member = f.convert(column(f.column));
}
template <class R, class F, class ColumnFn>
void readField(R&, const F&, ColumnFn&) {}  // nested members are not read from rows

template <class R>
constexpr std::string_view columnOf(const Text<R>& f) {
  return f.column;
}
template <class R>
constexpr std::string_view columnOf(const Int64<R>& f) {
  return f.column;
}
template <class F>
constexpr std::string_view columnOf(const F&) {
  return {};
}

template <class R>
constexpr std::string_view fallbackOf(const Text<R>& f) {
  return f.fallback;
}
template <class F>
constexpr std::string_view fallbackOf(const F&) {
  return {};
}

}  // namespace detail

// The source column of every field in declaration order; empty for fields
// that are not read from a row.
template <class R>
constexpr auto columnIds() {
  return std::apply(
      [](const auto&... f) {
        return std::array<std::string_view, sizeof...(f)>{detail::columnOf(f)...};
      },
      R::fields);
}

// The columns one field reads: its own and the one it falls back to (empty
// when it has none); the field has its value when either is there.
struct FieldColumns {
  std::string_view column;
  std::string_view fallback;
};

// What every field reads, in declaration order; an empty column for fields
// that are not read from a row.
template <class R>
constexpr auto fieldColumns() {
  return std::apply(
      [](const auto&... f) {
        return std::array<FieldColumns, sizeof...(f)>{
            FieldColumns{detail::columnOf(f), detail::fallbackOf(f)}...};
      },
      R::fields);
}

// Writes `r` as a JSON object, its fields in declaration order.
template <class R>
void writeRecord(JsonWriter& w, const R& r) {
  w.beginObject();
  std::apply([&](const auto&... f) { (detail::writeField(w, r, f), ...); }, R::fields);
  w.endObject();
}

// Fills a record from a row: `column(id)` returns the text of column `id`
// (empty when the row lacks it); each field's converter is applied.
template <class R, class ColumnFn>
[[nodiscard]] R readRecord(ColumnFn&& column) {
  R r{};
  std::apply([&](const auto&... f) { (detail::readField(r, f, column), ...); }, R::fields);
  return r;
}

}  // namespace corvane::npbs
