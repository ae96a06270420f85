/*
 * Declares the record types and endpoints of the evaluation queries, and one template that fetches
 * any of them. Each record type has a fields tuple that ties every answer column to a member.
 * Score, rate and amount columns are read through parseInt64, and all other columns stay text.
 * Each endpoint binds one record type to a path, a request shape from evaluationScreen and the
 * ds_result dataset. FetchEvaluation builds the two-cell condition once and hands it with the
 * chosen endpoint to fetchRows. A caller picks the query only by the endpoint it passes.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "npbs/convert.h"
#include "npbs/fetch.h"
#include "npbs/record.h"

// The institution-evaluation screens: self-evaluation, results and area
// scores, bonus notices and payments, evaluation dates. Every query sends the
// same condition, the institution and the evaluation year, and differs only
// in its screen and answer columns; every answer row gives a record. Each
// key is its column in lower case.
namespace corvane::npbs {

// One row of the self-evaluation list. It has the same six columns as EvalSelfDetailItem, which
// adds only DTL_CONTENTS, and both come from screen nprb100m01 through different paths.
struct EvalSelfListItem {
  static constexpr std::string_view description =
      "One self-evaluation result of the year (자체평가 결과 목록).";
  std::string VltItemCd, VltItemNm, VltAreaNm, InputSts;
  // SelfScore is the only numeric member. It starts at 0 before the row is read, and it is filled
  // through parseInt64 rather than kept as text.
  std::int64_t SelfScore = 0;
  std::string InputDt;

  using E = EvalSelfListItem;
  // Each entry names the portal column, the member it fills and, through described, the text that
  // goes with its key. A member added to the struct is filled from the answer only through an
  // entry here.
  static constexpr auto fields = std::tuple{
      described(lowerText("VLT_ITEM_CD", &E::VltItemCd),
                "Code of the evaluation item as the portal writes it."),
      described(lowerText("VLT_ITEM_NM", &E::VltItemNm), "Name of the evaluation item."),
      described(lowerText("VLT_AREA_NM", &E::VltAreaNm),
                "Name of the evaluation area the item belongs to."),
      described(lowerText("INPUT_STS", &E::InputSts),
                "Input status of the self-evaluation as the portal writes it."),
      described(lowerInt64("SELF_SCORE", &E::SelfScore, parseInt64),
                "Score the institution gave itself for the item."),
      described(lowerText("INPUT_DT", &E::InputDt), "Date of the input as the portal writes it."),
  };
};

// The detail of one evaluation item: the list's columns again, plus DTL_CONTENTS with the item's
// detail text.
struct EvalSelfDetailItem {
  static constexpr std::string_view description =
      "One item of the self-evaluation in detail (자체평가 항목 상세).";
  std::string VltItemCd, VltItemNm, VltAreaNm, InputSts;
  std::int64_t SelfScore = 0;
  std::string InputDt, DtlContents;

  using E = EvalSelfDetailItem;
  // The first six entries repeat EvalSelfListItem's. A change to a shared column has to be made in
  // both tuples, since nothing ties them together.
  static constexpr auto fields = std::tuple{
      described(lowerText("VLT_ITEM_CD", &E::VltItemCd),
                "Code of the evaluation item as the portal writes it."),
      described(lowerText("VLT_ITEM_NM", &E::VltItemNm), "Name of the evaluation item."),
      described(lowerText("VLT_AREA_NM", &E::VltAreaNm),
                "Name of the evaluation area the item belongs to."),
      described(lowerText("INPUT_STS", &E::InputSts),
                "Input status of the self-evaluation as the portal writes it."),
      described(lowerInt64("SELF_SCORE", &E::SelfScore, parseInt64),
                "Score the institution gave itself for the item."),
      described(lowerText("INPUT_DT", &E::InputDt), "Date of the input as the portal writes it."),
      described(lowerText("DTL_CONTENTS", &E::DtlContents), "Detail text of the evaluation item."),
  };
};

// One evaluation year of the institution. TotScore is its only numeric column and starts at 0.
struct EvalResultItem {
  static constexpr std::string_view description =
      "One year of the institution's evaluation results (평가 결과 연도목록).";
  std::string VltYy;
  std::int64_t TotScore = 0;
  std::string GradeNm, NtceDt;

  using E = EvalResultItem;
  static constexpr auto fields = std::tuple{
      described(lowerText("VLT_YY", &E::VltYy), "Evaluation year as the portal writes it."),
      described(lowerInt64("TOT_SCORE", &E::TotScore, parseInt64),
                "Total score of the institution's evaluation."),
      described(lowerText("GRADE_NM", &E::GradeNm),
                "Evaluation grade by name, as the portal writes it."),
      described(lowerText("NTCE_DT", &E::NtceDt), "Date of the notice as the portal writes it."),
  };
};

// One area line of a grade detail. This and the result-year list are both answered by screen
// nprb108m01 on different paths.
struct EvalGradeDetailItem {
  static constexpr std::string_view description =
      "One line of an evaluation's grade detail (평가 등급상세).";
  std::string AreaNm;
  std::int64_t AreaScore = 0;
  std::string GradeDesc;

  using E = EvalGradeDetailItem;
  static constexpr auto fields = std::tuple{
      described(lowerText("AREA_NM", &E::AreaNm), "Name of the evaluation area."),
      described(lowerInt64("AREA_SCORE", &E::AreaScore, parseInt64),
                "Score of the institution in the evaluation area."),
      described(lowerText("GRADE_DESC", &E::GradeDesc), "The portal's description of the grade."),
  };
};

// AddPayRate is read as a whole number through parseInt64, in whatever unit the portal gives.
// Nothing here scales or divides it.
struct EvalBonusNoticeItem {
  static constexpr std::string_view description = "One evaluation bonus notice (가산 통지목록).";
  std::string VltYy;
  std::int64_t AddPayRate = 0;
  std::string NtceDt;

  using E = EvalBonusNoticeItem;
  static constexpr auto fields = std::tuple{
      described(lowerText("VLT_YY", &E::VltYy), "Evaluation year as the portal writes it."),
      described(lowerInt64("ADD_PAY_RATE", &E::AddPayRate, parseInt64),
                "Evaluation bonus rate (가산) of the notice, in the portal's unit."),
      described(lowerText("NTCE_DT", &E::NtceDt), "Date of the notice as the portal writes it."),
  };
};

// PayAmt is held in won as a 64-bit integer, while PayYymm and PayDt stay text as the portal
// writes them.
struct EvalBonusPayItem {
  static constexpr std::string_view description = "One evaluation bonus payment (가산 지급목록).";
  std::string PayYymm;
  std::int64_t PayAmt = 0;
  std::string PayDt;

  using E = EvalBonusPayItem;
  static constexpr auto fields = std::tuple{
      described(lowerText("PAY_YYMM", &E::PayYymm),
                "Month of the bonus payment as the portal writes it."),
      described(lowerInt64("PAY_AMT", &E::PayAmt, parseInt64), "Evaluation bonus paid in won."),
      described(lowerText("PAY_DT", &E::PayDt),
                "Date of the bonus payment as the portal writes it."),
  };
};

// The two schedule types hold text only, so every column passes through without a converter.
struct EvalScheduleRegularItem {
  static constexpr std::string_view description =
      "One scheduled regular evaluation (정기평가 예정일).";
  std::string VltYy, ScdDd, VltKindNm;

  using E = EvalScheduleRegularItem;
  static constexpr auto fields = std::tuple{
      described(lowerText("VLT_YY", &E::VltYy), "Evaluation year as the portal writes it."),
      described(lowerText("SCD_DD", &E::ScdDd),
                "Scheduled day of the regular evaluation (정기평가) as the portal writes it."),
      described(lowerText("VLT_KIND_NM", &E::VltKindNm),
                "Kind of evaluation by name, as the portal writes it."),
  };
};

struct EvalScheduleAnytimeItem {
  static constexpr std::string_view description =
      "One application for an evaluation at any time (수시평가 신청일).";
  std::string AplyDt, AplySts, RsnNm;

  using E = EvalScheduleAnytimeItem;
  static constexpr auto fields = std::tuple{
      described(lowerText("APLY_DT", &E::AplyDt),
                "Date of the institution's application for an on-demand evaluation (수시평가), as "
                "the portal writes it."),
      described(lowerText("APLY_STS", &E::AplySts),
                "Status of the application as the portal writes it."),
      described(lowerText("RSN_NM", &E::RsnNm),
                "Reason for the application by name, as the portal writes it."),
  };
};

// Builds the request shape that all eight evaluation endpoints share: the Session family, the Runs
// layout and the given screen id, with no column list, unlike financeScreen. The id is written
// here separately from the _SCRN_ID in each endpoint's path, so moving a query to another screen
// means changing both.
constexpr RequestShape evaluationScreen(std::string_view screen_id) {
  return {.family = Family::Session, .layout = Layout::Runs, .screenId = screen_id};
}

// No evaluation endpoint sets keep, and all of them read ds_result. Only the path, the screen id,
// the banner, the failure text and the record type tell them apart.
inline constexpr Endpoint<EvalSelfListItem> kEvalSelfList{
    .path = "/npbs/r/b/100/selectVltRsltListStream.do?_SCRN_ID=nprb100m01&charset=UTF-8",
    .label = "EvalSelfList",
    .request = evaluationScreen("nprb100m01"),
    .dataset = "ds_result",
    .banner = "\n=== 자체평가 결과 목록 추출 ===",
    .failure = "자체평가 결과 목록 조회 실패",
};

// Shares screen nprb100m01 and dataset ds_result with kEvalSelfList. The same condition on another
// path gives the per-item detail.
inline constexpr Endpoint<EvalSelfDetailItem> kEvalSelfDetail{
    .path = "/npbs/r/b/100/selectVltRsltDtlInq.do?_SCRN_ID=nprb100m01&charset=UTF-8",
    .label = "EvalSelfDetail",
    .request = evaluationScreen("nprb100m01"),
    .dataset = "ds_result",
    .banner = "\n=== 자체평가 항목 상세 추출 ===",
    .failure = "자체평가 항목 상세 조회 실패",
};

// The result years and kEvalGradeDetail both use screen nprb108m01.
inline constexpr Endpoint<EvalResultItem> kEvalResultList{
    .path = "/npbs/r/b/108/selectVltYyyyInqList.do?_SCRN_ID=nprb108m01&charset=UTF-8",
    .label = "EvalResultList",
    .request = evaluationScreen("nprb108m01"),
    .dataset = "ds_result",
    .banner = "\n=== 평가 결과 연도목록 추출 ===",
    .failure = "평가 결과 연도목록 조회 실패",
};

inline constexpr Endpoint<EvalGradeDetailItem> kEvalGradeDetail{
    .path = "/npbs/r/b/108/selectGradeDtlDescInqList.do?_SCRN_ID=nprb108m01&charset=UTF-8",
    .label = "EvalGradeDetail",
    .request = evaluationScreen("nprb108m01"),
    .dataset = "ds_result",
    .banner = "\n=== 평가 등급상세 추출 ===",
    .failure = "평가 등급상세 조회 실패",
};

// The bonus notices and kEvalBonusPay both use screen nprb109m01, and their rows become different
// record types.
inline constexpr Endpoint<EvalBonusNoticeItem> kEvalBonusNotice{
    .path = "/npbs/r/b/109/selectVltAddPayNtctInqList.do?_SCRN_ID=nprb109m01&charset=UTF-8",
    .label = "EvalBonusNotice",
    .request = evaluationScreen("nprb109m01"),
    .dataset = "ds_result",
    .banner = "\n=== 가산 통지목록 추출 ===",
    .failure = "가산 통지목록 조회 실패",
};

inline constexpr Endpoint<EvalBonusPayItem> kEvalBonusPay{
    .path = "/npbs/r/b/109/selectPayList.do?_SCRN_ID=nprb109m01&charset=UTF-8",
    .label = "EvalBonusPay",
    .request = evaluationScreen("nprb109m01"),
    .dataset = "ds_result",
    .banner = "\n=== 가산 지급목록 추출 ===",
    .failure = "가산 지급목록 조회 실패",
};

// The regular-evaluation schedule has its own screen, nprb101m01, and the on-demand applications
// below use nprb105m01.
inline constexpr Endpoint<EvalScheduleRegularItem> kEvalScheduleRegular{
    .path = "/npbs/r/b/101/selectVltScdDdInqList.do?_SCRN_ID=nprb101m01&charset=UTF-8",
    .label = "EvalScheduleRegular",
    .request = evaluationScreen("nprb101m01"),
    .dataset = "ds_result",
    .banner = "\n=== 정기평가 예정일 추출 ===",
    .failure = "정기평가 예정일 조회 실패",
};

inline constexpr Endpoint<EvalScheduleAnytimeItem> kEvalScheduleAnytime{
    .path = "/npbs/r/b/105/selectAnytmAplyDtInqList.do?_SCRN_ID=nprb105m01&charset=UTF-8",
    .label = "EvalScheduleAnytime",
    .request = evaluationScreen("nprb105m01"),
    .dataset = "ds_result",
    .banner = "\n=== 수시평가 신청일 추출 ===",
    .failure = "수시평가 신청일 조회 실패",
};

// Any of the evaluation queries for the institution and `year` (YYYY, sent
// as given).
template <class R>
[[nodiscard]] Result<std::vector<R>> FetchEvaluation(const PortalCall& call, const Endpoint<R>& ep,
                                                     std::string_view year) {
  // Every evaluation endpoint gets the same two cells: the session's user number as LTC_ADMIN_SYM
  // and year as VLT_YY. Year is not checked for the YYYY form, so a year of another shape reaches
  // the portal unchanged.
  const std::array<Cell, 2> row{{{"LTC_ADMIN_SYM", call.session.userNo}, {"VLT_YY", year}}};
  // Whatever fetchRows returns, records or error, goes back to the caller as it is. Nothing here
  // retries, logs or filters.
  return fetchRows(call, ep, row);
}

}  // namespace corvane::npbs
