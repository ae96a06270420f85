#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/driver.h"
#include "tools/testing/test_paths.h"

namespace corvane::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the built program through the shell; `stdout_to` replaces the capture
// of standard output when given (/dev/full, say).
Outcome runBinary(const std::string& args, const std::string& stdout_to = "") {
  fs::path dir = fs::temp_directory_path() / ("corvane_binary_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string out_path = stdout_to.empty() ? (dir / "out").string() : stdout_to;
  std::string cmd = "'" + ::corvane::testing::binaryDir() + "/src/corvane' " + args + " >" +
                    out_path + " 2>" + (dir / "err").string();
  int raw = std::system(cmd.c_str());
  Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, stdout_to.empty() ? slurp(dir / "out") : "",
            slurp(dir / "err")};
  fs::remove_all(dir);
  return o;
}

TEST(Binary, PrintsTheVersionLine) {
  Outcome o = runBinary("-version");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "corvane 0.0.10.2-linux-amd64\n");
}

TEST(Binary, MissingArgumentsGiveTheInvalidArgsDocument) {
  Outcome o = runBinary("--cert-dir /tmp --user-no 1");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            "{\n  \"success\": false,\n"
            "  \"error\": \"필수 파라미터 누락: --cert-dir, --password, --user-no\",\n"
            "  \"errorCode\": \"INVALID_ARGS\"\n}\n");
}

TEST(Binary, UndeclaredFlagExitsTwoWithNothingOnStdout) {
  Outcome o = runBinary("-nosuchflag");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(o.err, HasSubstr("-nosuchflag"));
}

TEST(Binary, UnwritableStdoutExitsOne) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Outcome o = runBinary("-user-no 1", "/dev/full");
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, StartsWith("JSON 출력 실패: "));
}

TEST(RealRun, MissingCertificateDirectoryFailsClientCreation) {
  std::vector<std::string> args{"-cert-dir", "/nonexistent/corvane-certs",
                                "-password", "pw-Secret-123",
                                "-user-no",  "12345678901"};
  std::ostringstream out, err;
  EXPECT_EQ(run(args, out, err), 1);
  EXPECT_THAT(out.str(), StartsWith("{\n  \"success\": false,\n  \"error\": \"인증 초기화 실패: "
                                    "인증서 로드 실패: "));
  EXPECT_THAT(out.str(), HasSubstr("\"errorCode\": \"AUTH_INIT_FAILED\"\n}\n"));
  EXPECT_THAT(out.str() + err.str(), Not(HasSubstr("pw-Secret-123")));
}

}  // namespace
}  // namespace corvane::cli
