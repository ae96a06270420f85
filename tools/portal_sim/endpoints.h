#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "tools/portal_sim/dataset.h"

// The data endpoints the simulator serves, as a table. An entry names the
// request it expects and the dataset it answers with; its row function checks
// the condition the way the portal would and draws the rows from the
// synthetic institution.
namespace corvane::portal_sim {

// A deterministic institution of `beneficiaries` people. The same count
// always gives the same data, so tests can predict the answers.
struct SyntheticInstitution {
  int beneficiaries = 0;
};

struct EndpointCall {
  const RequestDocument& request;
  std::string_view userNo;  // the logged-in institution
  const SyntheticInstitution& institution;
};

struct Endpoint {
  std::string_view path;
  std::string_view screenId;
  std::vector<std::string_view> requestDatasets;  // each must be in the request
  std::string_view answerDataset;
  std::vector<std::string_view> columns;
  // Rows for a valid request; an error is the portal's refusal of the condition.
  Result<std::vector<Row>> (*rows)(const EndpointCall& call);
};

[[nodiscard]] const std::vector<Endpoint>& endpoints();

// The name of the person at `index` (0-based); exposed so the demo and the
// tests agree on the one name that needs entity escaping.
[[nodiscard]] std::string beneficiaryName(int index);

}  // namespace corvane::portal_sim
