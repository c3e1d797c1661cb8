// An in-process loopback stand-in for llama-server's streamed chat, and the
// runtime configuration pointed at a port.
//
// LlamaStandIn listens on 127.0.0.1 on a free port from construction until
// it is destroyed. POST /v1/chat/completions answers 200 with a
// server-sent event stream in llama-server's recorded chunk format, one
// event per write as llama-server sends them; what the request asks
// (max_tokens included) is ignored, so a reply can be longer than a caller
// asks for. Every other request gets 404. Meant for benchmarks, where the
// fake llama-server program's own cost would be measured too.
//
// Threads: replies run on the server's worker threads; `pick` must be safe
// to call from them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zolvar {
class AppState;
}

namespace zolvar::testing {

// One event of llama-server's stream carrying `content`, with its blank line.
std::string llama_chunk(const std::string& content);
// `tokens` events of a fixed rotation of eight words, then "data: [DONE]".
std::string llama_stream(int tokens);

// What one request is answered with.
struct StandInReply {
  std::shared_ptr<const std::string> events;  // whole events, each ending in a blank line
  std::chrono::microseconds pace{0};          // pause before each event
};

class LlamaStandIn {
 public:
  // `pick` chooses the reply of each request; `workers` bounds the
  // connections served at once (each holds a worker for its whole life).
  explicit LlamaStandIn(std::function<StandInReply()> pick, unsigned workers = 8);
  // Every request gets `events` as fast as the loopback allows.
  explicit LlamaStandIn(std::string events, unsigned workers = 8);
  ~LlamaStandIn();  // stops serving and joins the listener
  LlamaStandIn(const LlamaStandIn&) = delete;
  LlamaStandIn& operator=(const LlamaStandIn&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>/v1/chat/completions"
  std::string completions_url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sets runtime.host to 127.0.0.1 and runtime.port to `port` in `state`'s
// configuration (in memory only). False when the configuration lock is
// poisoned.
[[nodiscard]] bool point_runtime_at(AppState& state, int port);

}  // namespace zolvar::testing
