// CloudClient's reachability test.
#include <gtest/gtest.h>

#include "core/cloud.hpp"
#include "infra/http_client.hpp"
#include "support/fake_http_servers.hpp"

namespace zolvar::core {
namespace {

using testing::FakeHttpServer;

TEST(CloudClient, IsOnlineOnlyForA2xxHealthReply) {
  struct Case {
    int status;
    bool online;
  } cases[] = {{200, true}, {204, true}, {299, true}, {301, false}, {404, false}, {503, false}};
  for (const auto& c : cases) {
    FakeHttpServer server;
    testing::serve_health(server, c.status);
    auto cloud = CloudClient::create(server.origin());
    EXPECT_EQ(cloud.is_online(), c.online) << c.status;
    // Each probe sends exactly one /health request, whatever the status it gets back.
    EXPECT_EQ(server.count("/health"), 1u);
  }
}

TEST(CloudClient, IsOfflineWithoutAUsableServer) {
  // An empty base, a port refusing connections and an unparsable URL all count as offline.
  for (std::string base :
       {std::string(""), "http://127.0.0.1:" + std::to_string(testing::refused_port()), std::string("not a url")}) {
    EXPECT_FALSE(CloudClient::create(base).is_online()) << base;
  }
}

TEST(CloudClient, BaseUrlIsUsedUnchangedAndDefaultsToTheBuiltInOrigin) {
  FakeHttpServer server;
  testing::serve_health(server);
  // A trailing slash is kept: the probe path is appended as it is.
  auto slashed = CloudClient::create(server.origin() + "/");
  EXPECT_EQ(slashed.base_url(), server.origin() + "/");
  slashed.is_online();
  // The origin plus "/" plus "/health" yields the path "//health".
  EXPECT_EQ(server.requests().at(0).path, "//health");

  auto builtin = CloudClient::create(std::nullopt);
  EXPECT_EQ(builtin.base_url().rfind("https://", 0), 0u);
  ASSERT_TRUE(builtin.client());
  // The built-in client's total timeout is ten seconds.
  EXPECT_EQ(builtin.client()->options().total_timeout, std::chrono::seconds(10));
}

}  // namespace
}  // namespace zolvar::core
