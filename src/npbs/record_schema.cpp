#include "npbs/record_schema.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace corvane::npbs {
namespace {

// The type's name as written in the source, without its namespaces; empty
// for an instance of a template.
std::string recordName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> full(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || full == nullptr) return {};
  std::string_view name(full.get());
  if (name.find('<') != std::string_view::npos) return {};
  if (auto colon = name.rfind("::"); colon != std::string_view::npos) {
    name.remove_prefix(colon + 2);
  }
  return std::string(name);
}

// "eval_self_list" gives "EvalSelfListSection".
std::string sectionName(std::string_view key) {
  std::string name;
  bool upper = true;
  for (char c : key) {
    if (c == '_') {
      upper = true;
      continue;
    }
    name.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return name + "Section";
}

}  // namespace

std::string SchemaDefs::add(const std::type_info& type, std::string_view key, bool byKey,
                            WriteFn write, std::string description) {
  const std::string base = byKey ? std::string() : recordName(type);
  const std::string wanted = base.empty() ? sectionName(key) : base;
  std::string name = wanted;
  // Two records of one name in different namespaces: the later one gets a
  // number, so that neither definition hides the other.
  for (int n = 2;; ++n) {
    auto same =
        std::find_if(defs_.begin(), defs_.end(), [&](const Def& def) { return def.name == name; });
    if (same == defs_.end()) break;
    if (*same->type == type) return "#/$defs/" + name;
    name = fmt::format("{}{}", wanted, n);
  }
  defs_.push_back(Def{name, &type, std::move(write), std::move(description)});
  return "#/$defs/" + name;
}

void SchemaDefs::write(JsonWriter& w) {
  // Writing a definition may add the ones it refers to; they follow it.
  for (std::size_t i = 0; i < defs_.size(); ++i) {
    const Def def = defs_[i];
    w.key(def.name);
    w.beginObject();
    w.key("title");
    w.string(def.name);
    w.key("description");
    w.string(def.description);
    def.write(w, *this);
    w.endObject();
  }
}

std::string fieldDescription(std::string_view note, std::string_view column,
                             std::string_view rule) {
  std::string text(note);
  if (column.empty()) return text;
  if (!text.empty()) text.push_back(' ');
  if (rule.empty()) {
    text += fmt::format("Column {} as sent.", column);
  } else {
    text += fmt::format("Column {}: {}.", column, rule);
  }
  return text;
}

}  // namespace corvane::npbs
