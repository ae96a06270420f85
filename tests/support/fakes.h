#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "npbs/fetch.h"
#include "npbs/http.h"

// Stand-ins for the run's transport and pauses: requests are answered from a
// script by path, and pauses are counted and placed instead of slept.
namespace corvane::test {

class ScriptedTransport final : public npbs::Transport {
 public:
  using Reply = std::expected<npbs::HttpResponse, npbs::HttpError>;
  using Handler = std::function<Reply(const npbs::HttpRequest&)>;

  static Reply ok(std::string body, long status = 200) {
    npbs::HttpResponse r;
    r.status = status;
    r.statusText = std::to_string(status);
    r.body = std::move(body);
    return r;
  }
  static Reply unreachable(std::string why) {
    return std::unexpected(npbs::HttpError{npbs::HttpStage::Send, Error(std::move(why))});
  }

  // The URL's path, without scheme, host and query.
  static std::string pathOf(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    auto slash = url.find('/');
    url = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
    return std::string(url.substr(0, url.find('?')));
  }

  void on(const std::string& path, Handler handler) { handlers_[path] = std::move(handler); }
  void answer(const std::string& path, std::string body) {
    on(path, [body = std::move(body)](const npbs::HttpRequest&) { return ok(body); });
  }

  Reply send(const npbs::HttpRequest& request, const Deadline&) override {
    requests.push_back(request);
    auto it = handlers_.find(pathOf(request.url));
    if (it == handlers_.end()) return unreachable("no script for " + pathOf(request.url));
    return it->second(request);
  }

  [[nodiscard]] std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(pathOf(r.url));
    return out;
  }

  std::vector<npbs::HttpRequest> requests;

 private:
  std::map<std::string, Handler> handlers_;
};

// Records each pause with the number of requests sent before it.
class CountingSleeper final : public npbs::Sleeper {
 public:
  explicit CountingSleeper(const ScriptedTransport* transport = nullptr) : transport_(transport) {}
  void pause(std::chrono::milliseconds length, const Deadline&) override {
    pauses.push_back({transport_ != nullptr ? transport_->requests.size() : 0, length});
    if (onPause) onPause();
  }
  struct Pause {
    std::size_t afterRequests;
    std::chrono::milliseconds length;
    friend bool operator==(const Pause&, const Pause&) = default;
  };
  std::vector<Pause> pauses;
  std::function<void()> onPause;  // e.g. let the deadline pass

 private:
  const ScriptedTransport* transport_;
};

}  // namespace corvane::test
