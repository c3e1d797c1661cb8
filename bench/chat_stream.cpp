// Benchmark of the streamed chat: a 5,000-token reply served as fast as the
// loopback allows, read through send_chat_message (request to
// "chat-stream-done") and by `curl -N`, in alternating rounds of one run;
// the medians are compared.
//
// The server here speaks the recorded llama-server chunk format but ignores
// max_tokens, since the chat always asks for 2048 and the reply must be
// longer. Prints the two times, their ratio and the total size of the
// "chat-token" payloads (each carries the whole reply so far).
//
// Usage: bench_chat_stream [tokens] [rounds]   (default 5000 and 7; needs
// curl on PATH)
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/chat/send_chat.hpp"
#include "infra/event_sink.hpp"
#include "state/app_state.hpp"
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

std::string sse_chunk(const std::string& content) {
  Json chunk = {
      {"choices", Json::array({{{"finish_reason", nullptr}, {"index", 0}, {"delta", {{"content", content}}}}})},
      {"created", 1797404856},
      {"id", "chatcmpl-bench"},
      {"model", "m"},
      {"object", "chat.completion.chunk"}};
  return "data: " + chunk.dump() + "\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int token_count = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 7);
  const char* words[] = {" need", " make", " people", " me", " got", " help", " the", " world"};
  std::string stream;
  for (int i = 0; i < token_count; ++i) stream += sse_chunk(words[i % 8]);
  stream += "data: [DONE]\n\n";

  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      // One event per write, as llama-server sends them.
      std::size_t start = 0;
      while (start < stream.size()) {
        const std::size_t end = stream.find("\n\n", start) + 2;
        if (!sink.write(stream.data() + start, end - start)) return false;
        start = end;
      }
      sink.done();
      return true;
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  testing::TempDir dir;
  auto state = testing::make_test_state(dir.path());
  {
    auto config = state->config.write();
    (*config)->runtime.host = "127.0.0.1";
    (*config)->runtime.port = static_cast<uint16_t>(port);
  }
  const std::string curl =
      "curl -N -s -o /dev/null -X POST -H 'Content-Type: application/json' "
      "-d '{\"stream\":true}' http://127.0.0.1:" +
      std::to_string(port) + "/v1/chat/completions";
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

  server.stop();
  listener.join();
  std::printf("tokens: %zu (stream %zu bytes)\n", shell.tokens_, stream.size());
  std::printf("rounds: %d\n", rounds);
  std::printf("send_chat_message to chat-stream-done: median %.1f ms\n", chat_ms);
  std::printf("curl -N reading the same stream: median %.1f ms\n", curl_ms);
  std::printf("ratio chat/curl: %.2f\n", chat_ms / curl_ms);
  std::printf("chat-token payload bytes: %zu (%.1f MiB)\n", shell.token_bytes_,
              static_cast<double>(shell.token_bytes_) / (1024.0 * 1024.0));
  return 0;
}
