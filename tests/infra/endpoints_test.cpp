// Built-in addresses: the production set, the set under one origin, and the
// loopback test for the origin that end-to-end tests substitute.
#include "infra/endpoints.hpp"

#include <gtest/gtest.h>

namespace zolvar::infra {
namespace {

TEST(Endpoints, EveryAddressLivesUnderTheGivenOrigin) {
  // The origin is given without a trailing slash, and each address is the origin followed by its
  // path.
  const auto e = endpoints_under("http://127.0.0.1:4100");
  EXPECT_EQ(e.account_origin, "http://127.0.0.1:4100");
  EXPECT_EQ(e.model_registry_url, "http://127.0.0.1:4100/v1/models/registry");
  // The test set has one download URL per production entry. rfind(prefix, 0) == 0 is a prefix
  // test, so each URL must start with the origin plus "/".
  ASSERT_EQ(e.builtin_download_urls.size(), default_endpoints().builtin_download_urls.size());
  for (const auto& [id, url] : e.builtin_download_urls) EXPECT_EQ(url.rfind("http://127.0.0.1:4100/", 0), 0u) << id;
}

TEST(Endpoints, ProductionOriginIsTheAccountService) {
  EXPECT_EQ(default_endpoints().account_origin, "https://api.zolvar.com");
}

TEST(Endpoints, LoopbackHttpOrigins) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:4100", true},
      {"http://localhost:1", true},
      {"http://[::1]:65535", true},
      {"http://127.0.0.1", true},
      {"https://127.0.0.1:4100", false},
      {"http://127.0.0.1:4100/", false},
      {"http://127.0.0.1:4100/v1", false},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1:123456", false},
      {"http://127.0.0.1:12a", false},
      {"http://127.0.0.1.example.com", false},
      {"http://localhost@example.com", false},
      {"http://10.0.0.1:80", false},
      {"", false},
  };
  for (const auto& [origin, expected] : cases) EXPECT_EQ(is_loopback_http_origin(origin), expected) << origin;
}

}  // namespace
}  // namespace zolvar::infra
