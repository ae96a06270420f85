#include "cli/schema.h"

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

// A failure document holds success false, the error and its code, nothing
// else; a success document never holds the two.
void writeDocumentRule(JsonWriter& w) {
  w.key("if");
  w.beginObject();
  w.key("properties");
  w.beginObject();
  w.key("success");
  w.beginObject();
  w.key("const");
  w.boolean(false);
  w.endObject();
  w.endObject();
  w.endObject();

  w.key("then");
  w.beginObject();
  w.key("required");
  writeStrings(w, {"error", "errorCode"});
  w.key("propertyNames");
  w.beginObject();
  w.key("enum");
  writeStrings(w, {"success", "error", "errorCode"});
  w.endObject();
  w.endObject();

  w.key("else");
  w.beginObject();
  w.key("not");
  w.beginObject();
  w.key("anyOf");
  w.beginArray();
  for (std::string_view key : {"error", "errorCode"}) {
    w.beginObject();
    w.key("required");
    writeStrings(w, {key});
    w.endObject();
  }
  w.endArray();
  w.endObject();
  w.endObject();
}

}  // namespace

std::vector<std::string_view> errorCodes() {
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
      "The one JSON object corvane writes on standard output. success tells a success document "
      "(exit status 0) from a failure document (exit status 1), which holds only success, error "
      "and errorCode. A success document holds the sections its mode fills (with several modes "
      "listed, the sections of all of them); a section that was not fetched is left out.");
  const std::vector<std::string_view> codes = errorCodes();
  npbs::writeRecordSchema<CorvaneResult>(w, defs,
                                         {.property =
                                              [&](std::string_view key, JsonWriter& out) {
                                                if (key != "errorCode") return;
                                                out.key("enum");
                                                writeStrings(out, codes);
                                              },
                                          .record = writeDocumentRule,
                                          .sections = true});
  w.key("$defs");
  w.beginObject();
  defs.write(w);
  w.endObject();
  w.endObject();
  text.push_back('\n');
  return text;
}

}  // namespace corvane::cli
