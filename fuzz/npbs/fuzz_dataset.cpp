// Arbitrary answers through the dataset readers. Besides not crashing, the
// one-pass record reader must agree with extractXMLCol column by column, and
// every row must be a <Row>...</Row> slice of the answer.
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string_view>

#include "base/log.h"
#include "npbs/areas/roster.h"
#include "npbs/dataset.h"

namespace {

class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void check(bool ok) {
  if (!ok) std::abort();
}

template <class R>
void agree(std::string_view row) {
  R r = corvane::npbs::readRow<R>(row);
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if constexpr (requires { field.convert(std::string_view{}); }) {
            if (field.column.empty()) return;
            std::string want = corvane::npbs::extractXMLCol(row, field.column);
            auto got = r.*field.member;
            if (field.convert != nullptr) {
              check(got == field.convert(want));
            } else if constexpr (std::is_same_v<decltype(got), std::string>) {
              check(got == want);
            }
          }
        };
        (one(f), ...);
      },
      R::fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static NullBuf buf;
  static std::ostream null(&buf);
  corvane::log::setSink(&null);

  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line, when short, is also used as a dataset and column id.
  std::string_view own_id = text.substr(0, std::min<std::size_t>(text.find('\n'), 12));

  for (std::string_view id : {std::string_view("ds_list"), own_id}) {
    for (std::string_view row : corvane::npbs::extractDatasetRows(text, id)) {
      check(row.starts_with("<Row>") && row.ends_with("</Row>") && row.size() >= 11);
      check(row.data() >= text.data() && row.data() + row.size() <= text.data() + text.size());
      (void)corvane::npbs::extractXMLCol(row, own_id);
      agree<corvane::npbs::Beneficiary>(row);
      agree<corvane::npbs::Contract>(row);
    }
  }
  (void)corvane::npbs::ParseBeneficiaryXML(text);
  (void)corvane::npbs::ParseContractXML(text);
  (void)corvane::npbs::extractXMLCol(text, own_id);
  return 0;
}
