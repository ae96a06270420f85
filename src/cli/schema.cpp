/*
 * Builds the result document's JSON Schema text by walking the mode table. Each operation that
 * fails soft adds the sections it fills to a bitmask, and each operation that fails hard adds its
 * report code to the error-code list. The schema is a oneOf over a success and a failure
 * definition. Both are generated from the CorvaneResult record with different key filters, and
 * they share one SchemaDefs, whose collected definitions are written after both.
 */
#include "cli/schema.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/json_writer.h"
#include "cli/modes.h"
#include "cli/result.h"
#include "npbs/record_schema.h"

namespace corvane::cli {
namespace {

void writeStrings(JsonWriter& w, const std::vector<std::string_view>& values) {
  w.beginArray();
  for (std::string_view v : values) w.string(v);
  w.endArray();
}

// The sections that a soft failure leaves out: the run goes on without them.
Sections softSections() {
  // Bitmask of sections. Each soft-failing operation ORs in the sections it fills, so a section
  // filled by several soft operations appears once.
  Sections soft = 0;
  for (const Mode& mode : modeTable()) {
    for (const Operation& op : mode.operations) {
      if (op.failure == Failure::Soft) soft |= op.fills;
    }
  }
  return soft;
}

bool isSection(std::string_view key) {
  // Any key other than these three status keys counts as a section.
  return key != "success" && key != "error" && key != "errorCode";
}

void writeConst(JsonWriter& w, std::string_view key, bool success) {
  // Only the success key gets a const, pinning it to true or false for each document kind.
  if (key != "success") return;
  w.key("const");
  w.boolean(success);
}

}  // namespace

std::vector<std::string_view> errorCodes() {
  // The fixed codes come first. The linear find below keeps only the first occurrence, so the
  // order stays stable and codes shared by operations are not repeated.
  std::vector<std::string_view> all = {codes::kInvalidArgs,   codes::kAuthInitFailed,
                                       codes::kAuthTimeout,   codes::kAuthSiteLoginFailed,
                                       codes::kBusinessError, codes::kCredentialStoreFailed};
  for (const Mode& mode : modeTable()) {
    for (const Operation& op : mode.operations) {
      if (op.failure != Failure::Hard) continue;  // a soft failure is only logged
      if (std::find(all.begin(), all.end(), op.report.code) == all.end()) {
        all.push_back(op.report.code);
      }
    }
  }
  return all;
}

std::string resultSchema() {
  std::string text;
  JsonWriter w(text);
  npbs::SchemaDefs defs;
  w.beginObject();
  w.key("$schema");
  w.string("https://json-schema.org/draft/2020-12/schema");
  w.key("title");
  w.string("corvane result document");
  w.key("description");
  w.string(
      "The one JSON object corvane writes on standard output: a success document (exit status 0) "
      "or a failure document (exit status 1), told apart by success.");
  w.key("oneOf");
  w.beginArray();
  for (std::string_view name : {"SuccessDocument", "FailureDocument"}) {
    w.beginObject();
    w.key("$ref");
    w.string(fmt::format("#/$defs/{}", name));
    w.endObject();
  }
  w.endArray();

  w.key("$defs");
  w.beginObject();
  const Sections soft = softSections();
  w.key("SuccessDocument");
  w.beginObject();
  w.key("title");
  w.string("SuccessDocument");
  w.key("description");
  w.string(
      "success true and the sections its mode fills (with several modes listed, the sections of "
      "all of them); a section that was not fetched is left out.");
  npbs::writeRecordSchema<CorvaneResult>(
      w, defs,
      {.include = [](std::string_view key) { return key == "success" || isSection(key); },
       .property = [](std::string_view key, JsonWriter& out) { writeConst(out, key, true); },
       .sections = true,
       .sectionNote = [soft](std::string_view key) -> std::string {
         // sectionKey names the lowest section of the set.
         for (Sections rest = soft; rest != 0; rest &= rest - 1) {
           // rest &= rest - 1 clears the lowest set bit, so each soft section is checked once. For
           // soft = 0b0110, the key of 0b0010 is checked, then the key of 0b0100, then the loop
           // stops.
           if (sectionKey(rest) == key) {
             return "Left out when its fetch fails: a soft failure, logged as a warning only.";
           }
         }
         return {};
       }});
  w.endObject();

  // The lambda below captures this vector by reference, so it must outlive the writeRecordSchema
  // call.
  const std::vector<std::string_view> codes = errorCodes();
  w.key("FailureDocument");
  w.beginObject();
  w.key("title");
  w.string("FailureDocument");
  w.key("description");
  w.string(
      "success false, the error and its code, nothing else: sections fetched before the failure "
      "are not written.");
  npbs::writeRecordSchema<CorvaneResult>(
      w, defs,
      {.include = [](std::string_view key) { return !isSection(key); },
       .required = {"errorCode"},
       .property =
           [&](std::string_view key, JsonWriter& out) {
             writeConst(out, key, false);
             // Only errorCode gets an enum, restricting it to the collected codes.
             if (key != "errorCode") return;
             out.key("enum");
             writeStrings(out, codes);
           }});
  w.endObject();
  // Written last, because both record schemas may add definitions to defs.
  defs.write(w);
  // These close $defs and then the root object.
  w.endObject();
  w.endObject();
  text.push_back('\n');
  return text;
}

}  // namespace corvane::cli
