#include "core/cloud.hpp"

#include <chrono>

#include "infra/endpoints.hpp"
#include "infra/http_client.hpp"

namespace zolvar::core {

namespace {
// Every account-service request (the probe included) has this total deadline.
constexpr std::chrono::seconds kAccountRequestTimeout{10};
}  // namespace

CloudClient CloudClient::create(std::optional<std::string> base_url) {
  infra::HttpClientOptions options;
  options.total_timeout = kAccountRequestTimeout;
  auto built = infra::HttpClient::create(options);
  // A client that cannot be built with the deadline falls back to the
  // default client (no deadline) rather than leaving the state without one.
  std::shared_ptr<infra::HttpClient> client =
      built ? std::move(*built) : std::make_shared<infra::HttpClient>();
  std::string base =
      base_url ? std::move(*base_url) : infra::default_endpoints().account_origin;
  return CloudClient(std::move(base), std::move(client));
}

bool CloudClient::is_online() const {
  if (!client_) return false;
  // The body is not needed: stop at the head, whatever the status.
  bool online = false;
  infra::HttpStreamHandler handler;
  handler.on_head = [&online](const infra::HttpResponseHead& head) {
    online = head.success();
    return false;
  };
  (void)client_->stream(infra::HttpRequest::get(base_url_ + "/health"), handler);
  return online;
}

}  // namespace zolvar::core
