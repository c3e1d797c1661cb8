// Benchmark of the streamed chat: a 5,000-token reply served as fast as the
// loopback allows, read through send_chat_message (request to
// "chat-stream-done") and by `curl -N`, in alternating rounds of one run;
// the medians are compared.
//
// The loopback stand-in for llama-server (tests/support) ignores
// max_tokens, since the chat always asks for 2048 and the reply must be
// longer. Prints the two times, their ratio and the total size of the
// "chat-token" payloads (each carries the whole reply so far).
//
// Usage: bench_chat_stream [tokens] [rounds]   (default 5000 and 7; needs
// curl on PATH)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/chat/send_chat.hpp"
#include "infra/event_sink.hpp"
#include "state/app_state.hpp"
#include "support/llama_stand_in.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zolvar;

// Counts token payload bytes and notes when the stream was done.
class CountingShell : public infra::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    emit_json_text(event, infra::event_payload_text(payload));
  }
  void emit_json_text(std::string_view event, std::string payload_json) override {
    if (event == "chat-token") {
      token_bytes_ += payload_json.size();
      ++tokens_;
    } else if (event == "chat-stream-done") {
      done_at_ = Clock::now();
    }
  }

  std::size_t token_bytes_ = 0;
  std::size_t tokens_ = 0;
  Clock::time_point done_at_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int token_count = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 7);
  const std::string stream = testing::llama_stream(token_count);
  testing::LlamaStandIn server(stream);

  testing::TempDir dir;
  auto state = testing::make_test_state(dir.path());
  if (!testing::point_runtime_at(*state, server.port())) return 1;
  const std::string curl =
      "curl -N -s -o /dev/null -X POST -H 'Content-Type: application/json' "
      "-d '{\"stream\":true}' " +
      server.completions_url();
  std::vector<double> chat_times;
  std::vector<double> curl_times;
  CountingShell shell;
  for (int round = 0; round < rounds; ++round) {
    shell = CountingShell();
    const auto chat_start = Clock::now();
    auto result = commands::chat::send_chat_message(*state, shell, "benchmark", "m", std::nullopt);
    if (!result) {
      std::fprintf(stderr, "send_chat_message failed: %s\n", result.error().message().c_str());
      return 1;
    }
    chat_times.push_back(std::chrono::duration<double, std::milli>(shell.done_at_ - chat_start).count());

    const auto curl_start = Clock::now();
    if (std::system(curl.c_str()) != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    curl_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - curl_start).count());
  }
  const double chat_ms = median(chat_times);
  const double curl_ms = median(curl_times);

  std::printf("tokens: %zu (stream %zu bytes)\n", shell.tokens_, stream.size());
  std::printf("rounds: %d\n", rounds);
  std::printf("send_chat_message to chat-stream-done: median %.1f ms\n", chat_ms);
  std::printf("curl -N reading the same stream: median %.1f ms\n", curl_ms);
  std::printf("ratio chat/curl: %.2f\n", chat_ms / curl_ms);
  std::printf("chat-token payload bytes: %zu (%.1f MiB)\n", shell.token_bytes_,
              static_cast<double>(shell.token_bytes_) / (1024.0 * 1024.0));
  return 0;
}
