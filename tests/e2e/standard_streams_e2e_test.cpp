// Whole runs started with a standard descriptor closed, as a scheduler or a
// shell's ">&-" may start them: what was meant for that stream must not reach
// a file or socket that took its number (curl's socket pair takes the lowest
// free one), and a document that cannot be written is a failure.
#include <fstream>
#include <iterator>

#include "tests/e2e/corvane_fixture.h"

namespace corvane::e2e {
namespace {

class StandardStreamsE2eTest : public CorvaneE2eTest {};

TEST_F(StandardStreamsE2eTest, ClosedDescriptorsStayClosedToTheRun) {
  TempDir dir;
  const std::string document = dir.file("result.json");
  struct Case {
    const char* what;
    const char* redirect;  // for the shell that starts corvane
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err_part;
  };
  const Case cases[] = {
      {"standard output",
       ">&-",
       {"-mode", "auth-only", "-quiet"},
       1,
       "",
       "JSON 출력 실패: write: Bad file descriptor"},
      {"standard output with the document to a file",
       ">&-",
       {"-mode", "auth-only", "-o", document},
       0,
       "",
       ""},
      {"standard error", "2>&-", {"-mode", "auth-only"}, 0, kAuthOnlySuccess, ""},
      {"standard input", "<&-", {"-mode", "auth-only"}, 0, kAuthOnlySuccess, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_->reset();
    std::vector<std::string> args = {"-c",
                                     std::string("exec \"$0\" \"$@\" ") + c.redirect,
                                     binaryPath("src/corvane"),
                                     "-cert-dir",
                                     testdataPath("npki/pbes2"),
                                     "-password",
                                     kPassword,
                                     "-user-no",
                                     kUserPbes2};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult res = run("/bin/sh", args,
                              {{"CORVANE_PORTAL_URL", sim_->baseUrl()},
                               {"CORVANE_PORTAL_CERT", testdataPath("npki/server/portal.der")},
                               {"SSL_CERT_FILE", sim_->caPath()}});
    EXPECT_EQ(res.status, c.status) << res.err;
    EXPECT_EQ(res.out, c.out);
    EXPECT_NE(res.err.find(c.err_part), std::string::npos) << res.err;
    EXPECT_EQ(sim_->counter("logins"), 1) << sim_->stats();
    for (const std::string& s : sim_->issuedSecrets()) {
      EXPECT_EQ(res.err.find(s), std::string::npos) << "a secret reached stderr";
    }
    EXPECT_EQ(res.err.find(kPassword), std::string::npos);
  }
  std::ifstream in(document, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kAuthOnlySuccess);
}

}  // namespace
}  // namespace corvane::e2e
