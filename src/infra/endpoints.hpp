// The built-in network addresses of the application, in one place.
//
// Production uses default_endpoints(). Tests build the state with addresses
// of fakes on 127.0.0.1 instead; nothing else in the program spells a URL.
// The account-service base (for account calls and the reachability test) can
// additionally be replaced by the environment variable ZOLVAR_API_URL when the
// state is built; the model registry and the download URLs never follow it.
#pragma once

#include <map>
#include <string>

namespace zolvar::infra {

struct Endpoints {
  // The account service's built-in origin (no trailing slash).
  std::string account_origin;
  // The cloud model registry: account_origin + "/v1/models/registry".
  std::string model_registry_url;
  // The fixed download URL of each built-in catalogue model, by model id.
  std::map<std::string, std::string> builtin_download_urls;
};

// The production addresses.
Endpoints default_endpoints();

// Endpoints whose every address lives under `origin` (for tests).
Endpoints endpoints_under(const std::string& origin);

}  // namespace zolvar::infra
