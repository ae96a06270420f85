/*
 * Tests pseudonymization of portal traffic. Pseudonyms maps each value to a keyed replacement of
 * the same shape, and keepsCell decides which dataset cells keep their values. redactAnswer and
 * redactRequest use both to rewrite whole XML or SSV documents. Helpers split text into UTF-8
 * characters by kind, check calendar days and list a document's tags, so shape and structure can
 * be compared before and after. A Pseudonyms object also remembers the values it has mapped; known
 * and knownOr read these back.
 */
#include "npbs/redaction.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace corvane::npbs {
namespace {

// Builds a key of 32 equal bytes, so the same fill gives the same key and therefore the same
// pseudonyms in separate objects.
Pseudonyms underKey(std::uint8_t fill) {
  std::array<std::uint8_t, 32> key{};
  key.fill(fill);
  return Pseudonyms{std::span<const std::uint8_t, 32>(key)};
}

// What a character is, as far as a pseudonym must keep it.
enum class Kind { Digit, NonZeroDigit, Upper, Lower, Hangul, Other };

// One character: its kind and its exact UTF-8 bytes, kept so that Other characters can be compared
// byte for byte.
struct Char {
  Kind kind;
  std::string bytes;
};

std::vector<Char> characters(std::string_view s) {
  std::vector<Char> out;
  for (std::size_t i = 0; i < s.size();) {
    // If validUtf8Length gives 0, the character is taken as a single byte, so the loop always
    // advances.
    const std::size_t n = std::max<std::size_t>(1, validUtf8Length(s, i));
    const std::string c(s.substr(i, n));
    Kind k = Kind::Other;
    const auto b = static_cast<unsigned char>(c[0]);
    if (b >= '0' && b <= '9') {
      k = Kind::Digit;
    } else if (b >= 'A' && b <= 'Z') {
      k = Kind::Upper;
    } else if (b >= 'a' && b <= 'z') {
      k = Kind::Lower;
    } else if (n == 3) {
      // Decodes three bytes into a code point and tests the Hangul syllables range U+AC00 to
      // U+D7A3; for example, EA B9 80 gives (0xA << 12) | (0x39 << 6) | 0 = 0xAE40, inside the
      // range. Other multibyte characters stay Other and must come back unchanged.
      const unsigned cp = ((b & 0x0F) << 12) | ((c[1] & 0x3F) << 6) | (c[2] & 0x3F);
      if (cp >= 0xAC00 && cp <= 0xD7A3) k = Kind::Hangul;
    }
    out.push_back({k, c});
    i += n;
  }
  return out;
}

// Parses each part as a number and lets year_month_day::ok decide, so 2024-02-29 and 1928-02-29
// pass while 2023-02-29 or month 13 fail.
bool validDay(std::string_view yyyy, std::string_view mm, std::string_view dd) {
  const std::chrono::year_month_day day{std::chrono::year(std::stoi(std::string(yyyy))),
                                        std::chrono::month(std::stoul(std::string(mm))),
                                        std::chrono::day(std::stoul(std::string(dd)))};
  return day.ok();
}

// One value to pseudonymize; dayAt and dashed say where a date sits, so its pseudonym can be
// checked as a real day.
struct ShapeCase {
  const char* value;
  // Where a day stands in the value (its offset and form), if it holds one.
  int dayAt = -1;
  bool dashed = false;
};

// For each case, the pseudonym must have as many characters as the value and differ from it. Each
// character must keep its kind (digit, upper or lower letter, Hangul syllable), and every Other
// character, such as '-', '@', '(' or a space, must stay byte-identical.
TEST(PseudonymsTest, KeepEveryValuesShape) {
  const std::vector<ShapeCase> cases = {
      {"김민서"},
      {"L1000104729"},
      {"010-2000-7001"},
      {"서울특별시 마포구 월드컵로 10길 1"},
      {"한&<솔>"},
      {"guardian1@example.kr"},
      {"행복재가센터 (본점)"},
      {"20240229", 0},
      {"1928-02-29", 0, true},
      {"2024.01.31 ~ 2026.01.31", 0, true},
      {"20240301103000", 0},
      {"R2024110000121"},
  };
  Pseudonyms names = underKey(7);
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string p = names.of(c.value);
    const auto before = characters(c.value), after = characters(p);
    ASSERT_EQ(after.size(), before.size()) << p;
    EXPECT_NE(p, c.value);
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(after[i].kind, before[i].kind) << p << " at " << i;
      if (before[i].kind == Kind::Other) {
        EXPECT_EQ(after[i].bytes, before[i].bytes) << p;
      }
    }
    // A number keeps its length: no leading zero where there was none.
    EXPECT_EQ(p[0] == '0', c.value[0] == '0') << p;
    // Only the day at dayAt is checked; in "2024.01.31 ~ 2026.01.31" the offsets 5 and 8 step over
    // '.' just as they would over '-', and the second day is never read.
    if (c.dayAt >= 0) {
      const std::string_view d = std::string_view(p).substr(static_cast<std::size_t>(c.dayAt));
      if (c.dashed) {
        EXPECT_TRUE(validDay(d.substr(0, 4), d.substr(5, 2), d.substr(8, 2))) << p;
      } else {
        // Undashed form reads YYYYMMDD from the offset, so the 14-digit 20240301103000 is checked
        // only on its first eight digits.
        EXPECT_TRUE(validDay(d.substr(0, 4), d.substr(4, 2), d.substr(6, 2))) << p;
      }
    }
  }
}

// The same key gives the same pseudonym within one object and across objects; a different key, or
// two random keys, gives a different one.
TEST(PseudonymsTest, SameValueSamePseudonymUnderOneKeyOnly) {
  Pseudonyms one = underKey(1), same = underKey(1), other = underKey(2);
  EXPECT_EQ(one.of("L1000104729"), one.of("L1000104729"));
  EXPECT_EQ(one.of("L1000104729"), same.of("L1000104729"));
  EXPECT_NE(one.of("L1000104729"), other.of("L1000104729"));
  EXPECT_NE(Pseudonyms::withRandomKey().of("김민서"), Pseudonyms::withRandomKey().of("김민서"));

  // A day is the same day in either form; the document writes YYYY-MM-DD.
  const std::string sent = one.of("19450312");
  EXPECT_EQ(one.known("1945-03-12"),
            sent.substr(0, 4) + "-" + sent.substr(4, 2) + "-" + sent.substr(6));
  // A day never mapped, even one a day later, gives nullopt, as does any unseen value; knownOr
  // then returns its input unchanged, as with 202412.
  EXPECT_EQ(one.known("19450313"), std::nullopt);
  EXPECT_EQ(one.known("김민서"), std::nullopt);
  EXPECT_EQ(one.knownOr("202412"), "202412");
}

// inText must swap values this object already mapped for their pseudonyms and leave no trace of
// the ten-digit account number, while the short count 12 and the times stay as written.
TEST(PseudonymsTest, FreeTextLosesKnownValuesAndLongNumbers) {
  Pseudonyms names = underKey(3);
  const std::string name = names.of("김민서");
  const std::string number = names.of("L1000104729");
  const std::string text = names.inText(
      "수급자 김민서님(L1000104729) 조회 실패: 계좌 1234567890, 12건, 점검 02:00 ~ 06:00");
  EXPECT_NE(text.find("수급자 " + name + "님(" + number + ")"), std::string::npos) << text;
  EXPECT_EQ(text.find("1234567890"), std::string::npos) << text;
  EXPECT_NE(text.find(", 12건, 점검 02:00 ~ 06:00"), std::string::npos) << text;
}

struct CellCase {
  const char* column;
  const char* value;
  bool kept;
};

// Kept: amounts, counts, rates, months, years, codes and code names. Dropped: values under FNM,
// BDAY, LTC_MGMT_NO, ADDR_KOR_NM, TGT_HP_NO, POST_NO, LTCP_RECV_NO and HOUSE_NO. BDAY_YY and
// HOUSE_NO share the value 1928 yet get opposite answers, so the column takes part in the
// decision.
TEST(KeepsCellTest, KeepsMeasuresMonthsAndCodesOnly) {
  const std::vector<CellCase> cases = {
      {"TOT_AMT", "1250000", true},
      {"TOT_AMT28", "330000", true},
      {"MM_FREQ", "12회", true},
      {"SELF_BRDN_RT", "15", true},
      {"TOT_PERCENT", "87.5%", true},
      {"LTCP_OFFR_YYYYMM", "202412", true},
      {"ATCH_YM", "2024-12", true},
      {"FSCL_YY", "2024", true},
      {"LTCP_CLSFC_CD", "001", true},
      {"USE_YN", "Y", true},
      {"LTC_RCGT_GRADE_CD", "1", true},
      {"LTCP_CLSFC_NM", "방문요양", true},
      {"LTC_RCGT_GRADE_NM", "3등급", true},
      {"MECH_CD", "AB1234", true},
      {"FNM", "김민서", false},
      {"BDAY", "19280101", false},
      {"LTC_MGMT_NO", "L1000104729", false},
      {"ADDR_KOR_NM", "서울특별시 마포구", false},
      {"TGT_HP_NO", "010-2000-7001", false},
      {"POST_NO", "03901", false},
      {"LTCP_RECV_NO", "2024120001000", false},
      {"BDAY_YY", "1928", true},
      {"HOUSE_NO", "1928", false},
      {"FNM", "한&<솔>", false},
  };
  for (const CellCase& c : cases) {
    EXPECT_EQ(keepsCell(c.column, c.value), c.kept) << c.column << " " << c.value;
  }
}

// The tags of a document, in order: its element structure (a CDATA section,
// whose text is a value, as one token).
std::vector<std::string> tags(std::string_view doc) {
  std::vector<std::string> out;
  // Each token runs from a '<' to the next '>'; a CDATA section jumps to its "]]>", so a '<'
  // inside the value is not read as a tag, and the next search starts past that point.
  for (std::size_t i = doc.find('<'); i != std::string_view::npos; i = doc.find('<', i + 1)) {
    if (doc.substr(i).starts_with("<![CDATA[")) {
      out.emplace_back("<![CDATA[");
      i = doc.find("]]>", i);
      continue;
    }
    out.emplace_back(doc.substr(i, doc.find('>', i) - i + 1));
  }
  return out;
}

// The answer mixes forms that redaction must handle: a single-quoted id, entity escapes, a CDATA
// value, a self-closing empty Col, a value padded with spaces and a name inside the free-text
// ErrorMsg parameter.
constexpr std::string_view kAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Root xmlns=\"http://www.nexacroplatform.com/platform/dataset\">\n"
    "\t<Parameters>\n"
    "\t\t<Parameter id=\"ErrorCode\" type=\"string\">0</Parameter>\n"
    "\t\t<Parameter id=\"ErrorMsg\" type=\"string\">김민서 처리 완료</Parameter>\n"
    "\t</Parameters>\n"
    "\t<Dataset id=\"ds_result\">\n"
    "\t\t<ColumnInfo>\n"
    "\t\t\t<Column id=\"FNM\" type=\"STRING\" size=\"256\"/>\n"
    "\t\t\t<Column id=\"BDAY\" type=\"STRING\" size=\"8\"/>\n"
    "\t\t\t<Column id=\"TOT_AMT\" type=\"BIGDECIMAL\" size=\"16\"/>\n"
    "\t\t\t<Column id=\"LTCP_CLSFC_CD\" type=\"STRING\" size=\"3\"/>\n"
    "\t\t</ColumnInfo>\n"
    "\t\t<Rows>\n"
    "\t\t\t<Row>\n"
    "\t\t\t\t<Col id=\"FNM\">김민서</Col>\n"
    "\t\t\t\t<Col id=\"BDAY\"> 19280101 </Col>\n"
    "\t\t\t\t<Col id=\"TOT_AMT\">1250000</Col>\n"
    "\t\t\t\t<Col id=\"LTCP_CLSFC_CD\">001</Col>\n"
    "\t\t\t</Row>\n"
    "\t\t\t<Row>\n"
    "\t\t\t\t<Col id='FNM'>한&amp;&lt;솔&gt;</Col>\n"
    "\t\t\t\t<Col id=\"BDAY\"><![CDATA[19300505]]></Col>\n"
    "\t\t\t\t<Col id=\"TOT_AMT\"/>\n"
    "\t\t\t</Row>\n"
    "\t\t</Rows>\n"
    "\t</Dataset>\n"
    "</Root>\n";

TEST(RedactAnswerTest, DatasetKeepsItsStructureAndLosesItsPeople) {
  Pseudonyms names = underKey(4);
  const std::string out = redactAnswer(kAnswer, names);
  EXPECT_EQ(tags(out), tags(kAnswer));
  // Every people's value must be gone in the form it was sent, escaped or inside CDATA alike.
  for (const char* gone : {"김민서", "19280101", "한&amp;&lt;솔&gt;", "19300505"}) {
    EXPECT_EQ(out.find(gone), std::string::npos) << gone << "\n" << out;
  }
  const std::string name = *names.known("김민서");
  EXPECT_NE(out.find("<Col id=\"FNM\">" + name + "</Col>"), std::string::npos) << out;
  // The name inside ErrorMsg gets the same pseudonym as the FNM cell, and the rest of the message
  // stays.
  EXPECT_NE(out.find("ErrorMsg\" type=\"string\">" + name + " 처리 완료<"), std::string::npos);
  // The spaces around the padded birth date stay; only the day itself is replaced.
  EXPECT_NE(out.find("<Col id=\"BDAY\"> " + *names.known("19280101") + " </Col>"),
            std::string::npos);
  // ErrorCode, the amount and the code are kept as sent, in line with keepsCell.
  EXPECT_NE(out.find(">0</Parameter>"), std::string::npos);
  EXPECT_NE(out.find(">1250000</Col>"), std::string::npos);
  EXPECT_NE(out.find(">001</Col>"), std::string::npos);
  // Escapes are kept where the value needs them.
  EXPECT_NE(out.find("&amp;&lt;"), std::string::npos) << out;
  // The escaped cell was mapped under its unescaped text, so known finds the decoded name.
  ASSERT_TRUE(names.known("한&<솔>"));
}

TEST(RedactAnswerTest, SsvKeepsItsRecordsAndLosesItsPeople) {
  const std::string ssv =
      "SSV:utf-8\x1e"
      "ErrorCode:int=0\x1e"
      "ErrorMsg:string=\x1e"
      "Dataset:ds_pofPlnppList\x1e"
      "_RowType_\x1fPOF_PLNPP_MGMT_NO:STRING(256)\x1fLTC_MGMT_NO:STRING(256)\x1f"
      "CONN_YN:STRING(1)\x1f"
      "ADPT_FR_DT:STRING(8)\x1e"
      "N\x1fP20240010017\x1fL1000104729\x1fY\x1f"
      "20250101\x1e"
      "N\x1f\x03\x1fL1000209458\x1fN\x1f\x1e"
      "\x1e";
  Pseudonyms names = underKey(5);
  const std::string out = redactAnswer(ssv, names);
  auto count = [](const std::string& s, char c) { return std::ranges::count(s, c); };
  // 0x1E separates records and 0x1F separates fields; equal counts of each mean no record or field
  // was added, merged or dropped.
  EXPECT_EQ(count(out, '\x1e'), count(ssv, '\x1e'));
  EXPECT_EQ(count(out, '\x1f'), count(ssv, '\x1f'));
  for (const char* gone : {"P20240010017", "L1000104729", "L1000209458", "20250101"}) {
    EXPECT_EQ(out.find(gone), std::string::npos) << gone;
  }
  // The header records, ErrorCode included, pass through unchanged.
  EXPECT_TRUE(
      out.starts_with("SSV:utf-8\x1e"
                      "ErrorCode:int=0\x1e"));
  // The Y of CONN_YN is kept between its separators.
  EXPECT_NE(out.find("\x1fY\x1f"), std::string::npos);
  // A cell holding the single byte 0x03 is kept as it is.
  EXPECT_NE(out.find("\x1f\x03\x1f"), std::string::npos);
}

// A request value this object already mapped, the LTC_MGMT_NO passed to names.of, must get that
// same pseudonym. The session id and CRTF_SERIAL must disappear, the latter leaving an empty Col,
// while PGM_ID and the FR_DT date pass unchanged.
TEST(RedactRequestTest, ReplacesWhatCameFromAnswersAndTheSession) {
  Pseudonyms names = underKey(6);
  const std::string person = names.of("L1000104729");
  const std::string request =
      "<Root xmlns=\"http://www.nexacroplatform.com/platform/dataset\"><Parameters>"
      "<Parameter id=\"JSESSIONID\">ABCDEF0123456789</Parameter></Parameters>"
      "<Dataset id=\"gds_userInfo\"><Rows><Row><Col id=\"CRTF_SERIAL\">0a1b2c3d</Col>"
      "<Col id=\"PGM_ID\">npia201p01</Col></Row></Rows></Dataset>"
      "<Dataset id=\"ds_cond\"><Rows><Row><Col id=\"LTC_MGMT_NO\">L1000104729</Col>"
      "<Col id=\"FR_DT\">20241201</Col></Row></Rows></Dataset></Root>";
  const std::string out = redactRequest(request, names);
  EXPECT_EQ(tags(out), tags(request));
  EXPECT_NE(out.find(">" + person + "<"), std::string::npos) << out;
  EXPECT_EQ(out.find("ABCDEF0123456789"), std::string::npos) << out;
  EXPECT_EQ(out.find("0a1b2c3d"), std::string::npos) << out;
  EXPECT_NE(out.find("<Col id=\"CRTF_SERIAL\"></Col>"), std::string::npos) << out;
  EXPECT_NE(out.find(">npia201p01<"), std::string::npos);
  EXPECT_NE(out.find(">20241201<"), std::string::npos);
}

}  // namespace
}  // namespace corvane::npbs
