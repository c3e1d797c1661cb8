// Benchmarks of the local API's streamed chat.
//
// Paced (`bench_api_chat --paced FAKE PACING [rounds]`): a 2,048-token reply
// from the fake llama-server binary FAKE replaying the chunk times recorded
// from the real server (PACING, tests/fixtures/llama-server/pacing-2048.json),
// read with `curl -N` through POST /v1/chat and straight from the same fake,
// in alternating rounds, each timed by curl itself; the medians, their ratio
// and the recorded length.
//
// Otherwise, all in one run against one loopback stand-in for llama-server
// (the recorded chunk format, max_tokens ignored so that a reply can be
// longer than the 2048 the route asks for):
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
// Usage: bench_api_chat [tokens] [rounds] [pace-us]
//        bench_api_chat --paced FAKE PACING [rounds]        (both need curl on PATH)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/mod.hpp"
#include "api_server.hpp"
#include "infra/executor.hpp"
#include "infra/http_client.hpp"
#include "infra/json.hpp"
#include "infra/process.hpp"
#include "state/app_state.hpp"
#include "support/llama_stand_in.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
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

using bench::start_api;

void mark_running(AppState& state) {
  auto status = state.runtime_status.lock();
  (*status)->status = types::RuntimeState::Running;
}

// A curl -N command that prints its own time for the whole exchange
// (curl's time_total), so that starting curl is not counted.
std::string curl_post(const std::string& url, const std::string& body) {
  return "curl -N -s -o /dev/null -w '%{time_total}' -X POST -H 'Content-Type: application/json' -d '" + body + "' " +
         url;
}

// Runs a curl_post command; its time in ms, or a negative value on failure.
double run_curl(const std::string& command) {
  std::FILE* out = ::popen(command.c_str(), "r");
  if (!out) return -1;
  char text[64] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, out);
  if (::pclose(out) != 0 || n == 0) return -1;
  return std::atof(text) * 1000.0;
}

// Alternating rounds of the two commands; answers their medians.
bool alternate(const std::string& first, const std::string& second, int rounds, double& first_ms, double& second_ms) {
  std::vector<double> a, b;
  for (int round = 0; round < rounds; ++round) {
    a.push_back(run_curl(first));
    b.push_back(run_curl(second));
    if (a.back() < 0 || b.back() < 0) return false;
  }
  first_ms = percentile(a, 0.5);
  second_ms = percentile(b, 0.5);
  return true;
}

constexpr const char* kApiChatBody = R"({"messages":[{"role":"user","content":"go"}]})";

int paced(const std::string& fake, const std::string& pacing, int rounds) {
  testing::TempDir dir;
  const auto port_file = dir.path() / "fake.port";
  ::setenv("FAKE_LLAMA_PACING_FILE", pacing.c_str(), 1);
  ::setenv("FAKE_LLAMA_TOKEN_COUNT", "2048", 1);
  ::setenv("FAKE_LLAMA_PORT_FILE", port_file.c_str(), 1);
  auto child = infra::ChildProcess::spawn(
      {fake, {"--model", "m.gguf", "--host", "127.0.0.1", "--port", "0", "--ctx-size", "4096", "--threads", "4"}, {}});
  if (!child) {
    std::fprintf(stderr, "cannot start %s\n", fake.c_str());
    return 1;
  }
  auto port_text = [&] { return testing::read_file(port_file); };
  if (!testing::eventually([&] { return port_text().find('\n') != std::string::npos; }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the fake llama-server did not start\n");
    return 1;
  }
  const int port = std::atoi(port_text().c_str());
  const auto recorded = Json::parse(testing::read_file(pacing), nullptr, false);

  auto state = testing::make_test_state(dir.path());
  if (!testing::point_runtime_at(*state, port)) return 1;
  mark_running(*state);
  infra::Executor tasks;
  auto server = start_api(state, tasks);
  if (!server) return 1;
  const std::string api = "http://127.0.0.1:" + std::to_string(server->port());
  const std::string direct_body =
      R"({"max_tokens":2048,"messages":[{"content":"go","role":"user"}],"model":"m","stream":true})";
  double api_ms = 0, direct_ms = 0;
  if (!alternate(curl_post(api + "/v1/chat", kApiChatBody),
                 curl_post("http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions", direct_body), rounds,
                 api_ms, direct_ms))
    return 1;
  std::printf(
      "paced 2048-token reply, %d rounds: /v1/chat median %.1f ms, straight curl -N median %.1f ms, ratio %.3f "
      "(recorded reply %.1f ms)\n",
      rounds, api_ms, direct_ms, api_ms / direct_ms, recorded.value("total_us", 0.0) / 1000.0);
  std::fflush(stdout);
  std::_Exit(0);  // detached producers may still hold the state
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--paced") {
    if (argc < 4) {
      std::fprintf(stderr, "usage: bench_api_chat --paced FAKE PACING [rounds]\n");
      return 2;
    }
    return paced(argv[2], argv[3], std::max(1, argc > 4 ? std::atoi(argv[4]) : 7));
  }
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
  mark_running(*state);
  infra::Executor tasks;
  auto api_server = start_api(state, tasks);
  if (!api_server) return 1;
  const std::string api = "http://127.0.0.1:" + std::to_string(api_server->port());

  // 1. One long reply, through the API and straight from the stand-in.
  double api_ms = 0, direct_ms = 0;
  if (!alternate(curl_post(api + "/v1/chat", kApiChatBody), curl_post(llama.completions_url(), R"({"stream":true})"),
                 rounds, api_ms, direct_ms))
    return 1;
  std::printf(
      "1. %d-token reply (pace %d us), %d rounds: /v1/chat median %.1f ms, straight curl -N median %.1f ms, ratio "
      "%.3f\n",
      token_count, pace_us, rounds, api_ms, direct_ms, api_ms / direct_ms);

  // 2. 64 streams at once.
  const std::string chat_body = kApiChatBody;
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
