// Arbitrary answers through the dataset readers. Besides not crashing, every
// row must be a <Row>...</Row> slice of the answer, and the two list parsers
// and extractXMLCol must find, column by column, the value a plain reading of
// "the first <Col id="ID">value</Col> on one line" finds (the id quoted either
// way, closed by the quote that opened it).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/log.h"
#include "npbs/areas/roster.h"
#include "npbs/dataset.h"

namespace {

// The checks below read every byte of each row; traced, their comparisons
// would cost more than the readers they check and feed the fuzzer features
// of the checker instead of the readers.
#define CORVANE_UNTRACED __attribute__((no_sanitize_coverage))

class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

CORVANE_UNTRACED void check(bool ok) {
  if (!ok) std::abort();
}

CORVANE_UNTRACED bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.data()[i] != b.data()[i]) return false;
  }
  return true;
}

// The row read the plain way: every <Col id=" or <Col id=' of the row in order, each
// candidate closed by the first </Col> after it, from tables built once per
// row. Shares no code with the readers it checks.
class RowOracle {
 public:
  CORVANE_UNTRACED explicit RowOracle(std::string_view row) : s_(row.data()), n_(row.size()) {
    next_close_.resize(n_ + 1);
    next_lf_.resize(n_ + 1);
    ids_.clear();
    next_close_[n_] = next_lf_[n_] = kNone;
    for (std::size_t i = n_; i-- > 0;) {
      const bool tag = s_[i] == '<';
      next_lf_[i] = s_[i] == '\n' ? i : next_lf_[i + 1];
      next_close_[i] = tag && matches(i, "</Col>") ? i : next_close_[i + 1];
      if (tag && (matches(i, "<Col id=\"") || matches(i, "<Col id='"))) ids_.push_back(i + 9);
    }
    std::reverse(ids_.begin(), ids_.end());
  }
  RowOracle(const RowOracle&) = delete;
  RowOracle& operator=(const RowOracle&) = delete;

  // The raw (undecoded) value for `id`; empty when no candidate closes on
  // its own line.
  CORVANE_UNTRACED std::string_view raw(std::string_view id) const {
    if (id.empty()) return {};
    for (std::size_t at : ids_) {
      const std::string_view closing = s_[at - 1] == '"' ? "\">" : "'>";
      if (!matches(at, id) || !matches(at + id.size(), closing)) continue;
      const std::size_t begin = at + id.size() + 2;
      const std::size_t end = next_close_[begin];
      if (end == kNone) return {};          // no later candidate closes either
      if (next_lf_[begin] < end) continue;  // spans a line
      return {s_ + begin, end - begin};
    }
    return {};
  }

  // The record as its declaration reads it from these values.
  template <class R>
  R record() const {
    return corvane::npbs::readRecord<R>(
        [&](std::string_view id) { return corvane::npbs::decodeColumnValue(raw(id)); });
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  CORVANE_UNTRACED bool matches(std::size_t at, std::string_view what) const {
    if (at > n_ || n_ - at < what.size()) return false;
    for (std::size_t k = 0; k < what.size(); ++k) {
      if (s_[at + k] != what.data()[k]) return false;
    }
    return true;
  }

  const char* s_;
  std::size_t n_;
  // Shared by all oracles, one alive at a time: kept between rows and runs,
  // their allocations would otherwise be a good part of each run.
  static inline std::vector<std::size_t> next_close_;  // first </Col> at or after i
  static inline std::vector<std::size_t> next_lf_;     // first line feed at or after i
  static inline std::vector<std::size_t> ids_;         // where each candidate's id starts
};

// Every field read from a row holds the same value in both records.
template <class R>
CORVANE_UNTRACED void checkSame(const R& got, const R& want) {
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if constexpr (requires {
                          field.column;
                          got.*field.member;
                        }) {
            const auto& a = got.*field.member;
            const auto& b = want.*field.member;
            if constexpr (std::is_same_v<std::decay_t<decltype(a)>, std::string>) {
              check(same(a, b));
            } else {
              check(a == b);
            }
          }
        };
        (one(f), ...);
      },
      R::fields);
}

// The parser's records are the kept rows' records, in row order.
template <class R, class Keep>
CORVANE_UNTRACED void checkParsed(const std::vector<R>& parsed, const std::vector<R>& expected,
                                  Keep keep) {
  std::size_t k = 0;
  for (const R& want : expected) {
    if (!keep(want)) continue;
    check(k < parsed.size());
    checkSame(parsed[k++], want);
  }
  check(k == parsed.size());
}

CORVANE_UNTRACED bool sameSlices(const std::vector<std::string_view>& a,
                                 const std::vector<std::string_view>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].data() != b[i].data() || a[i].size() != b[i].size()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static NullBuf buf;
  static std::ostream null(&buf);
  corvane::log::setSink(&null);

  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line, when short, is also used as a dataset and column id.
  std::string_view own_id = text.substr(0, std::min<std::size_t>(text.find('\n'), 12));

  std::vector<std::string_view> seen;
  for (std::string_view id : {std::string_view("ds_list"), own_id}) {
    std::vector<std::string_view> rows = corvane::npbs::extractDatasetRows(text, id);
    // Neither dataset found: the same rows again, already checked.
    if (sameSlices(rows, seen)) continue;
    for (std::string_view row : rows) {
      check(row.starts_with("<Row>") && row.ends_with("</Row>") && row.size() >= 11);
      check(row.data() >= text.data() && row.data() + row.size() <= text.data() + text.size());
    }
    seen = std::move(rows);
  }

  // Both parsers read every row of the answer.
  std::vector<corvane::npbs::Beneficiary> beneficiaries;
  std::vector<corvane::npbs::Contract> contracts;
  for (std::string_view row : corvane::npbs::extractAllRows(text)) {
    const RowOracle oracle(row);
    check(same(corvane::npbs::extractXMLCol(row, own_id),
               corvane::npbs::decodeColumnValue(oracle.raw(own_id))));
    beneficiaries.push_back(oracle.record<corvane::npbs::Beneficiary>());
    contracts.push_back(oracle.record<corvane::npbs::Contract>());
  }
  // Rows without the record's key are left out.
  checkParsed(corvane::npbs::ParseBeneficiaryXML(text), beneficiaries,
              [](const corvane::npbs::Beneficiary& b) { return !b.LtcMgmtNo.empty(); });
  checkParsed(corvane::npbs::ParseContractXML(text), contracts,
              [](const corvane::npbs::Contract& c) { return !c.ContractNo.empty(); });
  (void)corvane::npbs::extractXMLCol(text, own_id);
  return 0;
}
