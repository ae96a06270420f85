/*
 * Collects each missing column once and reports it. The warning is logged once per run for each
 * pairing of endpoint and set of missing columns. Under the strict switch, every call with
 * something missing also returns an error.
 */
#include "npbs/column_check.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "base/log.h"

namespace corvane::npbs {

bool ColumnCheck::declares(std::span<const std::string_view> declared, std::string_view id) {
  return std::ranges::find(declared, id) != declared.end();
}

void ColumnCheck::add(std::string_view column) {
  // A linear find keeps each column once and in the order it was first met.
  if (std::ranges::find(missing_, column) == missing_.end()) missing_.push_back(column);
}

std::string missingColumnsText(std::string_view label, const ColumnCheck& check) {
  return fmt::format("{} 응답에 컬럼 없음: {}", label, fmt::join(check.missing(), ", "));
}

Result<void> reportColumns(const PortalSession& session, std::string_view label,
                           const ColumnCheck& check) {
  if (check.missing().empty()) return {};
  const std::string text = missingColumnsText(label, check);
  // The set, whatever order the records met its columns in.
  std::vector<std::string_view> columns(check.missing().begin(), check.missing().end());
  // Sorting makes the key independent of the order columns were met. Missing "B, A" and missing
  // "A, B" both give the key "label\nA\nB".
  std::ranges::sort(columns);
  const std::string key = fmt::format("{}\n{}", label, fmt::join(columns, "\n"));
  // columnsReported is written through a const session. It is the run-wide memory that suppresses
  // repeat warnings.
  auto& reported = session.columnsReported;
  if (std::ranges::find(reported, key) == reported.end()) {
    reported.push_back(key);
    log::warn("⚠️ 포털 응답 형식 변경 의심: {}", text);
  }
  // The strict error comes on every call with a missing column, even when the warning was already
  // given earlier in the run.
  if (session.strict) return failf("포털 응답 형식 변경: {}", text);
  return {};
}

}  // namespace corvane::npbs
