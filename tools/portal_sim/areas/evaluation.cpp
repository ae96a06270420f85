// The institution-evaluation screens: every one is asked for the institution
// and an evaluation year.
#include <fmt/format.h>

#include "tools/portal_sim/endpoints.h"

namespace corvane::portal_sim {
namespace {

// The evaluation year asked for, after the institution check.
Result<int> evaluationYear(const EndpointCall& call) {
  // A failed institution check is passed back unchanged, so every screen here rejects a wrong
  // institution before it looks at the year.
  if (auto ok = checkInstitution(call); !ok) return std::unexpected(ok.error());
  const std::string yy = call.request.value("ds_cond", "VLT_YY");
  // Only exactly four digits pass, which keeps the stoi below from throwing. For example, "2024"
  // gives 2024, while "24", "2024 " or an empty cell fail with the value echoed in the message.
  if (yy.size() != 4 || yy.find_first_not_of("0123456789") != std::string::npos) {
    return failf("평가연도가 올바르지 않습니다: {}", yy);
  }
  return std::stoi(yy);
}

// The five area names, in the order that selfItems and gradeRows index by k from 0 to 4.
constexpr std::string_view kAreas[] = {"기관운영", "환경 및 안전", "수급자 권리보장",
                                       "급여제공과정", "급여제공결과"};

// Five self-evaluation items, one per area; the detail adds its text.
std::vector<Row> selfItems(int year, bool detail) {
  std::vector<Row> rows;
  for (int k = 0; k < 5; ++k) {
    // The item code is the area number followed by 01, so k = 0 gives "0101". The first four items
    // are entered with score 6 + k and a date built from the year, 0, 3 + k and 15, so 2024 and k
    // = 3 give "20240615". The fifth item leaves both score and date empty.
    Row r{fmt::format("{:02d}{:02d}", k + 1, 1),
          fmt::format("{} 지표 {}", kAreas[k], k + 1),
          std::string(kAreas[k]),
          k == 4 ? "미입력" : "입력완료",
          k == 4 ? "" : std::to_string(6 + k),
          k == 4 ? "" : fmt::format("{}0{}15", year, 3 + k)};
    // The detail adds a seventh cell, matching the extra DTL_CONTENTS column of the detail
    // endpoint; the text holds a literal ampersand and angle brackets.
    if (detail) r.push_back(fmt::format("{} 관련 규정을 마련하고 & 이행 <{}건>", kAreas[k], k));
    rows.push_back(std::move(r));
  }
  return rows;
}

Result<std::vector<Row>> selfListRows(const EndpointCall& call) {
  auto year = evaluationYear(call);
  if (!year) return std::unexpected(year.error());
  return selfItems(*year, false);
}

Result<std::vector<Row>> selfDetailRows(const EndpointCall& call) {
  auto year = evaluationYear(call);
  if (!year) return std::unexpected(year.error());
  return selfItems(*year, true);
}

// The institution was evaluated every third year from 2018 on.
Result<std::vector<Row>> resultRows(const EndpointCall& call) {
  auto year = evaluationYear(call);
  if (!year) return std::unexpected(year.error());
  std::vector<Row> rows;
  // A year before 2018 gives no rows. For 2025 the rows are 2018, 2021 and 2024 with totals 80, 83
  // and 86, because each round adds 3; only the 2018 round gets the B grade text.
  for (int y = 2018; y <= *year; y += 3) {
    rows.push_back({std::to_string(y), std::to_string(80 + (y - 2018) / 3 * 3),
                    y < 2021 ? "B등급" : "A등급", fmt::format("{}1215", y)});
  }
  return rows;
}

Result<std::vector<Row>> gradeRows(const EndpointCall& call) {
  auto year = evaluationYear(call);
  if (!year) return std::unexpected(year.error());
  std::vector<Row> rows;
  for (int k = 0; k < 5; ++k) {
    // Area scores are 14 + k + year % 3, so 2024 (remainder 2) gives 16 to 20. Even k get the
    // first grade text and odd k the second.
    rows.push_back(
        {std::string(kAreas[k]), std::to_string(14 + k + *year % 3), k % 2 == 0 ? "우수" : "양호"});
  }
  return rows;
}

Result<std::vector<Row>> bonusNoticeRows(const EndpointCall& call) {
  auto year = evaluationYear(call);
  if (!year) return std::unexpected(year.error());
  // One notice row whatever the year: rate 2, dated March 1 of that year.
  return std::vector<Row>{{std::to_string(*year), "2", fmt::format("{}0301", *year)}};
}

Result<std::vector<Row>> bonusPayRows(const EndpointCall& call) {
  auto year = evaluationYear(call);
  if (!year) return std::unexpected(year.error());
  // Two fixed payments, in April and October of the year, paid on the 25th and the 24th.
  return std::vector<Row>{{fmt::format("{}04", *year), "1250000", fmt::format("{}0425", *year)},
                          {fmt::format("{}10", *year), "1310000", fmt::format("{}1024", *year)}};
}

Result<std::vector<Row>> regularRows(const EndpointCall& call) {
  auto year = evaluationYear(call);
  if (!year) return std::unexpected(year.error());
  // The regular evaluation date is September 15 of the year asked for.
  return std::vector<Row>{{std::to_string(*year), fmt::format("{}0915", *year), "정기평가"}};
}

Result<std::vector<Row>> anytimeRows(const EndpointCall& call) {
  auto year = evaluationYear(call);
  if (!year) return std::unexpected(year.error());
  // One anytime application, received on May 10 of the year.
  return std::vector<Row>{{fmt::format("{}0510", *year), "접수", "기관 신청"}};
}

Endpoint evaluationEndpoint(std::string_view path, std::string_view screen,
                            std::vector<std::string_view> columns,
                            Result<std::vector<Row>> (*rows)(const EndpointCall&)) {
  // Every endpoint built here shares the Session family, the two condition columns LTC_ADMIN_SYM
  // and VLT_YY, and the ds_result answer. Only the path, screen, columns and row builder differ.
  return {.path = path,
          .screenId = screen,
          .family = Family::Session,
          .condColumns = {"LTC_ADMIN_SYM", "VLT_YY"},
          .answerDataset = "ds_result",
          .columns = std::move(columns),
          .rows = rows};
}

}  // namespace

void addEvaluationEndpoints(std::vector<Endpoint>& t) {
  // The list and detail screens share nprb100m01. Their column lists must keep the lengths of the
  // rows selfItems builds: six for the list and seven for the detail.
  t.push_back(evaluationEndpoint(
      "/npbs/r/b/100/selectVltRsltListStream.do", "nprb100m01",
      {"VLT_ITEM_CD", "VLT_ITEM_NM", "VLT_AREA_NM", "INPUT_STS", "SELF_SCORE", "INPUT_DT"},
      selfListRows));
  t.push_back(evaluationEndpoint("/npbs/r/b/100/selectVltRsltDtlInq.do", "nprb100m01",
                                 {"VLT_ITEM_CD", "VLT_ITEM_NM", "VLT_AREA_NM", "INPUT_STS",
                                  "SELF_SCORE", "INPUT_DT", "DTL_CONTENTS"},
                                 selfDetailRows));
  // The results and the area grades both belong to screen nprb108m01, as the bonus notice and
  // payments share nprb109m01.
  t.push_back(evaluationEndpoint("/npbs/r/b/108/selectVltYyyyInqList.do", "nprb108m01",
                                 {"VLT_YY", "TOT_SCORE", "GRADE_NM", "NTCE_DT"}, resultRows));
  t.push_back(evaluationEndpoint("/npbs/r/b/108/selectGradeDtlDescInqList.do", "nprb108m01",
                                 {"AREA_NM", "AREA_SCORE", "GRADE_DESC"}, gradeRows));
  t.push_back(evaluationEndpoint("/npbs/r/b/109/selectVltAddPayNtctInqList.do", "nprb109m01",
                                 {"VLT_YY", "ADD_PAY_RATE", "NTCE_DT"}, bonusNoticeRows));
  t.push_back(evaluationEndpoint("/npbs/r/b/109/selectPayList.do", "nprb109m01",
                                 {"PAY_YYMM", "PAY_AMT", "PAY_DT"}, bonusPayRows));
  t.push_back(evaluationEndpoint("/npbs/r/b/101/selectVltScdDdInqList.do", "nprb101m01",
                                 {"VLT_YY", "SCD_DD", "VLT_KIND_NM"}, regularRows));
  t.push_back(evaluationEndpoint("/npbs/r/b/105/selectAnytmAplyDtInqList.do", "nprb105m01",
                                 {"APLY_DT", "APLY_STS", "RSN_NM"}, anytimeRows));
}

}  // namespace corvane::portal_sim
