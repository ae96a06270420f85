#pragma once

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/deadline.h"
#include "base/error.h"
#include "base/log.h"
#include "npbs/column_check.h"
#include "npbs/dataset.h"
#include "npbs/http.h"
#include "npbs/record.h"
#include "npbs/session.h"
#include "npbs/sleeper.h"

// A fetch through the request sender, described as data: an endpoint names
// its path, label, request shape, answer dataset, which rows it keeps and its
// progress texts; one runner does banner, build, send, parse, completion line
// and the wrapping of the error. What is truly special about a fetch (the
// N+1, the billing sweep, fall-back columns, sums) is ordinary code next to
// its declaration, built from the same pieces.
namespace corvane::npbs {

// What every fetch receives from the run, as one value.
struct PortalCall {
  const Deadline& deadline;
  Transport& http;
  const PortalSession& session;
  Sleeper& sleeper;
  LocalDate today;  // the run's local date, taken once before its first mode, for every mode
};

// One request of a loop, as the warning for it names it when it is skipped.
struct LoopItem {
  std::string_view request;    // the screen's label: EdaFrToDt, PaymtUtil, ClaimSum ...
  std::string_view name;       // the beneficiary
  std::string_view ltcMgmtNo;  // and its number
  std::string_view period;     // the month asked about (a year for the yearly lists)
};

// A request a loop skipped, as the document lists it beside the section it
// left incomplete. No name: the number tells the beneficiary.
struct SkippedRequest {
  std::string Request;
  std::string LtcMgmtNo;
  std::string Period;
  std::string ErrorText;

  static constexpr std::string_view description =
      "A request that failed and was skipped: the section lacks what it would have given.";
  static constexpr auto fields = std::tuple{
      described(Text<SkippedRequest>{"request", "", &SkippedRequest::Request},
                "The portal screen asked: EdaFrToDt (a beneficiary's detail), PaymtUtil, "
                "MechList, ClaimSum, ClaimDet or DailySvc (the billing sweep)."),
      described(Text<SkippedRequest>{"ltc_mgmt_no", "", &SkippedRequest::LtcMgmtNo},
                "The beneficiary's long-term-care number."),
      described(Text<SkippedRequest>{"period", "", &SkippedRequest::Period},
                "The month asked about, YYYYMM; the year, YYYY, for PaymtUtil and MechList."),
      described(Text<SkippedRequest>{"error", "", &SkippedRequest::ErrorText},
                "Why the request failed, as the warning in the log says it."),
  };
};

// The requests of a loop over items (the N+1 of the details, the billing
// sweep, the receipt scan). A failed request costs only its own piece, and
// says so in a warning line that a quiet run keeps and in the list of skipped
// requests the document carries, unless it shows that every later one would
// fail alike: the portal's rate limit, an ended session (a redirect to the
// login page) or a page that is no portal document (a gateway answering in
// the portal's place, as during maintenance) ends the loop at once, and so
// does the run deadline, whether the clock says it has passed or only the
// transport saw it end the request. With -strict any failed request ends the
// loop: a run that would leave something out fails instead. A loop in which
// not one request gave data has nothing to report but its first failure: a
// success without data would pass for an institution without any. An answer
// without rows is data.
class ItemLoop {
 public:
  ItemLoop(const Deadline& deadline, bool strict) : deadline_(deadline), strict_(strict) {}

  // Whether a failed request means that every later one fails too.
  [[nodiscard]] static bool endsLoop(const Error& error);

  void answered() { ++answered_; }
  // A failed request: the error that ends the loop (for the deadline its own
  // failure, DeadlineExceeded, in place of the request's), or none when the
  // item is only skipped, after the warning line naming it.
  [[nodiscard]] std::optional<Error> failed(Error error, const LoopItem& item);
  // After the last item: the first failure, when requests were sent and none
  // of them gave data.
  [[nodiscard]] std::optional<Error> noneAnswered() const;
  // The requests skipped so far, in order.
  [[nodiscard]] std::size_t skipped() const { return skipped_.size(); }
  [[nodiscard]] const std::vector<SkippedRequest>& skippedRequests() const { return skipped_; }

 private:
  const Deadline& deadline_;
  bool strict_;
  std::size_t answered_ = 0;
  std::vector<SkippedRequest> skipped_;
  std::optional<Error> first_;
};

// The request families of the portal's screens.
enum class Family {
  Condition,      // ds_cond alone
  ShortUserInfo,  // the four-column gds_userInfo, then ds_cond
  Session,        // session parameters, the full gds_userInfo, then ds_cond
};

struct RequestShape {
  Family family = Family::Condition;
  Layout layout = Layout::Tabbed;
  std::string_view screenId{};  // gds_userInfo's PGM_ID (families with user info)
  // ds_cond's declared columns when the row leaves some out; empty: exactly
  // the row's columns, in the row's order.
  std::span<const std::string_view> columns{};
};

template <class R>
struct Endpoint {
  std::string_view path;   // after the portal base, query included
  std::string_view label;  // fetchAPI's log and error label, and the row-count tag
  RequestShape request{};
  std::string_view dataset{};        // the answer dataset of the records
  bool (*keep)(const R&) = nullptr;  // nullptr: every row gives a record
  std::string_view banner{};         // verbose, before the request
  bool ruledBanner = false;          // banner between two lines of 80 "="
  std::string_view done{};           // verbose, after parsing; {} is the record count
  std::string_view failure{};        // context wrapped around any error; empty: as is
  std::string_view rowTag{};         // the row-count line's tag; empty: the label
  bool countRows = true;             // whether the parser writes its row-count line
};

// A keep rule: the row gives a record only when all these members are set.
template <auto... Members>
bool nonEmpty(const auto& r) {
  return (!(r.*Members).empty() && ...);
}

// The document of `shape` with the condition row `cells`.
[[nodiscard]] std::string buildRequest(const PortalCall& call, const RequestShape& shape,
                                       std::span<const Cell> cells);

// fetchAPI to the portal base + `path`.
[[nodiscard]] Result<std::string> postDocument(const PortalCall& call, std::string_view path,
                                               std::string_view label, const std::string& body);

// The verbose banner of a fetch.
void logBanner(const PortalCall& call, std::string_view banner, bool ruled);

// "  [TAG] 발견된 Row 수: N", written whatever the verbose switch says.
void logRowCount(std::string_view tag, std::size_t rows);

// The records of one answer: the rows of the endpoint's dataset (every row
// of the answer when it is missing), read by the record's declaration and
// filtered by the keep rule. Logs the row count unless the endpoint says
// not to. Never fails.
template <class R>
[[nodiscard]] std::vector<R> parseRows(const Endpoint<R>& ep, std::string_view text) {
  std::vector<std::string_view> rows = extractDatasetRows(text, ep.dataset);
  if (ep.countRows) logRowCount(ep.rowTag.empty() ? ep.label : ep.rowTag, rows.size());
  std::vector<R> records;
  records.reserve(rows.size());
  for (std::string_view row : rows) {
    R r = readRow<R>(row);
    if (ep.keep == nullptr || ep.keep(r)) records.push_back(std::move(r));
  }
  return records;
}

// The endpoint's failure text around `error` (the error itself when it has none).
template <class R>
[[nodiscard]] Error failureOf(const Endpoint<R>& ep, Error error) {
  if (ep.failure.empty()) return error;
  return Error::wrap(std::string(ep.failure), std::move(error));
}

// Banner, build, send: the answer text, or the error wrapped in the
// endpoint's failure text.
template <class R>
[[nodiscard]] Result<std::string> sendRequest(const PortalCall& call, const Endpoint<R>& ep,
                                              std::span<const Cell> cells) {
  logBanner(call, ep.banner, ep.ruledBanner);
  auto text = postDocument(call, ep.path, ep.label, buildRequest(call, ep.request, cells));
  if (!text) return std::unexpected(failureOf(ep, std::move(text.error())));
  return text;
}

// Reports what `check` found missing in an answer of the endpoint, under its
// label; with -strict that fails the fetch, in the endpoint's failure text
// like any failed request.
template <class R>
[[nodiscard]] Result<void> reportColumns(const PortalCall& call, const Endpoint<R>& ep,
                                         const ColumnCheck& check) {
  if (auto reported = reportColumns(call.session, ep.label, check); !reported) {
    return std::unexpected(failureOf(ep, std::move(reported.error())));
  }
  return {};
}

// Compares the columns R reads with those the answer declares for the
// endpoint's dataset (every dataset's when it is missing) and reports what
// is missing.
template <class R>
[[nodiscard]] Result<void> checkColumns(const PortalCall& call, const Endpoint<R>& ep,
                                        std::string_view text) {
  return reportColumns(call, ep, ColumnCheck().read<R>(declaredColumns(text, ep.dataset)));
}

template <class R>
void logDone(const PortalCall& call, const Endpoint<R>& ep, std::size_t count) {
  if (call.session.verbose && !ep.done.empty())
    log::line(fmt::format(fmt::runtime(ep.done), count));
}

// The whole of a plain fetch: banner, request, records, completion line.
template <class R>
[[nodiscard]] Result<std::vector<R>> fetchRows(const PortalCall& call, const Endpoint<R>& ep,
                                               std::span<const Cell> cells) {
  auto text = sendRequest(call, ep, cells);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto checked = checkColumns(call, ep, *text); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  std::vector<R> records = parseRows(ep, *text);
  logDone(call, ep, records.size());
  return records;
}

}  // namespace corvane::npbs
