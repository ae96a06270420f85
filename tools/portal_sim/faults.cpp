/*
 * Parses and prints the simulator's fault switches. setFault converts one name=value pair with
 * toBool, toMs or pick against the name tables below and stores it in a field of Faults. For every
 * name but drop-column, a failed conversion leaves the field as it was. describe walks the same
 * tables back through nameOf, so each line it prints carries a value setFault accepts for that
 * name.
 */
#include "tools/portal_sim/faults.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <utility>

namespace corvane::portal_sim {
namespace {

// Linear search of a name table: returns the enum of the first entry whose text equals value
// exactly, case included, or else an error naming the switch.
template <class E, std::size_t N>
Result<E> pick(std::string_view name, std::string_view value,
               const std::pair<std::string_view, E> (&choices)[N]) {
  for (const auto& [text, e] : choices) {
    if (value == text) return e;
  }
  return failf("{}: unknown value '{}'", name, value);
}

// The inverse of pick. It returns "?" only for an enum value absent from the table, and each table
// here lists every value of its enum.
template <class E, std::size_t N>
std::string_view nameOf(E e, const std::pair<std::string_view, E> (&choices)[N]) {
  for (const auto& [text, c] : choices) {
    if (c == e) return text;
  }
  return "?";
}

constexpr std::pair<std::string_view, RateLimit> kRateLimits[] = {
    {"off", RateLimit::Off}, {"notice", RateLimit::Notice}, {"code", RateLimit::Code}};
constexpr std::pair<std::string_view, LoginAnswer> kLogins[] = {
    {"ok", LoginAnswer::Ok},
    {"portal-page", LoginAnswer::PortalPage},
    {"elsewhere", LoginAnswer::Elsewhere},
    {"alert", LoginAnswer::Alert},
    {"no-location", LoginAnswer::NoLocation}};
constexpr std::pair<std::string_view, LoginFault> kLoginFaults[] = {
    {"off", LoginFault::Off},
    {"http-500", LoginFault::ServerError},
    {"drop", LoginFault::Drop},
    {"maintenance", LoginFault::Maintenance}};
constexpr std::pair<std::string_view, XmlStyle> kXmlStyles[] = {
    {"plain", XmlStyle::Plain},
    {"single-quotes", XmlStyle::SingleQuotes},
    {"prolog", XmlStyle::Prolog}};
constexpr std::pair<std::string_view, SessionCheck> kSessionChecks[] = {
    {"body", SessionCheck::Body},
    {"location", SessionCheck::Location},
    {"manage", SessionCheck::Manage},
    {"none", SessionCheck::None},
    {"quoted", SessionCheck::Quoted}};

// An empty value counts as on. A bare command-line switch such as --gzip reaches setFault with no
// value and so turns the fault on.
Result<bool> toBool(std::string_view name, std::string_view value) {
  if (value == "1" || value == "on" || value == "true" || value.empty()) return true;
  if (value == "0" || value == "off" || value == "false") return false;
  return failf("{}: expected on or off, got '{}'", name, value);
}

// Takes only a whole non-negative decimal int: "250" gives 250, while "-5", "12ms", "" and values
// past INT_MAX (from_chars reports out of range) are errors. It is also used for the counts from
// and times.
Result<int> toMs(std::string_view name, std::string_view value) {
  int ms = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (ec != std::errc{} || end != value.data() + value.size() || ms < 0) {
    return failf("{}: expected milliseconds, got '{}'", name, value);
  }
  return ms;
}

// Copies a successful conversion into the field. On failure the field keeps its old value and the
// error is passed on.
template <class T>
Result<void> assign(T& target, Result<T> value) {
  if (!value) return std::unexpected(value.error());
  target = *value;
  return {};
}

}  // namespace

Result<void> setFault(Faults& f, std::string_view name, std::string_view value) {
  if (name == "rate-limit") return assign(f.rateLimit, pick(name, value, kRateLimits));
  if (name == "business-error") return assign(f.businessError, toBool(name, value));
  if (name == "http-500") return assign(f.serverError, toBool(name, value));
  if (name == "redirect") return assign(f.redirect, toBool(name, value));
  if (name == "end-session") return assign(f.endSession, toBool(name, value));
  if (name == "drop") return assign(f.drop, toBool(name, value));
  if (name == "maintenance") return assign(f.maintenance, toBool(name, value));
  if (name == "gzip") return assign(f.gzip, toBool(name, value));
  if (name == "xml-style") return assign(f.xmlStyle, pick(name, value, kXmlStyles));
  if (name == "delay-ms") return assign(f.delayMs, toMs(name, value));
  if (name == "drop-column") {
    f.dropColumns.clear();
    if (value.empty()) return {};
    // Splits on commas and refuses empty pieces: "a,b" yields a and b (at goes 0, 2, then 4, past
    // the end), while "a,,b", ",a" and "a," all reach comma == at. The list was cleared first, so
    // after an error it holds the pieces before the bad one.
    for (std::size_t at = 0; at <= value.size();) {
      std::size_t comma = std::min(value.find(',', at), value.size());
      if (comma == at) return failf("{}: expected column ids separated by commas", name);
      f.dropColumns.emplace_back(value.substr(at, comma - at));
      at = comma + 1;
    }
    return {};
  }
  if (name == "from") {
    auto v = toMs(name, value);
    // A failed parse falls through to assign, which reports it; only a parsed 0 is refused here.
    // With from=2 and times=3, Faults::fires fails requests 2, 3 and 4.
    if (v && *v == 0) return failf("{}: requests are counted from 1", name);
    return assign(f.from, v);
  }
  if (name == "times") return assign(f.times, toMs(name, value));
  // Any text is taken; an empty value makes appliesTo select every path again.
  if (name == "only") {
    f.only = std::string(value);
    return {};
  }
  if (name == "login") return assign(f.login, pick(name, value, kLogins));
  if (name == "login-fault") return assign(f.loginFault, pick(name, value, kLoginFaults));
  if (name == "login-delay-ms") return assign(f.loginDelayMs, toMs(name, value));
  if (name == "session-check") return assign(f.sessionCheck, pick(name, value, kSessionChecks));
  return failf("unknown fault '{}'", name);
}

// Prints one name=value line per field in a fixed order. Bools print as true or false, which
// toBool accepts. drop-column prints comma-joined or empty, and setFault reads either back as the
// same list.
std::string describe(const Faults& f) {
  return fmt::format(
      "rate-limit={}\nbusiness-error={}\nhttp-500={}\nredirect={}\nend-session={}\ndrop={}"
      "\nmaintenance={}\ngzip={}\nxml-style={}\ndelay-ms={}"
      "\ndrop-column={}\nonly={}\n"
      "from={}\ntimes={}\nlogin={}\nlogin-fault={}\nlogin-delay-ms={}\nsession-check={}\n",
      nameOf(f.rateLimit, kRateLimits), f.businessError, f.serverError, f.redirect, f.endSession,
      f.drop, f.maintenance, f.gzip, nameOf(f.xmlStyle, kXmlStyles), f.delayMs,
      fmt::join(f.dropColumns, ","), f.only, f.from, f.times, nameOf(f.login, kLogins),
      nameOf(f.loginFault, kLoginFaults), f.loginDelayMs, nameOf(f.sessionCheck, kSessionChecks));
}

}  // namespace corvane::portal_sim
