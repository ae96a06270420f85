#include "npbs/fetch.h"

#include <algorithm>
#include <thread>

#include "base/settings.h"
#include "base/stop.h"
#include "npbs/sender.h"

namespace corvane::npbs {

void RealSleeper::pause(std::chrono::milliseconds length, const Deadline& deadline) {
  const auto until = Deadline::Clock::now() + length;
  const auto end = until < deadline.at() ? until : deadline.at();
  // In short slices, so that a stop ends the pause within a tenth of a
  // second. On Windows a sleep counts whole timer ticks and may end a little
  // before a steady-clock time point: sleep again until it has come.
  constexpr auto kSlice = std::chrono::milliseconds(100);
  while (!stop::requested()) {
    const auto now = Deadline::Clock::now();
    if (now >= end) break;
    std::this_thread::sleep_until(std::min(end, now + kSlice));
  }
}

bool ItemLoop::endsLoop(const Error& error) {
  return error.find<RateLimitError>() != nullptr || error.find<SessionEnded>() != nullptr ||
         error.find<GatewayPage>() != nullptr;
}

std::optional<Error> ItemLoop::failed(Error error, const LoopItem& item) {
  if (endsLoop(error)) return error;
  // curl's timer may end a request a moment before the steady clock reaches
  // the deadline: the transport's verdict counts as the clock's would.
  if (deadline_.passed() || error.find<DeadlineExceeded>() != nullptr) return deadline_.error();
  if (strict_) {
    return Error::wrap(fmt::format("-strict: 요청 실패로 중단 ({}, {}, {})", item.request,
                                   item.ltcMgmtNo, item.period),
                       std::move(error));
  }
  log::warn("  ⚠️ 요청 건너뜀: {} — {} ({}), {}: {}", item.request, item.name,
            item.ltcMgmtNo, item.period, error);
  skipped_.push_back(SkippedRequest{std::string(item.request), std::string(item.ltcMgmtNo),
                                    std::string(item.period), error.text()});
  if (!first_) first_ = std::move(error);
  return std::nullopt;
}

std::optional<Error> ItemLoop::noneAnswered() const {
  if (answered_ > 0 || !first_) return std::nullopt;
  return Error::wrap(fmt::format("요청 {}건 모두 실패", skipped_.size()), *first_);
}

std::string buildRequest(const PortalCall& call, const RequestShape& shape,
                         std::span<const Cell> cells) {
  std::vector<std::string_view> own_columns;
  std::span<const std::string_view> columns = shape.columns;
  if (columns.empty()) {
    own_columns.reserve(cells.size());
    for (const Cell& c : cells) own_columns.push_back(c.column);
    columns = own_columns;
  }
  const Condition cond{columns, cells};
  switch (shape.family) {
    case Family::Condition:
      return buildConditionRequest(shape.layout, cond);
    case Family::ShortUserInfo:
      return buildShortUserInfoRequest(shape.layout, call.session, shape.screenId, cond);
    case Family::Session:
      return buildSessionRequest(shape.layout, call.session, shape.screenId, cond, call.today);
  }
  std::abort();  // every family is handled above
}

Result<std::string> postDocument(const PortalCall& call, std::string_view path,
                                 std::string_view label, const std::string& body) {
  const std::string url = settings::portalBaseURL() + std::string(path);
  return fetchAPI(call.deadline, call.http, url, body, call.session, label);
}

void logBanner(const PortalCall& call, std::string_view banner, bool ruled) {
  if (!call.session.verbose || banner.empty()) return;
  if (!ruled) {
    log::line(banner);
    return;
  }
  static const std::string kRule(80, '=');
  log::line("\n" + kRule);
  log::line(banner);
  log::line(kRule);
}

void logRowCount(std::string_view tag, std::size_t rows) {
  log::print("  [{}] 발견된 Row 수: {}", tag, rows);
}

}  // namespace corvane::npbs
