// Test bench for the local API: the chat bench (state, fake llama-server)
// plus a runner for blocking work whose threads are joined at the end, the
// request-to-reply core called without sockets, and a real server on a free
// port for the tests that need the wire.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/api_context.hpp"
#include "api/http_message.hpp"
#include "api/mod.hpp"
#include "infra/http_client.hpp"
#include "support/chat_harness.hpp"

namespace zolvar::testing {

// Runs every job on a thread of its own; the destructor waits for them all.
class JoinedRunner {
 public:
  ~JoinedRunner();
  api::BlockingRunner runner();

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// The port the core is told it listens on (no socket is opened for it).
inline constexpr std::uint16_t kCorePort = 40123;

// Limits with the stalls shortened for tests.
api::ApiLimits test_limits();

class ApiHarness : public ChatHarness {
 public:
  ApiHarness();
  ~ApiHarness();

  api::ApiContext context();
  // A request as a command-line tool sends it: Host names the core's port.
  api::ApiRequest request(std::string method, std::string target, std::string body = {},
                          api::HeaderList headers = {}) const;
  // A JSON POST.
  api::ApiRequest post_json(std::string target, std::string body) const;

  void set_runtime_status(const std::string& status);

  // Prepares a start through the API: an installed model made active, the
  // fake llama-server behind a launcher script as runtime.binaryPath with
  // `env`, and runtime.port a free port.
  void prepare_launch(const std::map<std::string, std::string>& env = {});

  // Starts a real server on a free port.
  void start_api(api::ApiLimits limits = test_limits());
  std::uint16_t api_port() const { return server->port(); }
  std::string url(const std::string& path) const;
  // A JSON POST of `body` to /v1/chat on the real server.
  infra::HttpRequest chat_request(std::string body) const;

  JoinedRunner jobs;
  api::ApiLimits limits = test_limits();
  std::unique_ptr<api::ApiServer> server;
};

// Every event of a stream reply, concatenated in wire form, once the
// producer has ended.
std::string drain(const api::ApiReply& reply);

}  // namespace zolvar::testing
