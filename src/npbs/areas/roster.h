#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "base/deadline.h"
#include "base/error.h"
#include "npbs/convert.h"
#include "npbs/http.h"
#include "npbs/record.h"
#include "npbs/session.h"

// The beneficiary roster and the contract notices: the two lists the portal
// serves from its manage screen, sent with their own request rather than
// through fetchAPI (a Referer without the session, a timed progress report,
// and an optional raw copy of the answer); their answers are tested like
// fetchAPI's.
namespace corvane::npbs {

// One long-term-care beneficiary of the institution.
struct Beneficiary {
  static constexpr std::string_view description =
      "One long-term-care beneficiary of the institution (수급자).";
  std::string LtcMgmtNo, Name, BirthDate, Grade, ServiceType, RecognitionPeriod, ContractPeriod;

  static constexpr auto fields = std::tuple{
      described(Text<Beneficiary>{"ltc_mgmt_no", "LTC_MGMT_NO", &Beneficiary::LtcMgmtNo},
                "Long-term-care management number (장기요양인정번호) of the beneficiary."),
      Text<Beneficiary>{"name", "FNM", &Beneficiary::Name},
      Text<Beneficiary>{"birth_date", "BDAY", &Beneficiary::BirthDate, dashedDate},
      described(Text<Beneficiary>{"grade", "LTC_RCGT_GRADE_CD", &Beneficiary::Grade},
                "Long-term-care grade (장기요양등급) code of the beneficiary as the portal writes "
                "it, not normalised."),
      Text<Beneficiary>{"service_type", "LTCP_CLSFC_CD", &Beneficiary::ServiceType,
                        serviceTypeName},
      described(Text<Beneficiary>{"recognition_period", "RCGT_VALID_TERM",
                                  &Beneficiary::RecognitionPeriod},
                "Period in which the beneficiary's long-term-care recognition is valid, as the "
                "portal writes it."),
      described(
          Text<Beneficiary>{"contract_period", "CTR_TERM", &Beneficiary::ContractPeriod},
          "Period of the beneficiary's contract with the institution, as the portal writes it."),
  };
};

// The monthly frequency and total of a notice: the leading integer, with a
// warning line when a non-empty text gives none.
[[nodiscard]] std::int64_t monthlyFrequency(std::string_view text);
[[nodiscard]] std::int64_t totalAmount(std::string_view text);

// One benefit contract notice (급여계약통보서).
struct Contract {
  static constexpr std::string_view description = "One benefit contract notice (급여계약통보서).";
  std::string ContractNo, Name, BirthDate, Grade, ServiceType, ContractDate, ContractStartDate,
      ContractEndDate, ServiceYearMonth;
  std::int64_t MonthlyFrequency = 0;
  std::int64_t TotalAmount = 0;
  std::string LastServiceDate;

  static constexpr auto fields = std::tuple{
      described(Text<Contract>{"contract_no", "LTCP_CTR_NO", &Contract::ContractNo},
                "The portal's number of the benefit contract."),
      described(Text<Contract>{"name", "FNM", &Contract::Name}, "Name of the beneficiary."),
      described(Text<Contract>{"birth_date", "BDAY", &Contract::BirthDate},
                "Birth date of the beneficiary as the portal writes it."),
      described(Text<Contract>{"grade", "LTC_RCGT_GRADE_CD", &Contract::Grade},
                "Long-term-care grade (장기요양등급) code of the beneficiary as the portal writes "
                "it, not normalised."),
      Text<Contract>{"service_type", "LTCP_CLSFC_CD", &Contract::ServiceType, serviceTypeName},
      Text<Contract>{"contract_date", "CTR_DT", &Contract::ContractDate, dashedDate},
      Text<Contract>{"contract_start_date", "CTR_FR_DT", &Contract::ContractStartDate, dashedDate},
      Text<Contract>{"contract_end_date", "CTR_TO_DT", &Contract::ContractEndDate, dashedDate},
      described(
          Text<Contract>{"service_year_month", "LTCP_OFFR_YYYYMM", &Contract::ServiceYearMonth},
          "Month of service, as the portal writes it."),
      described(Int64<Contract>{"monthly_frequency", "MM_FREQ", &Contract::MonthlyFrequency,
                                monthlyFrequency},
                "Number of services a month under the contract (월간횟수); the leading integer, 0 "
                "when there is none."),
      described(Int64<Contract>{"total_amount", "TOT_AMT", &Contract::TotalAmount, totalAmount},
                "Monthly total of the contract in won; the leading integer, 0 when there is none."),
      described(Text<Contract>{"last_service_date", "LAST_LTCP_OFFR_DT", &Contract::LastServiceDate,
                               dashedDate},
                "Day of the last service given under the contract."),
  };
};

// Reads every Row of the answer, whatever its dataset; rows without a
// long-term-care number are dropped. Never fails.
[[nodiscard]] std::vector<Beneficiary> ParseBeneficiaryXML(std::string_view text);
// Reads every Row of the answer; rows without a contract number are dropped.
[[nodiscard]] std::vector<Contract> ParseContractXML(std::string_view text);

// The roster's condition document for institution `user_no`.
[[nodiscard]] std::string buildBeneficiaryRequestBody(std::string_view user_no);
// The contract-notice condition: contracts from three months before `today`
// up to `today`.
[[nodiscard]] std::string buildContractRequestBody(std::string_view user_no,
                                                   const LocalDate& today);

[[nodiscard]] Result<std::vector<Beneficiary>> FetchBeneficiaries(const Deadline& deadline,
                                                                  Transport& client,
                                                                  const PortalSession& session);
[[nodiscard]] Result<std::vector<Contract>> FetchContracts(const Deadline& deadline,
                                                           Transport& client,
                                                           const PortalSession& session);

}  // namespace corvane::npbs
