/*
 * Backs the API tests with four pieces: a runner that starts one thread per blocking job and joins
 * them on destruction, limits shortened for tests, request builders for the in-process core, and a
 * real server on a port the system picks. ApiHarness takes its state from ChatHarness. context()
 * feeds the core without a socket, while start_api() must run before api_port(), url() or
 * chat_request() are used.
 */
#include "api_harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "api/event_channel.hpp"
#include "infra/db.hpp"
#include "state/app_state.hpp"
#include "support/fake_http_servers.hpp"
#include "support/fake_llama_launcher.hpp"
#include "types/runtime.hpp"

namespace zolvar::testing {

JoinedRunner::~JoinedRunner() {
  // The thread list is swapped out under the lock and joined with the lock released, so no join
  // ever holds mutex_.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

api::BlockingRunner JoinedRunner::runner() {
  // Every job gets a new thread and is never refused. The lambda captures this, so the
  // JoinedRunner must outlive every use of the runner.
  return [this](std::function<void()> job) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(job));
    return true;
  };
}

api::ApiLimits test_limits() {
  api::ApiLimits limits;
  limits.head_timeout = std::chrono::milliseconds(1500);
  limits.read_stall = std::chrono::milliseconds(1500);
  limits.write_stall = std::chrono::milliseconds(1500);
  limits.tools_timeout = std::chrono::milliseconds(3000);
  limits.runtime_timings.probe_interval = std::chrono::milliseconds(20);
  limits.runtime_timings.probe_timeout = std::chrono::milliseconds(500);
  // 30 s for a server to answer, which a loaded machine may need to start
  // it; the probe ends at the first answer.
  limits.runtime_timings.probe_attempts = 1500;
  return limits;
}

ApiHarness::ApiHarness() = default;

// The server is stopped in the destructor body, before jobs joins its threads and before the
// ChatHarness base is destroyed.
ApiHarness::~ApiHarness() { server.reset(); }

api::ApiContext ApiHarness::context() {
  api::ApiContext ctx;
  ctx.state = state;
  ctx.run_blocking = jobs.runner();
  ctx.limits = limits;
  ctx.port = kCorePort;
  return ctx;
}

api::ApiRequest ApiHarness::request(std::string method, std::string target, std::string body,
                                    api::HeaderList headers) const {
  api::ApiRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  // Host always comes first; a Host given in headers is added after it rather than replacing it.
  r.headers.emplace_back("Host", "127.0.0.1:" + std::to_string(kCorePort));
  for (auto& h : headers) r.headers.push_back(std::move(h));
  r.body = std::move(body);
  return r;
}

api::ApiRequest ApiHarness::post_json(std::string target, std::string body) const {
  return request("POST", std::move(target), std::move(body), {{"Content-Type", "application/json"}});
}

void ApiHarness::set_runtime_status(const std::string& status) {
  auto guard = state->runtime_status.lock();
  ASSERT_TRUE(guard);
  types::RuntimeStatus s;
  // Any other word leaves Stopped. Every optional of the fresh record is absent, so a previous pid
  // or port is cleared.
  if (status == "running") s.status = types::RuntimeState::Running;
  if (status == "starting") s.status = types::RuntimeState::Starting;
  if (status == "error") s.status = types::RuntimeState::Error;
  **guard = s;
}

void ApiHarness::prepare_launch(const std::map<std::string, std::string>& env) {
  const auto launcher = write_fake_llama_launcher(dir / "bin/launch-llama", {env.begin(), env.end()});
  auto added = state->db->with_conn([&](Connection& conn) {
    // INSERT OR REPLACE lets prepare_launch run more than once against the same database.
    return conn.execute(
        "INSERT OR REPLACE INTO installed_models (id, name, version, filename, local_path, size_bytes, "
        "installed_at) VALUES ('m1', 'One', '1', 'm1.gguf', '/models/m1.gguf', 1, '2026-01-01')");
  });
  ASSERT_TRUE(added);
  auto config = state->config.write();
  ASSERT_TRUE(config);
  (*config)->active_model_id = "m1";
  (*config)->runtime.binary_path = launcher.string();
  (*config)->runtime.host = "127.0.0.1";
  (*config)->runtime.port = static_cast<std::uint16_t>(refused_port());
}

void ApiHarness::start_api(api::ApiLimits l) {
  limits = l;
  api::ServerOptions options;
  options.run_blocking = jobs.runner();
  options.limits = l;
  options.io_threads = 2;
  // Port 0 leaves the choice to the system; api_port() reads back the port actually bound.
  auto started = api::ApiServer::start(state, 0, options);
  ASSERT_TRUE(started) << started.error().message;
  server = std::move(*started);
}

std::string ApiHarness::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(api_port()) + path;
}

infra::HttpRequest ApiHarness::chat_request(std::string body) const {
  infra::HttpRequest r;
  r.method = "POST";
  r.url = url("/v1/chat");
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

std::string drain(const api::ApiReply& reply) {
  std::string all;
  // A reply without a stream yields an empty string; otherwise pop() is called until it returns
  // nothing.
  if (!reply.stream) return all;
  while (auto event = reply.stream->pop()) all += *event;
  return all;
}

}  // namespace zolvar::testing
