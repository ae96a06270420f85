#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/settings.h"
#include "log_capture.h"
#include "npbs/fetch.h"
#include "tests/support/fakes.h"

// A run's call against a scripted portal: the deadline is the test's own, so
// a test can let it pass whenever it likes, and pauses are only counted.
namespace corvane::npbs::testing {

inline const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
inline std::string rootOpen() {
  return "<Root xmlns=\"" + settings::datasetNamespace() + "\">\n";
}

// A dataset answer of the portal with ErrorCode 0 around `datasets`.
inline std::string answerOf(const std::string& datasets) {
  return kDecl + rootOpen() +
         "<Parameters><Parameter id=\"ErrorCode\" type=\"string\">0</Parameter></Parameters>\n" +
         datasets + "</Root>";
}

class FetchTest : public ::testing::Test {
 protected:
  FetchTest() {
    session_.userNo = "12345678901";
    session_.sessionID = "session-secret-1";
    session_.verbose = true;
  }

  [[nodiscard]] PortalCall call(LocalDate today = {2024, 2, 10}) {
    return PortalCall{deadline_, portal_, session_, sleeper_, today};
  }
  // The run deadline passes now.
  void expire() { deadline_ = Deadline(Deadline::Clock::now() - std::chrono::milliseconds(1)); }

  // The log without fetchAPI's own lines ("  [Label] POST ...", "  [Label] 응답: ...").
  [[nodiscard]] std::vector<std::string> fetchLines() const {
    std::vector<std::string> out;
    for (const std::string& l : log_.lines()) {
      if (l.find("] POST ") != std::string::npos || l.find("] 응답: ") != std::string::npos) {
        continue;
      }
      out.push_back(l);
    }
    return out;
  }

  Deadline deadline_ = Deadline::after(std::chrono::seconds(60));
  PortalSession session_;
  test::ScriptedTransport portal_;
  test::CountingSleeper sleeper_{&portal_};
  LogCapture log_;
};

}  // namespace corvane::npbs::testing
