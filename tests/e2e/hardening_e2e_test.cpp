// Whole runs for the answers that are not data, the portal's business error
// on the roster and the contract notices, the session marker inside a page,
// HMAC-SHA256 key files and the password's sources.
#include <openssl/obj_mac.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/e2e/corvane_fixture.h"
#include "tools/npki_fixtures/npki_fixtures.h"

namespace corvane::e2e {
namespace {

// Only the schedule list request is faulted when this path follows only= in the simulator's fault
// string; the other requests of mode schedule get normal answers.
constexpr const char* kSchedules = "/npbs/i/a/108/selectVisDyprList.do";

class HardeningE2eTest : public CorvaneE2eTest {};

// Reads in binary so the DER key file's NUL and high bytes are kept. A path that cannot be opened
// gives an empty string, so the check that follows fails instead of crashing.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the PBES2 fixture with its key re-encrypted under an HMAC-SHA256 PBKDF2 PRF, then runs a
// full login and roster fetch with it. Since the simulator refuses a VID message that lacks the
// key's random number, an exit status of 0 shows that the random number was still read from the
// re-encrypted key.
TEST_F(HardeningE2eTest, Sha256KeyFileKeepsTheRandomNumberAndLogsIn) {
  TempDir dir;
  const std::string cert_dir = dir.file("pbes2-sha256");
  auto written = fixtures::writeRekeyedCopy(testdataPath("npki/pbes2"), cert_dir, kPassword,
                                            NID_hmacWithSHA256);
  ASSERT_TRUE(written) << written.error().text();
  // hmacWithSHA256, 1.2.840.113549.2.9, named as the key file's PBKDF2 PRF
  const std::string key_file = readAll(cert_dir + "/signPri.key");
  // The key file must name the SHA-256 PRF before the login below is counted as proof that such
  // files work.
  ASSERT_NE(key_file.find("\x06\x08\x2A\x86\x48\x86\xF7\x0D\x02\x09"), std::string::npos);

  Run r;
  r.certDir = cert_dir;
  r.mode = "beneficiaries";
  RunResult res = corvane(r);
  // The simulator refuses a VID message without the key's random number.
  EXPECT_EQ(res.status, 0) << res.out << res.err << sim_->statText("last_login_error");
  EXPECT_EQ(sim_->counter("logins_accepted"), 1);
  EXPECT_EQ(totalCount(res.out, "beneficiaries"), kBeneficiaries) << res.out;
  // The status alone would not show a warning printed on a path that still succeeded, so stderr is
  // also checked for the extraction-failure text.
  EXPECT_EQ(res.err.find("NPKI random number 추출 실패"), std::string::npos) << res.err;
}

// The portal's business error on one path must end the run with that message as the whole error.
// The contracts path is tried both alone and inside mode full.
TEST_F(HardeningE2eTest, RosterAndContractsReportTheBusinessError) {
  struct Case {
    const char* only;
    const char* mode;
  };
  const Case cases[] = {
      {kRoster, "beneficiaries"},
      {kContracts, "contracts"},
      {kContracts, "full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.only);
    sim_->reset();
    // reset comes first so counters and faults from the previous case cannot leak into this one.
    sim_->setFaults(std::string("business-error=1&only=") + c.only);
    Run r;
    r.mode = c.mode;
    RunResult res = corvane(r);
    // The document carries the portal's own message alone.
    expectFailure(res, "NPBS_BUSINESS_ERROR", "\\u003c기관\\u003e 권한 없음");
    EXPECT_EQ(errorOf(res.out), "\\u003c기관\\u003e 권한 없음");
    EXPECT_EQ(res.out.find("\"beneficiaries\""), std::string::npos) << res.out;
  }
}

// Each of the three list requests meets both a 302 and a 500. For the redirect, the expected error
// shows the Location path without its query.
TEST_F(HardeningE2eTest, AnswersThatAreNotDataFailTheFetch) {
  struct Case {
    const char* faults;
    const char* only;
    const char* mode;
    const char* code;
    const char* error;
  };
  const Case cases[] = {
      {"redirect=1", kRoster, "beneficiaries", "CRAWL_BENEFICIARIES_FAILED",
       "수급자 조회 실패: CncrAllList 응답이 데이터가 아님: HTTP 302 → "
       "/npbs/auth/login/loginForm.web"},
      {"http-500=1", kRoster, "beneficiaries", "CRAWL_BENEFICIARIES_FAILED",
       "수급자 조회 실패: CncrAllList 응답이 데이터가 아님: HTTP 500"},
      {"redirect=1", kContracts, "all", "CRAWL_CONTRACTS_FAILED",
       "계약 조회 실패: ContnDtlList 응답이 데이터가 아님: HTTP 302 → "
       "/npbs/auth/login/loginForm.web"},
      {"http-500=1", kContracts, "contracts", "CRAWL_CONTRACTS_FAILED",
       "계약 조회 실패: ContnDtlList 응답이 데이터가 아님: HTTP 500"},
      {"redirect=1", kSchedules, "schedule", "CRAWL_SCHEDULES_FAILED",
       "VisDyprList 응답이 데이터가 아님: HTTP 302 → /npbs/auth/login/loginForm.web"},
      {"http-500=1", kSchedules, "schedule", "CRAWL_SCHEDULES_FAILED",
       "VisDyprList 응답이 데이터가 아님: HTTP 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.faults) + " " + c.only);
    sim_->reset();
    sim_->setFaults(std::string(c.faults) + "&only=" + c.only);
    Run r;
    r.mode = c.mode;
    // The redirect's query carries the session id: the secret check of the
    // fixture shows it is never printed.
    RunResult res = corvane(r);
    expectFailure(res, c.code, c.error);
    // never followed
    EXPECT_EQ(sim_->stats().find("loginForm.web"), std::string::npos);
  }
}

// The simulator writes the session marker inside a quoted script string. The client must take the
// id only up to the closing quote, or the data requests would carry a wrong id and be refused.
TEST_F(HardeningE2eTest, SessionMarkerInAScriptEndsAtTheQuote) {
  sim_->setFaults("session-check=quoted");
  Run r;
  r.mode = "schedule";
  RunResult res = corvane(r);
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  // Every data request carried the manage page with this session's id.
  EXPECT_EQ(sim_->counter("refusals"), 0) << sim_->statText("last_refusal");
  EXPECT_NE(res.out.find("\"schedules\""), std::string::npos) << res.out;
}

class PasswordSourcesE2eTest : public CorvaneE2eTest {
 protected:
  // Each call gets a new numbered name, so files in one test never overwrite each other. The
  // temporary ofstream is flushed and closed at the end of its statement, before chmod sets the
  // exact mode regardless of the umask.
  std::string passwordFile(const std::string& content, mode_t mode) {
    const std::string path = dir_.file("password-" + std::to_string(++files_));
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
    return path;
  }
  // Lives as long as the fixture, so the files stay until the test ends.
  TempDir dir_;
  int files_ = 0;
};

// Order of sources: flag, then file, then CORVANE_PASSWORD. A file that holds the wrong password
// fails the run rather than falling back to the environment.
TEST_F(PasswordSourcesE2eTest, FileThenEnvironmentWhenTheFlagIsAbsent) {
  const std::string good = passwordFile(std::string(kPassword) + "\n", 0600);
  const std::string wrong = passwordFile("not-the-password\n", 0600);
  struct Case {
    const char* what;
    bool flag;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool logs_in;
  };
  const Case cases[] = {
      {"file", false, {"-password-file", good}, {}, true},
      {"environment", false, {}, {{"CORVANE_PASSWORD", kPassword}}, true},
      {"file before environment",
       false,
       {"-password-file", good},
       {{"CORVANE_PASSWORD", "not-the-password"}},
       true},
      {"flag before file", true, {"-password-file", wrong}, {}, true},
      {"a wrong file is not passed over for the environment",
       false,
       {"-password-file", wrong},
       {{"CORVANE_PASSWORD", kPassword}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Run r;
    r.passwordFlag = c.flag;
    r.extraArgs = c.args;
    // Assigning replaces the whole env map, so a case without CORVANE_PASSWORD sets none here.
    r.env = c.env;
    RunResult res = corvane(r);
    if (c.logs_in) {
      EXPECT_EQ(res.status, 0) << res.out << res.err;
      EXPECT_EQ(res.out, kAuthOnlySuccess);
    } else {
      // A wrong password fails when the key is decrypted, before any login request.
      expectFailure(res, "AUTH_INIT_FAILED", "인증 초기화 실패: 인증서 로드 실패: ");
    }
    EXPECT_EQ(res.err.find("not-the-password"), std::string::npos);
    // With every file at 0600, the permission advice must not appear, and no wrong password is
    // ever echoed.
    EXPECT_EQ(res.err.find("권장"), std::string::npos) << res.err;
  }
}

// The password file as Windows tools write it: Notepad's "UTF-8 with BOM",
// Windows PowerShell 5.1's `"pw" > file` (UTF-16LE with a BOM), UTF-16BE.
TEST_F(PasswordSourcesE2eTest, FilesWrittenByWindowsToolsLogIn) {
  const std::string pw = kPassword;
  // Prepends the byte order mark, then widens each ASCII byte with a zero byte after it (LE) or
  // before it (BE). For example, "a" in LE gives FF FE 61 00.
  const auto utf16 = [](const std::string& ascii, bool little_endian) {
    std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : ascii) out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
  };
  struct Case {
    const char* what;
    std::string content;
  };
  // Every content ends in CRLF, so the reader must drop the mark, decode, and strip the CR as well
  // as the LF.
  const Case cases[] = {
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + pw + "\r\n"},
      {"UTF-16LE with a byte order mark", utf16(pw + "\r\n", true)},
      {"UTF-16BE with a byte order mark", utf16(pw + "\r\n", false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Run r;
    r.passwordFlag = false;
    r.extraArgs = {"-password-file", passwordFile(c.content, 0600)};
    RunResult res = corvane(r);
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ(res.out, kAuthOnlySuccess);
  }
}

TEST_F(PasswordSourcesE2eTest, FilesThatMisleadAreNamed) {
  {
    SCOPED_TRACE("cmd's echo pw > file: a blank at the line's end");
    Run r;
    r.passwordFlag = false;
    // The blank stays part of the password, so decryption fails. The warning names the likely
    // cause, and no login is attempted.
    r.extraArgs = {"-password-file", passwordFile(std::string(kPassword) + " \r\n", 0600)};
    RunResult res = corvane(r);
    expectFailure(res, "AUTH_INIT_FAILED",
                  "인증 초기화 실패: 인증서 로드 실패: 개인키 복호화 실패: ");
    EXPECT_NE(res.err.find(" ⚠️ 비밀번호 파일의 첫 줄 끝에 공백이 있음\n"),
              std::string::npos)
        << res.err;
    EXPECT_EQ(sim_->counter("logins"), 0);
  }
  {
    SCOPED_TRACE("UTF-16 without a byte order mark");
    std::string content;
    // Writes UTF-16LE without a mark, so every second byte is NUL. The file is refused as not
    // text, and the whole output document is compared byte for byte.
    for (const char c : std::string(kPassword) + "\r\n") content += std::string{c, '\0'};
    const std::string path = passwordFile(content, 0600);
    Run r;
    r.passwordFlag = false;
    r.extraArgs = {"-password-file", path};
    RunResult res = corvane(r);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "{\n  \"success\": false,\n  \"error\": \"비밀번호 파일 읽기 실패: " + path +
                           ": 텍스트 파일이 아님 (NUL 바이트 포함)\",\n  \"errorCode\": "
                           "\"INVALID_ARGS\"\n}\n");
  }
}

TEST_F(PasswordSourcesE2eTest, NoSourceGivesTheMissingArgumentDocument) {
  Run r;
  r.passwordFlag = false;
  // An empty CORVANE_PASSWORD counts as no source. The expected document names all three required
  // parameters in one message.
  r.env = {{"CORVANE_PASSWORD", ""}};
  RunResult res = corvane(r);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out,
            "{\n  \"success\": false,\n  \"error\": \"필수 파라미터 누락: --cert-dir, "
            "--password, --user-no\",\n  \"errorCode\": \"INVALID_ARGS\"\n}\n");
  EXPECT_EQ(sim_->counter("logins"), 0);
}

TEST_F(PasswordSourcesE2eTest, FileOthersMayReadWarnsWithoutThePassword) {
  const std::string shared = passwordFile(std::string(kPassword) + "\r\n", 0644);
  Run r;
  r.passwordFlag = false;
  // Also covers the --name=value spelling. A 0644 file still logs in, and the warning gives the
  // path and the octal mode but never the password.
  r.extraArgs = {"--password-file=" + shared};
  RunResult res = corvane(r);
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_NE(
      res.err.find(
          "⚠️ 비밀번호 파일을 그룹 또는 다른 사용자가 읽을 수 있음: " +
          shared + " (권한 0644, chmod 600 권장)\n"),
      std::string::npos)
      << res.err;
}

}  // namespace
}  // namespace corvane::e2e
