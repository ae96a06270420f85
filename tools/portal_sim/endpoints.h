#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tools/portal_sim/dataset.h"
#include "tools/portal_sim/institution.h"

// The data endpoints the simulator serves, as a table. An entry names the
// request it expects and the dataset it answers with; its row function checks
// the condition the way the portal would and draws the rows from the
// synthetic institution. Each portal area adds its entries in areas/.
namespace corvane::portal_sim {

// The request families of the portal's screens; the simulator refuses a
// document of another family than the endpoint's.
enum class Family {
  Condition,      // ds_cond alone, no parameters
  ShortUserInfo,  // four-column gds_userInfo (PGM_ID = screen id), then ds_cond
  Session,        // session parameters, the full gds_userInfo, then ds_cond
};

struct EndpointCall {
  const RequestDocument& request;
  std::string_view userNo;  // the logged-in institution
  const SyntheticInstitution& institution;
  std::string_view body{};  // the request as sent, for checks of its exact text
};

struct Endpoint {
  std::string_view path{};
  std::string_view screenId{};
  Family family = Family::Condition;
  // ds_cond's declared columns, in order; empty: not checked.
  std::vector<std::string_view> condColumns{};
  std::string_view answerDataset{};
  std::vector<std::string_view> columns{};
  // Rows for a valid request; an error is the portal's refusal of the condition.
  Result<std::vector<Row>> (*rows)(const EndpointCall& call) = nullptr;
  // Datasets answered before the main one (a summary, say); optional.
  std::vector<DatasetAnswer> (*before)(const EndpointCall& call) = nullptr;
  // Spoken in SSV instead of dataset XML: the request is read as SSV and every
  // answer, the refusals and the fault answers included, is written in SSV.
  bool ssv = false;
};

[[nodiscard]] const std::vector<Endpoint>& endpoints();

// Checks shared by the areas' row functions.
// ds_cond's LTC_ADMIN_SYM (or `column`) must be the logged-in institution.
[[nodiscard]] Result<void> checkInstitution(const EndpointCall& call,
                                            std::string_view column = "LTC_ADMIN_SYM");
// Each (column, value) must be ds_cond's value of that column.
[[nodiscard]] Result<void> checkCells(
    const EndpointCall& call,
    std::initializer_list<std::pair<std::string_view, std::string_view>> expected);

// The claim statements with a receipt number that the claim summaries list
// over the two claim months, one listed in both months twice: the statements
// whose detail a whole billing sweep asks for.
[[nodiscard]] int claimStatementCount(const SyntheticInstitution& institution);

// The areas' entries.
void addRosterEndpoints(std::vector<Endpoint>& table);
void addDetailEndpoints(std::vector<Endpoint>& table);
void addScheduleEndpoints(std::vector<Endpoint>& table);
void addHistoryEndpoints(std::vector<Endpoint>& table);
void addBillingEndpoints(std::vector<Endpoint>& table);
void addRegisterEndpoints(std::vector<Endpoint>& table);
void addCarePlanEndpoints(std::vector<Endpoint>& table);
void addLimitEndpoints(std::vector<Endpoint>& table);
void addFinanceEndpoints(std::vector<Endpoint>& table);
void addEvaluationEndpoints(std::vector<Endpoint>& table);

}  // namespace corvane::portal_sim
