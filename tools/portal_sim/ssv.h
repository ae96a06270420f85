#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tools/portal_sim/dataset.h"

// The portal's SSV text, spoken by the care-plan list: records end with RS
// (0x1E), fields are separated by US (0x1F), a lone ETX (0x03) is null.
namespace corvane::portal_sim {

inline constexpr char kSsvRS = '\x1e';
inline constexpr char kSsvUS = '\x1f';
inline constexpr std::string_view kSsvNull = "\x03";

// Reads an SSV request into the shape of a dataset document, so that the
// family and condition checks apply unchanged. A null value is kept as the
// ETX byte itself: the screens tell null from empty. Error when the text is
// not SSV as the portal reads it: the header record, parameter records
// (NAME=value), then dataset blocks of a "Dataset:ID" record, a column record
// of "_RowType_" and NAME:type(size) declarations, rows of a row-type letter
// and one value per column, and an empty record; nothing after the last block.
[[nodiscard]] Result<RequestDocument> parseSsvRequest(std::string_view body);

// An answer in SSV: ErrorCode and ErrorMsg as typed variables, then the
// datasets, every column declared string(256). Separator bytes in a value
// are written as blanks.
[[nodiscard]] std::string ssvAnswerDocument(std::string_view error_code, std::string_view error_msg,
                                            std::span<const DatasetAnswer> datasets = {});

}  // namespace corvane::portal_sim
