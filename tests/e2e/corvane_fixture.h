#pragma once

// The fixture of the whole-run tests: one portal simulator per suite, runs of
// the real corvane binary against it, and the check that no secret reached
// standard output or standard error. Each area's runs sit in a file of their
// own in this directory, all in one test program.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/sim_process.h"

namespace corvane::e2e {

constexpr const char* kPassword = "corvane-fixture-1";
constexpr const char* kUserPbes2 = "12345678901";
constexpr const char* kUserLegacy = "98765432109";
constexpr const char* kRoster = "/npbs/i/a/101/selectCncrAllList.do";
constexpr const char* kContracts = "/npbs/i/a/104/selectContnDtlList.do";
constexpr int kBeneficiaries = 12;
constexpr const char* kAuthOnlySuccess = "{\n  \"success\": true\n}\n";

inline std::string errorCodeOf(const std::string& doc) {
  std::smatch m;
  return std::regex_search(doc, m, std::regex("\"errorCode\": \"([^\"]*)\"")) ? m[1].str() : "";
}

inline std::string errorOf(const std::string& doc) {
  std::smatch m;
  return std::regex_search(doc, m, std::regex("\"error\": \"((?:[^\"\\\\]|\\\\.)*)\"")) ? m[1].str()
                                                                                        : "";
}

// The total_count of one section, or -1 when the section is absent.
inline long totalCount(const std::string& doc, const std::string& section) {
  auto at = doc.find("\n  \"" + section + "\": {");
  if (at == std::string::npos) return -1;
  auto end = doc.find("\n  }", at);
  std::smatch m;
  std::string body = doc.substr(at, end - at);
  return std::regex_search(body, m, std::regex("\n    \"total_count\": (\\d+)")) ? std::stol(m[1])
                                                                                 : -1;
}

// The month `back` calendar months before this one, YYYYMM.
inline std::string monthBefore(int back) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  int months = (tm.tm_year + 1900) * 12 + tm.tm_mon - back;
  return fmt::format("{:04d}{:02d}", months / 12, months % 12 + 1);
}

// The synthetic institution's numbering, as the simulator's.
inline std::string ltcMgmtNo(int i) {
  return fmt::format("L{:010d}", 1000000000 + i * 104729);
}
inline std::string receiptNo(int person, int back, int seq) {
  return fmt::format("R{}{:05d}{}", monthBefore(back), person, seq);
}

class CorvaneE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string npki = testdataPath("npki");
    sim_ = Simulator::start({"--server-key", npki + "/server/portal-key.pem", "--server-cert",
                             npki + "/server/portal.der", "--ca", npki + "/ca.der", "--institution",
                             npki + "/pbes2:" + kUserPbes2, "--institution",
                             npki + "/legacy:" + kUserLegacy, "--beneficiaries",
                             std::to_string(kBeneficiaries)})
               .release();
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(sim_, nullptr);
    sim_->reset();
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "--- simulator log ---\n" << sim_->log();
  }

  struct Run {
    std::string certDir = testdataPath("npki/pbes2");
    std::string userNo = kUserPbes2;
    std::string mode = "auth-only";
    std::vector<std::string> extraArgs;
    std::map<std::string, std::string> env;
    bool passwordFlag = true;  // false: the password comes from extraArgs or env
  };

  // Runs corvane against the simulator and checks that no secret leaked.
  static RunResult corvane(const Run& r) {
    std::vector<std::string> args = {"-cert-dir", r.certDir};
    if (r.passwordFlag) args.insert(args.end(), {"-password", kPassword});
    args.insert(args.end(), {"-user-no", r.userNo, "-mode", r.mode});
    args.insert(args.end(), r.extraArgs.begin(), r.extraArgs.end());
    std::map<std::string, std::string> env = {
        {"CORVANE_PORTAL_URL", sim_->baseUrl()},
        {"CORVANE_PORTAL_CERT", testdataPath("npki/server/portal.der")},
        {"SSL_CERT_FILE", sim_->caPath()}};
    for (const auto& [k, v] : r.env) env[k] = v;
    RunResult result = run(binaryPath("src/corvane"), args, env);
    keepDocument(result.out);

    std::vector<std::string> secrets = sim_->issuedSecrets();
    secrets.push_back(kPassword);
    for (const auto& s : secrets) {
      EXPECT_EQ(result.out.find(s), std::string::npos) << "a secret reached stdout";
      EXPECT_EQ(result.err.find(s), std::string::npos) << "a secret reached stderr";
    }
    return result;
  }

  // Keeps every document a run wrote, for the check that each validates
  // against the schema corvane prints (tests/e2e/check_schema.py), in the
  // directory ctest names in CORVANE_E2E_DOCUMENTS_DIR; programs run without
  // it (the benchmarks) keep none.
  static void keepDocument(const std::string& out) {
    const char* kept = std::getenv("CORVANE_E2E_DOCUMENTS_DIR");
    if (kept == nullptr || *kept == '\0') return;
    if (out.empty() || out.front() != '{') return;  // -version, -h: no document
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    static int runs = 0;
    const std::filesystem::path dir = kept;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / (name + "." + std::to_string(++runs) + ".json"), std::ios::binary) << out;
  }

  static void expectFailure(const RunResult& r, const std::string& code,
                            const std::string& error_part) {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("\"success\": false"), std::string::npos) << r.out;
    EXPECT_EQ(errorCodeOf(r.out), code) << r.out;
    EXPECT_NE(errorOf(r.out).find(error_part), std::string::npos) << r.out;
  }

  static inline Simulator* sim_ = nullptr;
};

}  // namespace corvane::e2e
