// CloudClient: the client of the maker's account service.
//
// Built once by AppState::new and never changed afterwards, so it is read
// without a lock from any thread. `base_url` is the base of every
// account-service request; `client` is the shared HTTP client (10 s total
// time-out per request).
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace zolvar::infra {
class HttpClient;
}

namespace zolvar::core {

class CloudClient {
 public:
  // Never fails. `base_url` given (even empty) is used unchanged; absent
  // gives the built-in account-service address.
  static CloudClient create(std::optional<std::string> base_url);

  const std::string& base_url() const { return base_url_; }
  const std::shared_ptr<infra::HttpClient>& client() const { return client_; }

  // GET <base_url>/health; true only for a 2xx reply. Never fails; blocks the
  // calling thread for at most the client's time-out.
  bool is_online() const;

 private:
  CloudClient(std::string base_url, std::shared_ptr<infra::HttpClient> client)
      : base_url_(std::move(base_url)), client_(std::move(client)) {}
  std::string base_url_;
  std::shared_ptr<infra::HttpClient> client_;
};

}  // namespace zolvar::core
