#include "npbs/areas/roster.h"

#include <array>
#include <chrono>
#include <optional>

#include "base/log.h"
#include "base/settings.h"
#include "npbs/column_check.h"
#include "npbs/dataset.h"
#include "npbs/retry.h"
#include "npbs/sender.h"

namespace corvane::npbs {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The two lists of this page. Both are sent by hand instead of through
// fetchAPI: the portal's manage screen posts them without the session check
// in the Referer.
struct OwnEndpoint {
  std::string_view path;
  std::string_view label;    // names the request in errors and its body under LTC_DEBUG_BODY=1
  std::string_view title;    // banner of the progress report
  std::string_view step1;    // "[Step 1/3]" line
  std::string_view timeout;  // error context when the deadline ran out
};

constexpr OwnEndpoint kRoster{
    "/npbs/i/a/101/selectCncrAllList.do?_SCRN_ID=npia101p01&charset=UTF-8",
    "CncrAllList",
    "=== 수급자 데이터 추출 ===",
    "\n[Step 1/3] 수급자 목록 조회 API 호출",
    "수급자 조회 요청 timeout",
};

constexpr OwnEndpoint kContracts{
    "/npbs/i/a/104/selectContnDtlList.do?_SCRN_ID=npia104p01&charset=UTF-8",
    "ContnDtlList",
    "=== 급여계약통보서 데이터 추출 ===",
    "\n[Step 1/3] 급여계약통보서 조회 API 호출",
    "계약통보서 조회 요청 timeout",
};

const std::string kRule(80, '=');

void logBanner(std::string_view title) {
  log::line("\n" + kRule);
  log::line(title);
  log::line(kRule);
}

struct Received {
  HttpResponse response;
  SteadyClock::time_point started;
};

// Steps shared by both lists: banner, send, timings, raw copy, then the
// rate-limit, business-error and status tests. `build_body` runs after the
// URL line so the log keeps its order.
template <class BuildBody>
Result<Received> sendOwnRequest(const Deadline& deadline, Transport& client,
                                const PortalSession& session, const OwnEndpoint& ep,
                                BuildBody&& build_body) {
  if (deadline.passed()) return wrapped("context canceled before fetch", deadline.error());
  const bool verbose = session.verbose;
  if (verbose) logBanner(ep.title);
  const auto started = SteadyClock::now();

  const std::string base = settings::portalBaseURL();
  HttpRequest request;
  request.url = base + std::string(ep.path);
  if (verbose) {
    log::line(ep.step1);
    log::print("  URL: {}", request.url);
  }
  request.body = build_body();
  if (verbose) {
    log::line("  Method: POST");
    log::print("  Body Size: {} bytes", request.body.size());
  }
  request.headers = {
      {"Content-Type", "text/xml"},
      {"User-Agent", std::string(kUserAgent)},
      {"Referer", base + "/npbs/xui/manage.html"},
      {"Origin", base},
      {"X-Requested-With", "XMLHttpRequest"},
  };

  // Everything from sending on is repeated when the answer failed for a
  // passing reason (the request itself does not change: it carries no session).
  return sendWithRetries(deadline, session.retry, ep.label, [&]() -> Result<Received> {
    auto sent = client.send(request, deadline);
    if (!sent) {
      HttpError& e = sent.error();
      switch (e.stage) {
        case HttpStage::Build:
          if (verbose) log::print("❌ 요청 생성 실패: {}", e.cause);
          return wrapped("요청 생성 실패", std::move(e.cause));
        case HttpStage::Send:
          // curl's timer may fire a moment before the steady clock reaches the
          // deadline: the transport's own verdict counts too, as in fetchAPI.
          if (deadline.passed() || e.cause.find<DeadlineExceeded>() != nullptr) {
            if (verbose) log::print("❌ 요청 timeout: {}", e.cause);
            return wrapped(std::string(ep.timeout), std::move(e.cause));
          }
          if (verbose) log::print("❌ 요청 실패: {}", e.cause);
          return std::unexpected(Error::wrap("요청 실패", std::move(e.cause), TransientFault{}));
        case HttpStage::Read:
          if (verbose) log::print("❌ 응답 읽기 실패: {}", e.cause);
          return std::unexpected(
              Error::wrap("응답 읽기 실패", std::move(e.cause), TransientFault{}));
      }
    }
    HttpResponse& response = *sent;

    if (verbose) {
      log::print("✅ 응답 수신 완료 (소요: {})", formatDuration(response.requestTime));
      log::print("  상태 코드: {} {}", response.status, response.statusText);
      log::print("  Content-Type: {}", response.header("Content-Type"));
      log::line("\n[Step 2/3] 응답 데이터 읽기 및 파싱");
      log::print("✅ 데이터 읽기 완료 (소요: {})", formatDuration(response.readTime));
      log::print("  데이터 크기: {} bytes ({:.2f} KB)", response.body.size(),
                 static_cast<double>(response.body.size()) / 1024.0);
    }

    if (isRateLimited(response.body)) {
      if (verbose) {
        log::print("\n{}", "⚠️  Rate Limiting 감지: 접속대기시간 초과");
        log::line("💡 30초-1분 대기 후 다시 실행해주세요.");
      }
      return std::unexpected(makeRateLimitError());
    }
    if (verbose && debugBodyEnabled()) log::print("  [{}] body: {}", ep.label, response.body);
    // The same refusals fetchAPI recognises: an answer holding the portal's
    // error is no empty list, and neither is a login redirect, an error page
    // or a gateway's page in place of the document.
    if (auto business = extractBusinessError(response.body)) {
      return std::unexpected(std::move(*business));
    }
    if (auto refused = nonDataAnswer(ep.label, response))
      return std::unexpected(std::move(*refused));
    return Received{std::move(response), started};
  });
}

void logSummary(std::string_view total_line, const Received& r,
                std::chrono::nanoseconds parse_time) {
  log::line("\n" + kRule);
  log::line("=== 추출 결과 요약 ===");
  log::line(kRule);
  log::line(total_line);
  log::print("\n⏱️  총 소요 시간: {}", formatDuration(SteadyClock::now() - r.started));
  log::print("  - API 요청: {}", formatDuration(r.response.requestTime));
  log::print("  - 데이터 읽기: {}", formatDuration(r.response.readTime));
  log::print("  - 데이터 파싱: {}", formatDuration(parse_time));
  log::line(kRule);
}

// Both parsers read every Row of the answer, whatever dataset holds it.
template <class R, class Keep>
std::vector<R> parseAllRows(std::string_view text, Keep&& keep) {
  std::vector<std::string_view> rows = extractAllRows(text);
  log::print("  발견된 Row 수: {}", rows.size());
  std::vector<R> records;
  records.reserve(rows.size());
  for (std::string_view row : rows) {
    R r = readRow<R>(row);
    if (keep(r)) records.push_back(std::move(r));
  }
  return records;
}

// The parsers read every Row of the answer, so the record's columns are
// compared with every dataset's.
template <class R>
Result<void> checkAllColumns(const PortalSession& session, const OwnEndpoint& ep,
                             std::string_view text) {
  return reportColumns(session, ep.label, ColumnCheck().read<R>(allDeclaredColumns(text)));
}

// leadingInt of a non-empty text, warning when it gives no number.
std::int64_t leadingIntOrWarn(std::string_view text, std::string_view warning) {
  if (text.empty()) return 0;
  Result<std::int64_t> v = readLeadingInt(text);
  if (v) return *v;
  log::print("{}: {}", warning, v.error());
  return 0;
}

}  // namespace

std::int64_t monthlyFrequency(std::string_view text) {
  return leadingIntOrWarn(text, "⚠️ 월간횟수 파싱 실패");
}

std::int64_t totalAmount(std::string_view text) {
  return leadingIntOrWarn(text, "⚠️ 총액 파싱 실패");
}

std::vector<Beneficiary> ParseBeneficiaryXML(std::string_view text) {
  return parseAllRows<Beneficiary>(text, [](const Beneficiary& b) { return !b.LtcMgmtNo.empty(); });
}

std::vector<Contract> ParseContractXML(std::string_view text) {
  return parseAllRows<Contract>(text, [](const Contract& c) { return !c.ContractNo.empty(); });
}

std::string buildBeneficiaryRequestBody(std::string_view user_no) {
  static constexpr std::array<std::string_view, 7> kColumns{
      "LTC_ADMIN_SYM", "ADMIN_PTTN_CD", "FNM", "BDAY", "LTC_MGMT_NO", "DEMO_CHASU", "VALID_YN"};
  const std::array<Cell, 3> row{{
      {"LTC_ADMIN_SYM", user_no},
      {"ADMIN_PTTN_CD", "B01"},
      {"VALID_YN", "N"},
  }};
  return buildConditionRequest(Layout::Tabbed, {kColumns, row});
}

std::string buildContractRequestBody(std::string_view user_no, const LocalDate& today) {
  static constexpr std::array<std::string_view, 10> kColumns{
      "LTC_ADMIN_SYM", "CTR_YEAR",  "FNM",       "BDAY",          "LTC_MGMT_NO",
      "CTR_FR_DT",     "CTR_TO_DT", "VALID_CTR", "LTCP_CLSFC_CD", "ADMIN_KIND_CD"};
  const std::string from = today.plusMonths(-3).yyyymmdd();
  const std::string to = today.yyyymmdd();
  const std::array<Cell, 6> row{{
      {"LTC_ADMIN_SYM", user_no},
      {"CTR_FR_DT", from},
      {"CTR_TO_DT", to},
      {"VALID_CTR", "Y"},
      {"LTCP_CLSFC_CD", "001"},
      {"ADMIN_KIND_CD", "B"},
  }};
  return buildConditionRequest(Layout::Tabbed, {kColumns, row});
}

Result<std::vector<Beneficiary>> FetchBeneficiaries(const Deadline& deadline, Transport& client,
                                                    const PortalSession& session) {
  auto received = sendOwnRequest(deadline, client, session, kRoster,
                                 [&] { return buildBeneficiaryRequestBody(session.userNo); });
  if (!received) return std::unexpected(std::move(received.error()));
  if (auto checked = checkAllColumns<Beneficiary>(session, kRoster, received->response.body);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  const auto parse_start = SteadyClock::now();
  std::vector<Beneficiary> list = ParseBeneficiaryXML(received->response.body);
  const auto parse_time = SteadyClock::now() - parse_start;

  if (session.verbose) {
    log::print("✅ 파싱 완료 (소요: {})", formatDuration(parse_time));
    log::print("  추출된 수급자 수: {}명", list.size());
    if (!list.empty()) {
      log::line("\n  📊 샘플 데이터 (처음 3명):");
      for (std::size_t i = 0; i < list.size() && i < 3; ++i) {
        const Beneficiary& b = list[i];
        log::print("    {}. {} ({}) - {} - 등급{}", i + 1, b.Name, b.LtcMgmtNo, b.BirthDate,
                   b.Grade);
      }
    }
    logSummary(fmt::format("총 수급자: {}명", list.size()), *received, parse_time);
  }
  return list;
}

Result<std::vector<Contract>> FetchContracts(const Deadline& deadline, Transport& client,
                                             const PortalSession& session) {
  auto received = sendOwnRequest(deadline, client, session, kContracts, [&] {
    return buildContractRequestBody(session.userNo, LocalDate::today());
  });
  if (!received) return std::unexpected(std::move(received.error()));
  if (auto checked = checkAllColumns<Contract>(session, kContracts, received->response.body);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  const auto parse_start = SteadyClock::now();
  std::vector<Contract> list = ParseContractXML(received->response.body);
  const auto parse_time = SteadyClock::now() - parse_start;

  if (session.verbose) {
    log::print("✅ 파싱 완료 (소요: {})", formatDuration(parse_time));
    log::print("  추출된 계약통보서 수: {}건", list.size());
    if (!list.empty()) {
      log::line("\n  📊 샘플 데이터 (처음 3건):");
      for (std::size_t i = 0; i < list.size() && i < 3; ++i) {
        const Contract& c = list[i];
        log::print("    {}. {} ({}) - {} - {}", i + 1, c.Name, c.ContractNo, c.ServiceYearMonth,
                   c.Grade);
      }
    }
    logSummary(fmt::format("총 계약통보서: {}건", list.size()), *received, parse_time);
  }
  return list;
}

}  // namespace corvane::npbs
