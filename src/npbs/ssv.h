#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/settings.h"
#include "npbs/convert.h"
#include "npbs/record.h"
#include "npbs/session.h"

// The portal's SSV text format, spoken by the care-plan list only: records end
// with RS (0x1E), fields are separated by US (0x1F), a lone ETX (0x03) is null.
namespace corvane::npbs {

// One entry of the care-plan list.
struct CarePlan {
  static constexpr std::string_view description =
      "One entry of the care-plan list (급여제공계획서 목록).";
  std::string PlanID, PlanName, LtcMgmtNo, IsActive, PlanFromDate, PlanToDate, CreatedAt;

  static constexpr auto fields = std::tuple{
      described(Text<CarePlan>{"plan_id", "POF_PLNPP_MGMT_NO", &CarePlan::PlanID},
                "Management number of the benefit-provision plan (급여제공계획서); the -plan-id "
                "of care-plan-detail and care-plan-consent."),
      described(Text<CarePlan>{"plan_name", "LTCP_CLSFC_NM", &CarePlan::PlanName},
                "Name of the plan's service type as the portal writes it."),
      described(Text<CarePlan>{"ltc_mgmt_no", "LTC_MGMT_NO", &CarePlan::LtcMgmtNo},
                "Long-term-care management number (장기요양인정번호) of the beneficiary."),
      described(Text<CarePlan>{"is_active", "CONN_YN", &CarePlan::IsActive},
                "Y or N: whether the plan is in effect; -active selects on it."),
      described(Text<CarePlan>{"plan_from_date", "ADPT_FR_DT", &CarePlan::PlanFromDate, dashedDate},
                "First day the plan applies."),
      described(Text<CarePlan>{"plan_to_date", "ADPT_TO_DT", &CarePlan::PlanToDate, dashedDate},
                "Last day the plan applies."),
      described(Text<CarePlan>{"created_at", "WRT_DT", &CarePlan::CreatedAt, dashedDate},
                "Day the plan was written."),
  };
};

// The care-plan list request. `active_filter` is "Y", "N" or empty. Fails
// when a value holds a byte SSV cannot carry (RS, US or ETX): sent as is it
// would shift every later field of the request.
[[nodiscard]] Result<std::string> BuildSSVCarePlanListBody(const PortalSession& session,
                                                           std::string_view active_filter);
// The same with the installation values and the date given.
[[nodiscard]] Result<std::string> BuildSSVCarePlanListBody(const PortalSession& session,
                                                           std::string_view active_filter,
                                                           const settings::UserInfo& user,
                                                           const LocalDate& today);

// The rows of the ds_pofPlnppList block that carry a plan number; nullopt
// when there are none (written null). Never fails.
[[nodiscard]] std::optional<std::vector<CarePlan>> ParseCarePlanListSSV(std::string_view text);

// The column names the ds_pofPlnppList block of the answer declares, as
// ParseCarePlanListSSV reads them (views into `text`); none without the block
// or its column record.
[[nodiscard]] std::vector<std::string_view> ssvDeclaredColumns(std::string_view text);

// The portal's refusal written in an SSV answer: its variable records
// ErrorCode and ErrorMsg, each with or without a type ("ErrorCode:int=-1").
// A code of -3 gives a RateLimitError, any other code but 0 a BusinessError
// with the message as written; none for an answer that is not SSV or whose
// code is missing, empty or 0.
[[nodiscard]] std::optional<Error> extractSSVError(std::string_view text);

// An SSV request document built before a second login, with its
// JSESSIONID, ccsession and WMONID variables written for `to` instead of
// `from`. Any other document is returned as it is.
[[nodiscard]] std::string rebindSSVSession(std::string body, const SessionValues& from,
                                           const SessionValues& to);

}  // namespace corvane::npbs
