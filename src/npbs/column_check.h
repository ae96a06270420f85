#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "npbs/record.h"
#include "npbs/session.h"

// The portal's screens change without notice. A renamed or dropped column
// still reads as an empty text or 0, so a run would go on reporting success
// with blanks; comparing the columns a record reads with the columns the
// answer declares tells such a change from a day without data.
namespace corvane::npbs {

// The columns records read that an answer does not declare: in the order the
// records declare them, each once.
class ColumnCheck {
 public:
  // Rows read as R, for which the answer declares `declared`. Nothing is
  // compared when it declares none (an error page, an answer without
  // datasets): a missing column is told by a column list that lacks it.
  template <class R>
  ColumnCheck& read(std::span<const std::string_view> declared) {
    if (declared.empty()) return *this;
    for (const FieldColumns& f : fieldColumns<R>()) {
      if (f.column.empty() || declares(declared, f.column)) continue;
      if (!f.fallback.empty() && declares(declared, f.fallback)) continue;
      add(f.column);
    }
    return *this;
  }
  template <class R>
  ColumnCheck& read(const std::vector<std::string_view>& declared) {
    return read<R>(std::span<const std::string_view>(declared));
  }

  [[nodiscard]] std::span<const std::string_view> missing() const { return missing_; }

 private:
  static bool declares(std::span<const std::string_view> declared, std::string_view id);
  void add(std::string_view column);

  std::vector<std::string_view> missing_;  // the records' own column ids
};

// "<label> 응답에 컬럼 없음: A, B" for what `check` found missing.
[[nodiscard]] std::string missingColumnsText(std::string_view label, const ColumnCheck& check);

// Reports what `check` found missing in an answer of the endpoint `label`:
// the warning line the first time in the run that this endpoint lacks this
// set of columns (whatever the verbose switch says) and, with the session's strict switch, an error
// that fails the fetch the way a failed request would. Nothing when nothing is missing.
[[nodiscard]] Result<void> reportColumns(const PortalSession& session, std::string_view label,
                                         const ColumnCheck& check);

}  // namespace corvane::npbs
