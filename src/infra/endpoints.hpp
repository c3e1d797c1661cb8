// The built-in network addresses of the application, in one place.
//
// Production uses default_endpoints(). Tests build the state with addresses
// of fakes on 127.0.0.1 instead; nothing else in the program spells a URL.
// The account-service base (for account calls and the reachability test) can
// additionally be replaced by the environment variable ZOLVAR_API_URL when the
// state is built; the built-in origin (the verification calls, the model
// registry, the skill-pack registry the page fetches) and the download URLs
// never follow it. End-to-end tests move every built-in address onto one
// loopback origin instead (start-up's --test-origin, automation mode only).
#pragma once

#include <map>
#include <string>
#include <string_view>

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

// Whether `origin` is a plain http origin on this machine: "http://" then
// "127.0.0.1", "localhost" or "[::1]", an optional ":PORT" of digits, and
// nothing after it (no path, no trailing slash).
bool is_loopback_http_origin(std::string_view origin);

}  // namespace zolvar::infra
