/*
 * Holds the condition checks that the areas' row functions share, and the endpoint table. Both
 * checks compare against ds_cond's first row. The table is built once, on first use, by each area
 * appending its entries in a fixed order.
 */
#include "tools/portal_sim/endpoints.h"

#include <fmt/format.h>

namespace corvane::portal_sim {

Result<void> checkInstitution(const EndpointCall& call, std::string_view column) {
  std::string sym = call.request.value("ds_cond", std::string(column));
  if (sym != call.userNo) {
    return failf("{} '{}' is not the logged-in institution", column, sym);
  }
  return {};
}

Result<void> checkCells(
    const EndpointCall& call,
    std::initializer_list<std::pair<std::string_view, std::string_view>> expected) {
  // The first mismatch is returned alone. An absent column reads as empty, so an expected "" also
  // accepts a missing column.
  for (auto [column, value] : expected) {
    std::string got = call.request.value("ds_cond", std::string(column));
    if (got != value) return failf("ds_cond {} is '{}', expected '{}'", column, got, value);
  }
  return {};
}

const std::vector<Endpoint>& endpoints() {
  // A function-local static is initialised once, even with concurrent first calls.
  static const std::vector<Endpoint> table = [] {
    std::vector<Endpoint> t;
    addRosterEndpoints(t);
    addDetailEndpoints(t);
    addScheduleEndpoints(t);
    addHistoryEndpoints(t);
    addBillingEndpoints(t);
    addRegisterEndpoints(t);
    addCarePlanEndpoints(t);
    addLimitEndpoints(t);
    addFinanceEndpoints(t);
    addEvaluationEndpoints(t);
    return t;
  }();
  return table;
}

}  // namespace corvane::portal_sim
