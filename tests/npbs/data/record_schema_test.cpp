#include "npbs/record_schema.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// Records of every field kind, and two records of one name in different
// namespaces, as the schema writer sees them.
namespace corvane::npbs::schema_fixture {
namespace one {
struct Item {
  std::string A;
  static constexpr std::string_view description = "One item.";
  static constexpr auto fields = std::tuple{Text<Item>{"a", "A", &Item::A}};
};
}  // namespace one
namespace two {
struct Item {
  std::int64_t B = 0;
  static constexpr auto fields = std::tuple{Int64<Item>{"b", "", &Item::B}};
};
}  // namespace two

struct Outer {
  std::string Born, Code;
  std::int64_t Count = 0, Extra = 0;
  bool Flag = false;
  std::optional<std::vector<one::Item>> Items;
  std::optional<one::Item> Nullable;
  std::optional<two::Item> Omitted;

  static constexpr auto fields = std::tuple{
      described(Text<Outer>{"born", "BDAY", &Outer::Born, dashedDate}, "Birth date."),
      Text<Outer>{"code", "", &Outer::Code, nullptr, true},
      Int64<Outer>{"count", "CNT", &Outer::Count, leadingInt},
      entryCount(Int64<Outer>{"extra", "", &Outer::Extra, nullptr, true}),
      Bool<Outer>{"flag", &Outer::Flag},
      List<Outer, one::Item>{"items", &Outer::Items},
      Object<Outer, one::Item>{"nullable", &Outer::Nullable, false},
      Object<Outer, two::Item>{"omitted", &Outer::Omitted},
  };
};

// A list written only when it holds something.
struct Sparse {
  std::optional<std::vector<one::Item>> Notes;
  static constexpr auto fields = std::tuple{
      List<Sparse, one::Item>{"notes", &Sparse::Notes, "What was left out.", true},
  };
};
}  // namespace corvane::npbs::schema_fixture

namespace corvane::npbs {
namespace {

std::string schemaOf() {
  std::string out;
  JsonWriter w(out);
  SchemaDefs defs;
  w.beginObject();
  writeRecordSchema<schema_fixture::Outer>(w, defs);
  w.key("$defs");
  w.beginObject();
  defs.write(w);
  w.endObject();
  w.endObject();
  return out;
}

// Required: exactly the keys always written (not the ones left out when empty
// or absent); null allowed only where the writer writes it (a list only where
// its record is declared to hold absent lists); integers other than counts
// marked int64; one definition per record however often it is used, titled
// with its name and described by its record; a second record of the same
// name gets a name of its own; descriptions add the column and the
// converter's rule.
TEST(RecordSchema, FollowsWhatTheWriterWrites) {
  EXPECT_EQ(schemaOf(), R"({
  "type": "object",
  "properties": {
    "born": {
      "type": "string",
      "description": "Birth date. Column BDAY: YYYYMMDD is written YYYY-MM-DD, any other text as sent."
    },
    "code": {
      "type": "string",
      "minLength": 1
    },
    "count": {
      "type": "integer",
      "format": "int64",
      "description": "Column CNT: the leading integer (12.5 gives 12), 0 when there is none. A 64-bit integer (format int64): it can pass 2^53, beyond which a double (JavaScript's number) rounds it."
    },
    "extra": {
      "type": "integer"
    },
    "flag": {
      "type": "boolean"
    },
    "items": {
      "type": "array",
      "items": {
        "$ref": "#/$defs/Item"
      },
      "description": "[] when there are none; never null."
    },
    "nullable": {
      "anyOf": [
        {
          "$ref": "#/$defs/Item"
        },
        {
          "type": "null"
        }
      ]
    },
    "omitted": {
      "$ref": "#/$defs/Item2"
    }
  },
  "required": [
    "born",
    "count",
    "flag",
    "items",
    "nullable"
  ],
  "additionalProperties": false,
  "$defs": {
    "Item": {
      "title": "Item",
      "description": "One item.",
      "type": "object",
      "properties": {
        "a": {
          "type": "string",
          "description": "Column A as sent."
        }
      },
      "required": [
        "a"
      ],
      "additionalProperties": false
    },
    "Item2": {
      "title": "Item2",
      "description": "",
      "type": "object",
      "properties": {
        "b": {
          "type": "integer",
          "format": "int64",
          "description": "A 64-bit integer (format int64): it can pass 2^53, beyond which a double (JavaScript's number) rounds it."
        }
      },
      "required": [
        "b"
      ],
      "additionalProperties": false
    }
  }
})");
}

// A record whose lists can be absent (a section declared with mayBeNull)
// admits null in them and says when.
TEST(RecordSchema, ListsAdmitNullOnlyWhereTheRecordSaysWhen) {
  std::string out;
  JsonWriter w(out);
  SchemaDefs defs;
  w.beginObject();
  writeRecordSchema<schema_fixture::Outer>(
      w, defs,
      {.include = [](std::string_view key) { return key == "items"; },
       .nullWhen = "no item was found"});
  w.endObject();
  EXPECT_EQ(out, R"({
  "type": "object",
  "properties": {
    "items": {
      "type": [
        "array",
        "null"
      ],
      "items": {
        "$ref": "#/$defs/Item"
      },
      "description": "null when no item was found; otherwise a list, [] when empty."
    }
  },
  "required": [
    "items"
  ],
  "additionalProperties": false
})");
}

// A list left out when absent: the writer writes no key, the schema makes it
// optional and never null or empty, also in a record whose other lists may
// be null.
TEST(RecordSchema, ListLeftOutWhenAbsentIsOptionalAndNeverEmpty) {
  schema_fixture::Sparse r;
  std::string written;
  JsonWriter out(written);
  writeRecord(out, r);
  EXPECT_EQ(written, "{}");
  r.Notes.emplace(1);
  written.clear();
  JsonWriter again(written);
  writeRecord(again, r);
  EXPECT_EQ(written, "{\n  \"notes\": [\n    {\n      \"a\": \"\"\n    }\n  ]\n}");

  std::string schema;
  JsonWriter w(schema);
  SchemaDefs defs;
  w.beginObject();
  writeRecordSchema<schema_fixture::Sparse>(w, defs, {.nullWhen = "nothing was found"});
  w.endObject();
  EXPECT_EQ(schema, R"({
  "type": "object",
  "properties": {
    "notes": {
      "type": "array",
      "minItems": 1,
      "items": {
        "$ref": "#/$defs/Item"
      },
      "description": "What was left out. Left out when there are none; never null or []."
    }
  },
  "required": [],
  "additionalProperties": false
})");
}

}  // namespace
}  // namespace corvane::npbs
