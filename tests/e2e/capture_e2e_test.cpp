// -capture DIR and the simulator's --replay DIR, in whole runs: a capture of
// each request family holds none of the institution's personal values in any
// form corvane writes, and a replay of it gives the run's document back; so
// do the captures of failed nights.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/corvane_fixture.h"

namespace corvane::e2e {
namespace {

// A small institution: the billing sweep and the N+1 pause per person.
constexpr int kPeople = 2;
constexpr const char* kPlanList = "/npbs/i/a/304/selectPofPlnppList.do";

// Installation values that reach the portal in the user-info rows.
const std::map<std::string, std::string> kSettings = {
    {"CORVANE_BRCH_CD", "1234"},       {"CORVANE_CRTF_SERIAL", "0a1b2c3d"},
    {"CORVANE_SERVER_NAME", "npbs02"}, {"CORVANE_USER_NM", "행복재가센터"},
    {"CORVANE_USER_ID", "user01"},     {"CORVANE_BRCH_NM", "서울강남지사"},
    {"CORVANE_USER_IP", "10.0.0.7"}};

// Arguments for the suite's shared simulator: the portal's TLS key and certificate, the test CA,
// the institution given as "<pbes2 folder>:<institution>", and kPeople beneficiaries, which keeps
// the per-person requests of a capture few.
std::vector<std::string> simulatorArgs(const std::string& institution) {
  const std::string npki = testdataPath("npki");
  return {"--server-key",
          npki + "/server/portal-key.pem",
          "--server-cert",
          npki + "/server/portal.der",
          "--ca",
          npki + "/ca.der",
          "--institution",
          npki + "/pbes2:" + institution,
          "--beneficiaries",
          std::to_string(kPeople)};
}

// Reads in binary mode, so the bytes are compared exactly as written, with no newline translation.
std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file of a capture, by name.
std::map<std::string, std::string> captureFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  // Reads only the folder's top level, keyed by bare file name, so the map iterates the files in
  // name order.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] = readAll(entry.path());
  }
  return files;
}

// Returns every double-quoted run of the text, keys and values alike, in order, with escapes left
// as written. The pattern takes any character but a quote or backslash, or a backslash and the
// character after it, so the text {"a\"b": "c"} gives a\"b and c.
std::vector<std::string> jsonStrings(const std::string& text) {
  std::vector<std::string> out;
  static const std::regex kString("\"((?:[^\"\\\\]|\\\\.)*)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kString);
       it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

// The strings of a manifest's member that is an array of strings.
std::vector<std::string> manifestList(const std::string& manifest, const std::string& member) {
  // The slice starts at at + size + 4, which skips the quote, the name, the quote, the colon and
  // the space. For "replay_args" (11 characters) it begins 15 bytes on, at the opening bracket,
  // and runs to the first ] after it. An absent member gives an empty list.
  const auto at = manifest.find("\"" + member + "\": [");
  if (at == std::string::npos) return {};
  const auto end = manifest.find(']', at);
  return jsonStrings(manifest.substr(at + member.size() + 4, end - at - member.size() - 4));
}

std::map<std::string, std::string> manifestObject(const std::string& manifest,
                                                  const std::string& member) {
  std::map<std::string, std::string> out;
  // Slices the same way as manifestList, up to the first } after the member. Its strings are
  // paired in order as key and value, so {"user-no": "123"} becomes user-no → 123, and the i + 1
  // bound drops an odd last string. An absent member gives an empty map.
  const auto at = manifest.find("\"" + member + "\": {");
  if (at == std::string::npos) return out;
  const auto end = manifest.find('}', at);
  auto strings = jsonStrings(manifest.substr(at + member.size() + 4, end - at - member.size() - 4));
  for (std::size_t i = 0; i + 1 < strings.size(); i += 2) out[strings[i]] = strings[i + 1];
  return out;
}

// Empties every extracted_at value, so a replay's document and the captured one compare equal
// whatever time each of them records there.
std::string withoutExtractedAt(const std::string& doc) {
  return std::regex_replace(doc, std::regex("\"extracted_at\": \"[^\"]*\""),
                            "\"extracted_at\": \"\"");
}

// The ways corvane writes a value: as it is, in a JSON string (the document
// writer escapes <, > and &), in XML (the request documents), and a day
// written YYYY-MM-DD also as the portal sends it, YYYYMMDD.
std::vector<std::string> formsOf(const std::string& v) {
  std::string json, xml;
  for (char c : v) {
    if (c == '<') {
      json += "\\u003c";
      xml += "&lt;";
    } else if (c == '>') {
      json += "\\u003e";
      xml += "&gt;";
    } else if (c == '&') {
      json += "\\u0026";
      xml += "&amp;";
    } else {
      json.push_back(c);
      xml.push_back(c);
    }
  }
  std::vector<std::string> forms = {v, json, xml};
  // A day such as 1950-03-07 also gives 19500307, built from characters 0–3, 5–6 and 8–9.
  if (std::regex_match(v, std::regex("\\d{4}-\\d{2}-\\d{2}"))) {
    forms.push_back(v.substr(0, 4) + v.substr(5, 2) + v.substr(8, 2));
  }
  return forms;
}

// The personal values of a document: what its records say of people, the
// institution and its staff.
std::set<std::string> personalValues(const std::string& doc) {
  // Matches "key": "value" pairs whose key is lower-case letters and underscores; a value holding
  // escaped quotes is still taken whole.
  static const std::regex kPair("\"([a-z_]+)\": \"((?:[^\"\\\\]|\\\\.)*)\"");
  // Used with regex_search, not a full match, so any key containing one of these counts:
  // ltc_mgmt_no, phone_no and a key ending in name all do.
  static const std::regex kPersonalKey("name|_no$|_nm$|phone|birth|address|email|plan_id|tag_id");
  static const std::set<std::string> kServiceTypes = {
      "방문요양", "방문목욕", "방문간호", "주야간보호", "단기보호", "복지용구", "시설급여"};
  std::set<std::string> values;
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), kPair); it != std::sregex_iterator();
       ++it) {
    const std::string key = (*it)[1].str();
    std::string value = (*it)[2].str();
    // Values shorter than four bytes are not looked for. In UTF-8 one Hangul syllable is three
    // bytes, so a one-syllable value is skipped and a two-syllable value (six bytes) is kept.
    if (!std::regex_search(key, kPersonalKey) || value.size() < 4) continue;
    // Service-type labels sit under personal-looking keys but say nothing of a person, so they
    // stay out of the set.
    if (kServiceTypes.contains(value)) continue;
    // The document's escapes undone: the check writes every form itself.
    value = std::regex_replace(value, std::regex("\\\\u003c"), "<");
    value = std::regex_replace(value, std::regex("\\\\u003e"), ">");
    value = std::regex_replace(value, std::regex("\\\\u0026"), "&");
    // The set drops values repeated across records, so each one is searched for once.
    values.insert(value);
  }
  return values;
}

// Shares one simulator across the whole suite, started with the pbes2 institution; each replay
// starts its own simulator on a capture folder.
class CaptureE2eTest : public CorvaneE2eTest {
 protected:
  // Released into sim_ so it lives across all of the suite's tests; TearDownTestSuite deletes it.
  static void SetUpTestSuite() { sim_ = Simulator::start(simulatorArgs(kUserPbes2)).release(); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  // One captured run: its result, the capture folder, every file in that folder by name, and the
  // simulator's request counter read right after the run.
  struct Captured {
    RunResult run;
    std::string dir;
    std::map<std::string, std::string> files;
    long portalRequests = 0;
  };

  // A run of `mode` with -capture into a new folder of `tmp`.
  static Captured capture(const TempDir& tmp, const std::string& mode,
                          std::vector<std::string> args = {}) {
    Captured c;
    // This is only a path: corvane makes the folder, and it refuses one that already holds files.
    c.dir = tmp.file("capture");
    Run r;
    r.mode = mode;
    r.extraArgs = std::move(args);
    // -capture and its folder go after any of the family's own arguments.
    r.extraArgs.insert(r.extraArgs.end(), {"-capture", c.dir});
    // Passes the installation settings, so they reach the portal and expectNoPersonalData can look
    // for each of them in the capture.
    r.env = kSettings;
    c.run = corvane(r);
    // expectEveryExchange compares this counter with the number of exchange files.
    c.portalRequests = sim_->counter("requests");
    // A run that made no folder leaves files empty, and the callers' manifest checks then fail.
    if (std::filesystem::is_directory(c.dir)) c.files = captureFiles(c.dir);
    return c;
  }

  // corvane against a simulator that replays `dir`, as the manifest says.
  static RunResult replay(const Captured& c) {
    auto replaying = Simulator::start({"--server-key", testdataPath("npki/server/portal-key.pem"),
                                       "--server-cert", testdataPath("npki/server/portal.der"),
                                       "--ca", testdataPath("npki/ca.der"), "--institution",
                                       testdataPath("npki/pbes2") + ":0", "--replay", c.dir});
    // If the simulator did not start, the replay ends with a default RunResult and corvane is
    // never run.
    if (!replaying) return {};
    // at throws std::out_of_range when the capture holds no manifest.
    const std::string manifest = c.files.at("manifest.json");
    std::vector<std::string> args = {"-cert-dir", testdataPath("npki/pbes2"), "-password",
                                     kPassword};
    // The manifest's replay_args follow the certificate folder and password, so corvane is run
    // with what the capture recorded.
    for (const std::string& a : manifestList(manifest, "replay_args")) args.push_back(a);
    std::map<std::string, std::string> env = {
        {"CORVANE_PORTAL_URL", replaying->baseUrl()},
        {"CORVANE_PORTAL_CERT", testdataPath("npki/server/portal.der")},
        {"SSL_CERT_FILE", replaying->caPath()}};
    // Assigned by key, so a replay_env entry overrides any of the three defaults above.
    for (const auto& [k, v] : manifestObject(manifest, "replay_env")) env[k] = v;
    RunResult r = run(binaryPath("src/corvane"), args, env);
    // Prints the replaying simulator's log only once the test already has a failure, before the
    // simulator is destroyed at the end of this scope.
    if (::testing::Test::HasFailure()) std::cerr << "--- replay log ---\n" << replaying->log();
    return r;
  }

  // Nothing of the institution's people, its code, the password or the
  // session in any file, in any form.
  // `served`: a document of the values the simulator serves (the run's own,
  // or for a run that failed one of the same people without faults).
  static void expectNoPersonalData(const Captured& c, const std::string& served) {
    // Collects the personal values of the served document; if the set were empty, the searches
    // below would pass without checking anything.
    std::set<std::string> secrets = personalValues(served);
    EXPECT_FALSE(secrets.empty()) << "the run served no personal values to look for";
    for (const auto& [name, value] : kSettings) {
      // Looks for every installation setting except the branch code.
      if (name != "CORVANE_BRCH_CD") secrets.insert(value);
    }
    secrets.insert(kUserPbes2);
    secrets.insert(kPassword);
    // Adds the values the simulator reports having issued, which are searched for like the rest.
    for (const std::string& s : sim_->issuedSecrets()) secrets.insert(s);
    // Each file is searched for each form of each secret, with one expectation per triple, so a
    // leak names both the file and the form found.
    for (const auto& [file, bytes] : c.files) {
      for (const std::string& secret : secrets) {
        for (const std::string& form : formsOf(secret)) {
          EXPECT_EQ(bytes.find(form), std::string::npos) << file << " holds \"" << form << "\"";
        }
      }
    }
  }

  // Every exchange with the portal has its file.
  static void expectEveryExchange(const Captured& c) {
    long exchanges = 0;
    for (const auto& [file, bytes] : c.files) {
      // Exchange files are named with four digits, a dash and .txt, such as 0001-x.txt. README.txt
      // and log.txt do not match, and result.json and manifest.json are not .txt files.
      if (std::regex_match(file, std::regex("\\d{4}-.*\\.txt"))) ++exchanges;
    }
    // There must be exactly one file per portal request, no more and no fewer.
    EXPECT_EQ(exchanges, c.portalRequests);
  }
};

// A request family: name becomes the test's suffix, mode is passed as the run's mode (several
// modes joined by commas), and args are extra flags.
struct Family {
  const char* name;
  const char* mode;
  std::vector<std::string> args;
};

class CaptureFamilyTest : public CaptureE2eTest, public ::testing::WithParamInterface<Family> {};

TEST_P(CaptureFamilyTest, HoldsNoPersonalDataAndReplaysToTheSameDocument) {
  const Family& f = GetParam();
  TempDir tmp;
  Captured c = capture(tmp, f.mode, f.args);
  // Captures of failed runs are covered by CaptureNightTest; here the run must succeed.
  ASSERT_EQ(c.run.status, 0) << c.run.out << c.run.err;
  ASSERT_TRUE(c.files.contains("manifest.json"));
  for (const char* file : {"README.txt", "result.json", "log.txt"}) {
    EXPECT_TRUE(c.files.contains(file)) << file;
  }
  expectEveryExchange(c);
  // For a successful run, its own output serves as the document of served values.
  expectNoPersonalData(c, c.run.out);

  RunResult again = replay(c);
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  // The replay's output must equal the captured result.json once extracted_at is blanked in both.
  EXPECT_EQ(withoutExtractedAt(again.out), withoutExtractedAt(c.files["result.json"]));
}

// The lambda names each instance by Family::name, giving test names such as …/Roster.
INSTANTIATE_TEST_SUITE_P(
    RequestFamilies, CaptureFamilyTest,
    ::testing::Values(Family{"Roster", "beneficiaries", {}},
                      Family{"ContractNotices", "contracts", {}},
                      Family{"PlainList", "schedule", {}}, Family{"SsvList", "care-plan-list", {}},
                      Family{"DetailPerPerson", "beneficiary-detail", {}},
                      Family{"BillingSweep", "billing", {}},
                      Family{"SeveralModes", "beneficiaries,limit-check,staff-work", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A night: the simulator faults to set, the extra flags, the expected exit status and the error
// code expected in the output.
struct Night {
  const char* name;
  const char* faults;
  std::vector<std::string> args;
  int status;
  const char* errorCode;  // of a failed run; empty for a success
};

class CaptureNightTest : public CaptureE2eTest, public ::testing::WithParamInterface<Night> {};

TEST_P(CaptureNightTest, ReplaysToTheSameOutcome) {
  const Night& n = GetParam();
  Run plain;
  plain.mode = "beneficiaries";
  // A plain run without faults supplies the values to look for, since a failed run's own document
  // holds none of the records.
  const RunResult served = corvane(plain);
  ASSERT_EQ(served.status, 0) << served.err;
  // Clears the plain run's counters before the faults are set, so the capture's request count
  // covers only its own run.
  sim_->reset();
  sim_->setFaults(n.faults);
  TempDir tmp;
  Captured c = capture(tmp, "beneficiaries", n.args);
  ASSERT_EQ(c.run.status, n.status) << c.run.out << c.run.err;
  EXPECT_EQ(errorCodeOf(c.run.out), n.errorCode);
  expectEveryExchange(c);
  expectNoPersonalData(c, served.out);
  // Indexing with [] gives an empty manifest if the file is absent, so the two finds below fail
  // instead of throwing.
  const std::string manifest = c.files["manifest.json"];
  // The manifest must hold the captured exit status and error code; for a success it holds
  // "error_code": "".
  EXPECT_NE(manifest.find(fmt::format("\"exit_status\": {}", n.status)), std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find(fmt::format("\"error_code\": \"{}\"", n.errorCode)), std::string::npos)
      << manifest;

  // Resets again so the capture's counters and faults do not carry into the replay.
  sim_->reset();
  RunResult again = replay(c);
  EXPECT_EQ(again.status, n.status) << again.out << again.err;
  EXPECT_EQ(errorCodeOf(again.out), n.errorCode);
  EXPECT_EQ(withoutExtractedAt(again.out), withoutExtractedAt(c.files["result.json"]));
  // The same drift warnings, in the replay's log as in the captured one.
  const std::regex alarm("⚠️ 포털 응답 형식 변경 의심: [^\n]*");
  // Compares sets, so the order and repeats of warnings do not matter: the captured log.txt is
  // checked against the replay's standard error.
  std::set<std::string> captured_alarms, replayed_alarms;
  const std::string captured_log = c.files["log.txt"];
  for (auto it = std::sregex_iterator(captured_log.begin(), captured_log.end(), alarm);
       it != std::sregex_iterator(); ++it) {
    captured_alarms.insert(it->str());
  }
  for (auto it = std::sregex_iterator(again.err.begin(), again.err.end(), alarm);
       it != std::sregex_iterator(); ++it) {
    replayed_alarms.insert(it->str());
  }
  EXPECT_EQ(replayed_alarms, captured_alarms);
}

// A maintenance page fails the roster. A dropped BDAY column fails the run with -strict and only
// warns without it. A single rate-limit answer is retried once, and the run then succeeds.
INSTANTIATE_TEST_SUITE_P(
    FailedNights, CaptureNightTest,
    ::testing::Values(
        Night{"MaintenancePage", "maintenance=1", {}, 1, "CRAWL_BENEFICIARIES_FAILED"},
        Night{"DroppedColumnStrict",
              "drop-column=BDAY",
              {"-strict"},
              1,
              "CRAWL_BENEFICIARIES_FAILED"},
        Night{"DroppedColumnWarned", "drop-column=BDAY", {}, 0, ""},
        Night{"RateLimitRetried",
              "rate-limit=notice&times=1",
              {"-retry", "1", "-retry-wait", "1"},
              0,
              ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureE2eTest, PseudonymsKeepShapeAndDifferBetweenCaptures) {
  TempDir one, two;
  Captured a = capture(one, "beneficiaries");
  Captured b = capture(two, "beneficiaries");
  ASSERT_EQ(a.run.status, 0);
  ASSERT_EQ(b.run.status, 0);
  // flag_values records the pseudonym used for the user number. It must have the real number's
  // length and no leading zero.
  const std::string code_a = manifestObject(a.files["manifest.json"], "flag_values")["user-no"];
  const std::string code_b = manifestObject(b.files["manifest.json"], "flag_values")["user-no"];
  ASSERT_EQ(code_a.size(), std::string(kUserPbes2).size());
  EXPECT_TRUE(std::regex_match(code_a, std::regex("[1-9][0-9]*"))) << code_a;
  // Each capture uses its own key, so two captures of the same data must differ both in code and
  // in document.
  EXPECT_NE(code_a, code_b) << "two captures share a key";
  EXPECT_NE(a.files["result.json"], b.files["result.json"]);

  // The roster's numbers are those the detail requests of the same capture use.
  TempDir three;
  // Every roster number must appear in the same capture's detail requests, so the pseudonyms agree
  // within one capture.
  Captured detail = capture(three, "beneficiary-detail");
  ASSERT_EQ(detail.run.status, 0);
  static const std::regex kNumber("\"ltc_mgmt_no\": \"([^\"]*)\"");
  std::set<std::string> numbers;
  const std::string result = detail.files["result.json"];
  for (auto it = std::sregex_iterator(result.begin(), result.end(), kNumber);
       it != std::sregex_iterator(); ++it) {
    const std::string n = (*it)[1].str();
    // Each number must be one capital letter followed by ten digits.
    EXPECT_TRUE(std::regex_match(n, std::regex("[A-Z][0-9]{10}"))) << n;
    numbers.insert(n);
  }
  // Exactly kPeople (2) distinct numbers must appear.
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kPeople));
  for (const std::string& n : numbers) {
    bool asked = false;
    for (const auto& [file, bytes] : detail.files) {
      // Detail requests are the files with selectEdaFrToDt in their name; each roster number must
      // occur in at least one of them.
      if (file.find("selectEdaFrToDt") != std::string::npos && bytes.find(n) != std::string::npos) {
        asked = true;
      }
    }
    EXPECT_TRUE(asked) << n << " of the roster is in no detail request";
  }
  // Birth dates stay valid days in the document's form.
  static const std::regex kBirth("\"birth_date\": \"(\\d{4})-(\\d{2})-(\\d{2})\"");
  int births = 0;
  for (auto it = std::sregex_iterator(result.begin(), result.end(), kBirth);
       it != std::sregex_iterator(); ++it) {
    // year_month_day::ok is false for a day such as 2023-02-30, so a pseudonymised birth date must
    // still be a real day.
    const std::chrono::year_month_day day{std::chrono::year(std::stoi((*it)[1].str())),
                                          std::chrono::month(std::stoul((*it)[2].str())),
                                          std::chrono::day(std::stoul((*it)[3].str()))};
    EXPECT_TRUE(day.ok()) << it->str();
    ++births;
  }
  // At least one birth date must be found, so the loop checked something.
  EXPECT_GT(births, 0);
}

// Each of these folders must be refused with INVALID_ARGS: a non-empty folder, a plain file, a
// path under a missing folder, and a path under a read-only folder.
TEST_F(CaptureE2eTest, RefusesAFolderItCannotTakeBeforeTheKeyIsRead) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.file("full"));
  std::ofstream(tmp.file("full/note.txt")) << "kept";
  std::ofstream(tmp.file("a-file")) << "kept";
  std::filesystem::create_directory(tmp.file("locked"));
  // The owner may list and enter the folder but not write to it, so no folder can be made inside
  // it.
  std::filesystem::permissions(
      tmp.file("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  struct Case {
    std::string dir;
    std::string says;
  };
  std::vector<Case> cases = {
      {tmp.file("full"), "비어 있지 않은 폴더"},
      {tmp.file("a-file"), "폴더가 아님"},
      {tmp.file("missing/capture"), "폴더를 만들 수 없음"},
  };
  // The superuser writes into any folder.
  if (::geteuid() != 0) cases.push_back({tmp.file("locked/capture"), "폴더를 만들 수 없음"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    Run r;
    r.mode = "beneficiaries";
    // A certificate folder that does not exist: a refusal after the key was
    // read would say so instead.
    r.certDir = tmp.file("no-certificate");
    r.extraArgs = {"-capture", c.dir};
    RunResult res = corvane(r);
    expectFailure(res, "INVALID_ARGS", c.says);
    // After every case, the simulator has counted no request.
    EXPECT_EQ(sim_->counter("requests"), 0);
  }
  // A refusal leaves existing content untouched.
  EXPECT_EQ(readAll(tmp.file("full/note.txt")), "kept");
  EXPECT_EQ(readAll(tmp.file("a-file")), "kept");
  // Restores the owner's rights on the locked folder so it can be removed with the rest of tmp.
  std::filesystem::permissions(tmp.file("locked"), std::filesystem::perms::owner_all);
}

// The capture folder and every file in it must carry no group or other permission bits.
TEST_F(CaptureE2eTest, FolderAndFilesAreTheOwnersAlone) {
  TempDir tmp;
  Captured c = capture(tmp, "beneficiaries");
  ASSERT_EQ(c.run.status, 0);
  using std::filesystem::perms;
  const perms others = perms::group_all | perms::others_all;
  EXPECT_EQ(std::filesystem::status(c.dir).permissions() & others, perms::none);
  for (const auto& entry : std::filesystem::directory_iterator(c.dir)) {
    EXPECT_EQ(entry.status().permissions() & others, perms::none) << entry.path();
  }
}

TEST_F(CaptureE2eTest, AFolderEditedByHandIsRefusedByTheReplay) {
  TempDir tmp;
  Captured c = capture(tmp, "beneficiaries");
  ASSERT_EQ(c.run.status, 0);
  std::string roster_file;
  for (const auto& [file, bytes] : c.files) {
    // Takes the last file in name order with selectCncrAllList in its name, which is the roster
    // exchange.
    if (file.find("selectCncrAllList") != std::string::npos) roster_file = file;
  }
  ASSERT_FALSE(roster_file.empty());
  const std::filesystem::path roster = std::filesystem::path(c.dir) / roster_file;
  // Keeps the exchange's bytes as they were before any edit.
  const std::string whole = c.files[roster_file];

  struct Edit {
    const char* name;
    std::function<void()> apply;
    const char* says;
  };
  // The edits are applied in turn and never undone, so each case also sees the ones before it; the
  // manifest case runs with the roster file already gone.
  const std::vector<Edit> edits = {
      {"answer cut",
       [&] { std::ofstream(roster, std::ios::binary) << whole.substr(0, whole.size() - 40); },
       "cut or edited"},
      {"file missing", [&] { std::filesystem::remove(roster); }, "is missing"},
      {"manifest missing",
       [&] { std::filesystem::remove(std::filesystem::path(c.dir) / "manifest.json"); },
       "manifest.json is missing"},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    e.apply();
    // Runs the simulator alone: for each edited folder it must exit with status 1 and name the
    // problem on standard error instead of serving.
    RunResult sim = run(binaryPath("tools/portal_sim/corvane-portal-sim"),
                        {"--server-key", testdataPath("npki/server/portal-key.pem"), "--ca",
                         testdataPath("npki/ca.der"), "--institution",
                         testdataPath("npki/pbes2") + ":0", "--replay", c.dir},
                        {}, 30);
    EXPECT_EQ(sim.status, 1) << sim.err;
    EXPECT_NE(sim.err.find(e.says), std::string::npos) << sim.err;
  }
}

// The replay answers only the requests it captured, and asking for any other request must be named
// in its log.
TEST_F(CaptureE2eTest, ARequestTheCaptureDoesNotHoldGetsAPageNamingIt) {
  TempDir tmp;
  Captured c = capture(tmp, "beneficiaries");
  ASSERT_EQ(c.run.status, 0);
  // The replay holds the roster alone; the contract notices are not in it.
  auto replaying =
      Simulator::start({"--server-key", testdataPath("npki/server/portal-key.pem"), "--server-cert",
                        testdataPath("npki/server/portal.der"), "--ca", testdataPath("npki/ca.der"),
                        "--institution", testdataPath("npki/pbes2") + ":0", "--replay", c.dir});
  ASSERT_NE(replaying, nullptr);
  // Uses the user number as the capture recorded it, in place of the real one.
  const std::string code = manifestObject(c.files["manifest.json"], "flag_values")["user-no"];
  RunResult r = run(binaryPath("src/corvane"),
                    {"-cert-dir", testdataPath("npki/pbes2"), "-password", kPassword, "-user-no",
                     code, "-mode", "contracts"},
                    {{"CORVANE_PORTAL_URL", replaying->baseUrl()},
                     {"CORVANE_PORTAL_CERT", testdataPath("npki/server/portal.der")},
                     {"SSL_CERT_FILE", replaying->caPath()}});
  EXPECT_EQ(r.status, 1) << r.out;
  // The replaying simulator's log must name the contracts path it had no answer for.
  EXPECT_NE(replaying->log().find("no captured answer for " + std::string(kContracts)),
            std::string::npos)
      << replaying->log();
}

}  // namespace
}  // namespace corvane::e2e
