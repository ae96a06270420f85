#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// Nexacro dataset documents as the portal writes and reads them.
namespace corvane::portal_sim {

inline constexpr std::string_view kDatasetNamespace =
    "http://www.nexacroplatform.com/platform/dataset";

using Row = std::vector<std::string>;  // one value per column, in column order

struct DatasetAnswer {
  std::string_view id;
  const std::vector<std::string_view>* columns = nullptr;
  std::vector<Row> rows;
};

// Values are escaped here; callers pass plain text.
[[nodiscard]] std::string answerDocument(std::string_view error_code, std::string_view error_msg,
                                         std::span<const DatasetAnswer> datasets = {});

struct RequestDocument {
  std::map<std::string, std::string> parameters;
  // Dataset id -> rows, each row column id -> value.
  std::map<std::string, std::vector<std::map<std::string, std::string>>> datasets;
  std::vector<std::string> order;  // dataset ids as they appear
  // Dataset id -> its declared columns, in order.
  std::map<std::string, std::vector<std::string>> declared;

  // The first row's value of `column` in dataset `id`; empty when absent.
  [[nodiscard]] std::string value(const std::string& id, const std::string& column) const;
};

// Error when the body is not a well-formed dataset document.
[[nodiscard]] Result<RequestDocument> parseRequest(std::string_view body);

}  // namespace corvane::portal_sim
