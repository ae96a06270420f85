#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "base/json_writer.h"
#include "npbs/convert.h"
#include "npbs/record.h"

// JSON Schema (draft 2020-12) of records, read from the same field
// declarations that write them, so that the schema cannot drift from the
// document: a record is an object of its keys, each of the JSON type its
// writer gives it, the keys it always writes required and no other allowed.
namespace corvane::npbs {

// What a definition says of itself beyond its name (its "title").
struct DefNotes {
  std::string description;
  // When the lists it holds may be written null; empty: never.
  std::string_view nullWhen{};
};

// The named definitions ("$defs") that schemas refer to; each carries its
// name as "title" and a one-line "description".
class SchemaDefs {
 public:
  // "#/$defs/<name>" of R's definition, added on first use. A record is
  // named by its type; with `byKey`, or when it is an instance of a template
  // (an envelope, which serves many sections), by the PascalCase of `key`
  // followed by "Section". A record's description is its own `description`;
  // `notes` give it where the record has none (a section).
  template <class R>
  std::string ref(std::string_view key, bool byKey = false, DefNotes notes = {});

  // Writes every definition referred to so far, and those they refer to, as
  // the members of the object being written.
  void write(JsonWriter& w);

 private:
  using WriteFn = std::function<void(JsonWriter&, SchemaDefs&)>;
  struct Def {
    std::string name;
    const std::type_info* type;
    WriteFn write;
    std::string description;
  };
  std::string add(const std::type_info& type, std::string_view key, bool byKey, WriteFn write,
                  std::string description);

  std::vector<Def> defs_;
};

// Additions to one record's schema, for the top-level document.
struct SchemaExtras {
  // Only the keys it accepts are written; all when unset.
  std::function<bool(std::string_view key)> include{};
  // Required beside the keys the record always writes.
  std::vector<std::string_view> required{};
  // Called inside a property's schema after its own members.
  std::function<void(std::string_view key, JsonWriter&)> property{};
  // Called inside the record's schema after "additionalProperties".
  std::function<void(JsonWriter&)> record{};
  // The records it holds are named after their keys: the document's sections.
  bool sections = false;
  // A section's description after its note (what can leave it out).
  std::function<std::string(std::string_view key)> sectionNote{};
  // The record's lists may be null, and when; empty: never.
  std::string_view nullWhen{};
};

// A property's description: its note, then where the value comes from (the
// column and the converter's rule); empty when there is nothing to say.
[[nodiscard]] std::string fieldDescription(std::string_view note, std::string_view column,
                                           std::string_view rule);

namespace schema_detail {

// One property's description (see fieldDescription).
// What a 64-bit integer's schema says of its range.
inline constexpr std::string_view kInt64Note =
    "A 64-bit integer (format int64): it can pass 2^53, beyond which a double (JavaScript's "
    "number) rounds it.";

template <class R>
std::string description(const Text<R>& f, const SchemaExtras&) {
  return fieldDescription(f.note, f.column, conversionRule(f.convert));
}
template <class R>
std::string description(const Int64<R>& f, const SchemaExtras&) {
  std::string_view rule = conversionRule(f.convert);
  if (rule.empty() && !f.column.empty()) rule = "read as an integer";
  std::string text = fieldDescription(f.note, f.column, rule);
  if (!f.count) {
    if (!text.empty()) text.push_back(' ');
    text += kInt64Note;
  }
  return text;
}
template <class R, class Item>
std::string description(const List<R, Item>& f, const SchemaExtras& extras) {
  std::string text(f.note);
  if (!text.empty()) text.push_back(' ');
  if (f.omitWhenAbsent) return text + "Left out when there are none; never null or [].";
  if (extras.nullWhen.empty()) return text + "[] when there are none; never null.";
  return text + "null when " + std::string(extras.nullWhen) + "; otherwise a list, [] when empty.";
}
template <class R, class Sub>
std::string description(const Object<R, Sub>& f, const SchemaExtras& extras) {
  std::string text(f.note);
  if (extras.sections && extras.sectionNote) {
    std::string more = extras.sectionNote(f.key);
    if (!more.empty()) text += (text.empty() ? "" : " ") + more;
  }
  return text;
}
template <class F>
std::string description(const F& f, const SchemaExtras&) {
  return std::string(f.note);
}

// Writes the type of one property's schema; true when the record always
// writes the key.
template <class R>
bool property(JsonWriter& w, SchemaDefs&, const Text<R>& f, const SchemaExtras&) {
  w.key("type");
  w.string("string");
  if (f.omitEmpty) {  // written only when not empty
    w.key("minLength");
    w.integer(1);
  }
  return !f.omitEmpty;
}
template <class R>
bool property(JsonWriter& w, SchemaDefs&, const Int64<R>& f, const SchemaExtras&) {
  w.key("type");
  w.string("integer");
  if (!f.count) {
    w.key("format");
    w.string("int64");
  }
  return !f.omitEmpty;
}
template <class R>
bool property(JsonWriter& w, SchemaDefs&, const Bool<R>&, const SchemaExtras&) {
  w.key("type");
  w.string("boolean");
  return true;
}
template <class R, class Item>
bool property(JsonWriter& w, SchemaDefs& defs, const List<R, Item>& f, const SchemaExtras& extras) {
  w.key("type");
  if (f.omitWhenAbsent) {  // written only when it holds something
    w.string("array");
    w.key("minItems");
    w.integer(1);
  } else if (extras.nullWhen.empty()) {
    w.string("array");
  } else {
    w.beginArray();
    w.string("array");
    w.string("null");  // an absent list is written null
    w.endArray();
  }
  w.key("items");
  w.beginObject();
  w.key("$ref");
  w.string(defs.template ref<Item>(f.key));
  w.endObject();
  return !f.omitWhenAbsent;
}
template <class R, class Sub>
bool property(JsonWriter& w, SchemaDefs& defs, const Object<R, Sub>& f,
              const SchemaExtras& extras) {
  const std::string ref =
      defs.template ref<Sub>(f.key, extras.sections, {description(f, extras), f.nullWhen});
  if (f.omitWhenAbsent) {
    w.key("$ref");
    w.string(ref);
    return false;
  }
  w.key("anyOf");
  w.beginArray();
  w.beginObject();
  w.key("$ref");
  w.string(ref);
  w.endObject();
  w.beginObject();
  w.key("type");
  w.string("null");
  w.endObject();
  w.endArray();
  return true;
}

}  // namespace schema_detail

// Writes R's schema as the members of the object being written.
template <class R>
void writeRecordSchema(JsonWriter& w, SchemaDefs& defs, const SchemaExtras& extras = {}) {
  std::vector<std::string> required;
  w.key("type");
  w.string("object");
  w.key("properties");
  w.beginObject();
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          const std::string key = keyOf(field);
          if (extras.include && !extras.include(key)) return;
          w.key(key);
          w.beginObject();
          if (schema_detail::property(w, defs, field, extras)) required.push_back(key);
          if (auto d = schema_detail::description(field, extras); !d.empty()) {
            w.key("description");
            w.string(d);
          }
          if (extras.property) extras.property(key, w);
          w.endObject();
        };
        (one(f), ...);
      },
      R::fields);
  w.endObject();
  for (std::string_view key : extras.required) required.emplace_back(key);
  w.key("required");
  w.beginArray();
  for (const auto& key : required) w.string(key);
  w.endArray();
  w.key("additionalProperties");
  w.boolean(false);
  if (extras.record) extras.record(w);
}

template <class R>
std::string SchemaDefs::ref(std::string_view key, bool byKey, DefNotes notes) {
  std::string description = std::move(notes.description);
  if constexpr (requires { R::description; }) {
    if (!byKey) description = std::string(R::description);
  }
  const std::string_view null_when = notes.nullWhen;
  return add(
      typeid(R), key, byKey,
      [null_when](JsonWriter& w, SchemaDefs& defs) {
        writeRecordSchema<R>(w, defs, {.nullWhen = null_when});
      },
      std::move(description));
}

}  // namespace corvane::npbs
