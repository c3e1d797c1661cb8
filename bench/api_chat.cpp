// Benchmarks of the local API's streamed chat, all in one run against one
// loopback stand-in for llama-server (the recorded chunk format, max_tokens
// ignored so that a reply can be longer than the 2048 the route asks for):
//   1. a reply of N tokens (default 5,000) read with `curl -N` through
//      POST /v1/chat and straight from the stand-in, in alternating rounds;
//      the medians and their ratio;
//   2. 64 streams at once through /v1/chat, each checked for every token and
//      its done event;
//   3. GET /v1/status latency (p50, p99, max) on a keep-alive connection
//      while 8 streams run.
// Blocking work runs on the application's shared executor.
//
// With a pace (microseconds between tokens, as a model generates them) the
// long reply of part 1 is paced too; 0 (the default) streams it as fast as
// the loopback allows, which measures the API's own cost per token.
//
// Usage: bench_api_chat [tokens] [rounds] [pace-us]   (needs curl on PATH)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/mod.hpp"
#include "infra/executor.hpp"
#include "infra/http_client.hpp"
#include "state/app_state.hpp"
#include "support/llama_stand_in.hpp"
#include "support/temp_dir.hpp"
#include "types/runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zolvar;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t i = std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()));
  return values[i];
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int token_count = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 7);
  const int pace_us = argc > 3 ? std::atoi(argv[3]) : 0;
  const auto long_stream = std::make_shared<const std::string>(testing::llama_stream(token_count));
  const auto short_stream = std::make_shared<const std::string>(testing::llama_stream(1000));

  // The stand-in: "fast" streams as quickly as the loopback allows; "paced"
  // sends 1,000 tokens 2 ms apart (about what a fast model produces).
  std::atomic<bool> paced{false};
  testing::LlamaStandIn llama(
      [&]() -> testing::StandInReply {
        if (paced.load()) return {short_stream, std::chrono::milliseconds(2)};
        return {token_count > 0 ? long_stream : short_stream, std::chrono::microseconds(pace_us)};
      },
      96);

  testing::TempDir dir;
  auto state = testing::make_test_state(dir.path());
  if (!testing::point_runtime_at(*state, llama.port())) return 1;
  {
    auto status = state->runtime_status.lock();
    (*status)->status = types::RuntimeState::Running;
  }
  api::ServerOptions options;
  infra::Executor tasks;
  options.run_blocking = [&tasks](std::function<void()> job) {
    return static_cast<bool>(tasks.submit(std::move(job)));
  };
  auto api_server = api::ApiServer::start(state, 0, options);
  if (!api_server) {
    std::fprintf(stderr, "cannot start the API: %s\n", api_server.error().message.c_str());
    return 1;
  }
  const std::string api = "http://127.0.0.1:" + std::to_string((*api_server)->port());

  // 1. One long reply, through the API and straight from the stand-in.
  const std::string through_api =
      "curl -N -s -o /dev/null -X POST -H 'Content-Type: application/json' "
      "-d '{\"messages\":[{\"role\":\"user\",\"content\":\"go\"}]}' " +
      api + "/v1/chat";
  const std::string direct =
      "curl -N -s -o /dev/null -X POST -H 'Content-Type: application/json' "
      "-d '{\"stream\":true}' " +
      llama.completions_url();
  std::vector<double> api_times, direct_times;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    if (std::system(through_api.c_str()) != 0) return 1;
    api_times.push_back(ms_since(start));
    start = Clock::now();
    if (std::system(direct.c_str()) != 0) return 1;
    direct_times.push_back(ms_since(start));
  }
  const double api_ms = percentile(api_times, 0.5);
  const double direct_ms = percentile(direct_times, 0.5);
  std::printf(
      "1. %d-token reply (pace %d us), %d rounds: /v1/chat median %.1f ms, straight curl -N median %.1f ms, ratio "
      "%.3f\n",
      token_count, pace_us, rounds, api_ms, direct_ms, api_ms / direct_ms);

  // 2. 64 streams at once.
  const std::string chat_body = R"({"messages":[{"role":"user","content":"go"}]})";
  auto one_stream = [&](std::size_t expected, std::atomic<int>& complete) {
    infra::HttpRequest r;
    r.method = "POST";
    r.url = api + "/v1/chat";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = chat_body;
    auto res = infra::HttpClient().send(r);
    if (res && count(res->body, "\"type\":\"token\"") == expected &&
        res->body.find("\"completionTokens\":" + std::to_string(expected) + "}") != std::string::npos)
      ++complete;
  };
  {
    std::atomic<int> complete{0};
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int i = 0; i < 64; ++i)
      clients.emplace_back([&] { one_stream(static_cast<std::size_t>(token_count), complete); });
    for (auto& t : clients) t.join();
    std::printf("2. 64 concurrent streams of %d tokens: %d complete with every token, %.0f ms in all\n", token_count,
                complete.load(), ms_since(start));
  }

  // 3. Status latency while 8 paced streams run.
  {
    paced = true;
    std::atomic<int> complete{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) clients.emplace_back([&] { one_stream(1000, complete); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    infra::HttpClient client;
    std::vector<double> latencies;
    const auto until = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < until) {
      const auto start = Clock::now();
      auto res = client.get(api + "/v1/status");
      if (!res || res->head.status != 200) return 1;
      latencies.push_back(ms_since(start));
    }
    for (auto& t : clients) t.join();
    std::printf(
        "3. GET /v1/status while 8 streams run: %zu requests, p50 %.3f ms, p99 %.3f ms, max %.3f ms "
        "(streams complete: %d of 8)\n",
        latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0),
        complete.load());
  }

  std::fflush(stdout);
  std::_Exit(0);  // detached producers may still hold the state
}
