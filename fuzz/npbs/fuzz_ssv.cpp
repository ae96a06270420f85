// Arbitrary answers through the SSV reader, and arbitrary session values
// through the request builder: a body it agrees to build must keep its
// fourteen records and the row widths of its two datasets.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "npbs/ssv.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::size_t countOf(std::string_view s, char c) {
  std::size_t n = 0;
  for (char x : s) n += x == c;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto plans = corvane::npbs::ParseCarePlanListSSV(text);
  if (plans) {
    check(!plans->empty());
    for (const auto& p : *plans) check(!p.PlanID.empty() && p.PlanID != "\x03");
  }

  // Cut the input into session values at '|'.
  std::string parts[5];
  std::size_t k = 0;
  for (char c : text) {
    if (c == '|' && k < 4) {
      ++k;
    } else {
      parts[k].push_back(c);
    }
  }
  corvane::npbs::PortalSession session;
  session.userNo = parts[0];
  session.sessionID = parts[1];
  session.ccsession = parts[2];
  session.wmonid = parts[3];
  corvane::settings::UserInfo user{parts[4], "0a1b2c3d", "srv", "이름", "id", "지사", "10.0.0.1"};
  auto body = corvane::npbs::BuildSSVCarePlanListBody(session, parts[4].substr(0, 1), user,
                                                      corvane::LocalDate{2025, 1, 31});
  if (body) {
    check(countOf(*body, '\x1e') == 14);
    check(body->ends_with("\x1e\x1e"));
    // the two column records and the two rows: 43 + 1 and 21 + 1 fields
    check(countOf(*body, '\x1f') == 2 * 43 + 2 * 21);
  }
  return 0;
}
