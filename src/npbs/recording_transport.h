#pragma once

#include <expected>

#include "npbs/http.h"

// A transport that passes every request on to the one it wraps and hands the
// exchange, answered or not, to a recorder: below the senders, so that no
// request family (the login, the roster's own sender, fetchAPI) escapes it.
namespace corvane::npbs {

class ExchangeRecorder {
 public:
  virtual ~ExchangeRecorder() = default;
  virtual void record(const HttpRequest& request,
                      const std::expected<HttpResponse, HttpError>& outcome) = 0;
};

class RecordingTransport final : public Transport {
 public:
  RecordingTransport(Transport& inner, ExchangeRecorder& recorder)
      : inner_(inner), recorder_(recorder) {}

  [[nodiscard]] std::expected<HttpResponse, HttpError> send(const HttpRequest& request,
                                                            const Deadline& deadline) override {
    auto outcome = inner_.send(request, deadline);
    recorder_.record(request, outcome);
    return outcome;
  }

 private:
  Transport& inner_;
  ExchangeRecorder& recorder_;
};

}  // namespace corvane::npbs
