#include "tools/portal_sim/endpoints.h"

namespace corvane::portal_sim {

void addFinanceEndpoints(std::vector<Endpoint>&) {}

}  // namespace corvane::portal_sim
