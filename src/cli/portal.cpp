/*
 * Supplies a real run's portal: realPortal's NewAuthClient opens an npbs::AuthClient for the
 * certificate directory and password and returns it inside RealClient, which forwards each
 * PortalClient call to it unchanged. The sleeper stays nullptr, so fetches pause for real. run
 * without a portal passes this one to the driver's run.
 */
#include "cli/portal.h"

#include "cli/driver.h"
#include "npbs/auth.h"

namespace corvane::cli {
namespace {

class RealClient final : public PortalClient {
 public:
  explicit RealClient(std::unique_ptr<npbs::AuthClient> client) : client_(std::move(client)) {}

  Result<void> Login(const Deadline& deadline, const std::string& user_no) override {
    return client_->Login(deadline, user_no);
  }
  std::string GetSessionID() const override { return client_->GetSessionID(); }
  std::string GetCcsession() const override { return client_->GetCcsession(); }
  std::string GetWmonid() const override { return client_->GetWmonid(); }
  // The login and every fetch use the AuthClient's own HTTP client.
  npbs::Transport& transport() override { return client_->httpClient(); }
  void sendThrough(npbs::Transport& wrapper) override { client_->sendThrough(wrapper); }
  void Close() override { client_->Close(); }

 private:
  std::unique_ptr<npbs::AuthClient> client_;
};

}  // namespace

Portal realPortal() {
  Portal p;
  p.NewAuthClient = [](const std::string& cert_dir,
                       std::string_view password) -> Result<std::unique_ptr<PortalClient>> {
    auto client = npbs::NewAuthClient(cert_dir, password);
    if (!client) return std::unexpected(std::move(client).error());
    // An npbs error is returned as it is; on success the AuthClient moves into the wrapper, which
    // then owns it.
    return std::make_unique<RealClient>(std::move(*client));
  };
  return p;
}

int run(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
  return run(std::move(args), out, err, realPortal());
}

}  // namespace corvane::cli
