/*
 * Declares the records of three portal screens. Each is a struct of strings and integers, with a
 * fields tuple that ties an output key, a portal column and a member together. Alongside them are
 * the Endpoint constants that give the screen path, the dataset and the log texts. The Parse and
 * Fetch functions in history.cpp take these Endpoints, so a column renamed here changes what both
 * of them read. Date columns pass through dashedDate, and other text is stored as the portal
 * writes it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "npbs/convert.h"
#include "npbs/fetch.h"
#include "npbs/record.h"

// Contract history, the RFID tag register and the monthly contract totals:
// three compact condition documents sent through fetchAPI, their errors
// returned as fetchAPI gave them.
namespace corvane::npbs {

// One contract of the history list (계약 이력), cancelled ones included.
struct ContractHistory {
  static constexpr std::string_view description =
      "One contract of the history list (계약 이력), cancelled ones included.";
  // Grade holds the grade name (LTC_RCGT_GRADE_NM). BillingContract::Grade holds the raw code, and
  // RfidUnapproved runs the code through NormalizeGrade, so the three Grade members are not
  // interchangeable.
  std::string ContractNo, Name, ServiceType, Grade, ContractDate, ContractStartDate,
      ContractEndDate, RecognitionPeriod, LastServiceDate, CancelledYN, NonPayYN;

  using H = ContractHistory;
  // Each Text entry gives the output key, the portal column read from the dataset row and the
  // member it fills. A fourth argument, where present, is the converter (dashedDate here) applied
  // to the column's text.
  static constexpr auto fields = std::tuple{
      described(Text<H>{"contract_no", "LTCP_CTR_NO", &H::ContractNo},
                "The portal's number of the contract."),
      described(Text<H>{"name", "FNM", &H::Name}, "Name of the beneficiary."),
      described(Text<H>{"service_type", "LTCP_CLSFC_NM", &H::ServiceType},
                "Korean name of the service type as the portal writes it, not a code."),
      described(Text<H>{"grade", "LTC_RCGT_GRADE_NM", &H::Grade},
                "Long-term-care grade (장기요양등급) of the beneficiary, its name as the portal "
                "writes it, not the code."),
      Text<H>{"contract_date", "CTR_DT", &H::ContractDate, dashedDate},
      Text<H>{"contract_start_date", "CTR_FR_DT", &H::ContractStartDate, dashedDate},
      Text<H>{"contract_end_date", "CTR_TO_DT", &H::ContractEndDate, dashedDate},
      described(Text<H>{"recognition_period", "RCGT_VALID_TERM", &H::RecognitionPeriod},
                "Period in which the beneficiary's long-term-care recognition is valid, as the "
                "portal writes it."),
      described(Text<H>{"last_service_date", "LAST_LTCP_OFFR_DT", &H::LastServiceDate, dashedDate},
                "Day of the last service given under the contract."),
      described(Text<H>{"cancelled_yn", "CNCL_YN", &H::CancelledYN},
                "Y/N flag: whether the contract is cancelled."),
      described(Text<H>{"non_pay_yn", "NONPAY_YN", &H::NonPayYN},
                "Y/N flag: the portal's non-payment mark of the contract."),
  };
};

// One entry of the RFID tag register (RFID 태그 현황).
struct RfidTag {
  static constexpr std::string_view description =
      "One entry of the RFID tag register (RFID 태그 현황).";
  // Every member is text. The date-and-time columns APLY_DTHMS and PROC_DTHMS are read without
  // dashedDate.
  std::string BeneficiaryName, LtcMgmtNo, TagYN, TagLocation, ProcStatus, TagProductNo, ApplyDate,
      ProcDate, Processor;

  using T = RfidTag;
  static constexpr auto fields = std::tuple{
      Text<T>{"beneficiary_name", "FNM", &T::BeneficiaryName},
      described(Text<T>{"ltc_mgmt_no", "LTC_MGMT_NO", &T::LtcMgmtNo},
                "Long-term-care management number (장기요양인정번호) of the beneficiary."),
      described(Text<T>{"tag_yn", "TAG_YN", &T::TagYN},
                "Y/N flag: whether an RFID tag is attached for the beneficiary."),
      described(Text<T>{"tag_location", "TAG_STICK_PST", &T::TagLocation},
                "Where the tag is attached, as the portal writes it."),
      described(Text<T>{"proc_status", "PROC_STAT_NM", &T::ProcStatus},
                "Processing state of the tag application, its name as the portal writes it."),
      described(Text<T>{"tag_product_no", "TAG_PRD_YYYY_NO", &T::TagProductNo},
                "Product number of the tag."),
      described(Text<T>{"apply_date", "APLY_DTHMS", &T::ApplyDate},
                "When the tag application was made, date and time as the portal writes it."),
      described(Text<T>{"proc_date", "PROC_DTHMS", &T::ProcDate},
                "When the tag application was processed, date and time as the portal writes it."),
      described(Text<T>{"processor", "PBLTN_CHPS_ID_NM", &T::Processor},
                "Name of who processed the tag application, as the portal writes it."),
  };
};

// One contract's monthly total (월별 계약 총액).
struct BillingContract {
  static constexpr std::string_view description = "One contract's monthly total (월별 계약 총액).";
  std::string Name, ContractNo, Grade, ServiceYearMonth;
  // The two counts start at 0. They are the only integer members in this file.
  std::int64_t TotalAmount = 0;
  std::int64_t MonthlyFrequency = 0;
  std::string ContractStartDate, ContractEndDate, LastServiceDate;

  using B = BillingContract;
  // TOT_AMT and MM_FREQ are converted by leadingInt, whereas the limit screen's amounts use
  // parseInt64.
  static constexpr auto fields = std::tuple{
      described(Text<B>{"name", "FNM", &B::Name}, "Name of the beneficiary."),
      described(Text<B>{"contract_no", "LTCP_CTR_NO", &B::ContractNo},
                "The portal's number of the contract; empty when the row has none."),
      described(Text<B>{"grade", "LTC_RCGT_GRADE_CD", &B::Grade},
                "Long-term-care grade (장기요양등급) code of the beneficiary as the portal writes "
                "it, not normalised."),
      described(Text<B>{"service_year_month", "LTCP_OFFR_YYYYMM", &B::ServiceYearMonth},
                "Month of service, as the portal writes it."),
      described(Int64<B>{"total_amount", "TOT_AMT", &B::TotalAmount, leadingInt},
                "Monthly total of the contract in won."),
      described(Int64<B>{"monthly_frequency", "MM_FREQ", &B::MonthlyFrequency, leadingInt},
                "Number of services a month under the contract (월간횟수)."),
      Text<B>{"contract_start_date", "CTR_FR_DT", &B::ContractStartDate, dashedDate},
      Text<B>{"contract_end_date", "CTR_TO_DT", &B::ContractEndDate, dashedDate},
      described(Text<B>{"last_service_date", "LAST_LTCP_OFFR_DT", &B::LastServiceDate, dashedDate},
                "Day of the last service given under the contract."),
  };
};

// The keep filter takes a member pointer, so it tests ContractNo as stored in the record after the
// row is read. The records are taken from the dataset ds_result.
inline constexpr Endpoint<ContractHistory> kContractHistory{
    .path = "/npbs/i/a/103/selectCtrContnList.do?_SCRN_ID=npia103m01&charset=UTF-8",
    .label = "CtrContnList",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_result",
    .keep = nonEmpty<&ContractHistory::ContractNo>,
    .banner = "\n=== 계약 이력 추출 ===",
    .done = "  ✅ 계약 이력 {}건 수집 완료",
};

// Unlike kContractHistory, this Endpoint sets no keep filter, and it reads ds_tagList.
// kTagApplyStatus in registers.h posts to this same path but reads ds_result.
inline constexpr Endpoint<RfidTag> kRfidTags{
    .path = "/npbs/f/c/529/selectTagBcnList.do?_SCRN_ID=npfc529m02&charset=UTF-8",
    .label = "TagBcnList",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_tagList",
    .banner = "\n=== RFID 태그 현황 추출 ===",
    .done = "  ✅ RFID 태그 {}건 수집 완료",
};

// Sets no keep filter, in line with the contract_no description, which allows an empty number.
inline constexpr Endpoint<BillingContract> kBillingContracts{
    .path = "/npbs/i/a/104/selectContnDtlList.do?_SCRN_ID=npia104p01&charset=UTF-8",
    .label = "BillingContnDtl",
    .request = {.layout = Layout::Lined},
    .dataset = "ds_result",
    .banner = "\n=== 월별 계약 총액 추출 ===",
    .done = "  ✅ 월별 계약 총액 {}건 수집 완료",
};

// The records of one answer; rows without a contract number give no history record.
[[nodiscard]] std::vector<ContractHistory> ParseContractHistoryXML(std::string_view text);
[[nodiscard]] std::vector<RfidTag> ParseRfidTagXML(std::string_view text);
[[nodiscard]] std::vector<BillingContract> ParseBillingContractXML(std::string_view text);

// FetchContractHistory asks for cancelled contracts as well (CNCL_YN "Y"), over a nine-month
// window around call.today.
[[nodiscard]] Result<std::vector<ContractHistory>> FetchContractHistory(const PortalCall& call);
[[nodiscard]] Result<std::vector<RfidTag>> FetchRfidTags(const PortalCall& call);
// FetchBillingContracts asks only for valid contracts (VALID_CTR "Y"), over the last three months
// up to call.today.
[[nodiscard]] Result<std::vector<BillingContract>> FetchBillingContracts(const PortalCall& call);

}  // namespace corvane::npbs
