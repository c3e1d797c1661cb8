/*
 * Serves prepared server-sent event streams from a cpp-httplib server on a loopback port, and
 * builds chunks in llama-server's format. The constructor binds to a kernel-chosen port, starts a
 * listener thread and spins until the server reports running, so port() is usable as soon as
 * construction returns. The destructor stops the server and joins that thread. For each request,
 * `pick` chooses the reply, and a chunked provider writes it one event at a time.
 */
#include "support/llama_stand_in.hpp"

#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "infra/json.hpp"
#include "state/app_state.hpp"

namespace zolvar::testing {

std::string llama_chunk(const std::string& content) {
  const Json chunk = {
      {"choices", Json::array({{{"finish_reason", nullptr}, {"index", 0}, {"delta", {{"content", content}}}}})},
      {"created", 1797404856},
      {"id", "chatcmpl-bench"},
      {"model", "m"},
      {"object", "chat.completion.chunk"}};
  // Each event is a data line plus a blank line; the handler splits streams on that blank line.
  return "data: " + chunk.dump() + "\n\n";
}

std::string llama_stream(int tokens) {
  static const char* const words[] = {" need", " make", " people", " me", " got", " help", " the", " world"};
  std::string stream;
  // Word i is words[i % 8], so ten tokens repeat the first two words after the eighth.
  for (int i = 0; i < tokens; ++i) stream += llama_chunk(words[i % 8]);
  return stream + "data: [DONE]\n\n";
}

struct LlamaStandIn::Impl {
  httplib::Server server;
  std::thread listener;
  int port = 0;
};

LlamaStandIn::LlamaStandIn(std::function<StandInReply()> pick, unsigned workers) : impl_(std::make_unique<Impl>()) {
  auto& server = impl_->server;
  server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server.set_tcp_nodelay(true);
  server.Post("/v1/chat/completions", [pick = std::move(pick)](const httplib::Request&, httplib::Response& res) {
    StandInReply reply = pick();
    // The reply is captured by value, so the shared events string stays alive for the whole
    // response, whatever `pick` returns to later requests.
    res.set_chunked_content_provider("text/event-stream", [reply](size_t, httplib::DataSink& sink) {
      const std::string& events = *reply.events;
      for (std::size_t start = 0; start < events.size();) {
        // end lies just past the blank line that closes the current event, so each write carries
        // exactly one event.
        const std::size_t end = events.find("\n\n", start) + 2;
        if (reply.pace.count() > 0) std::this_thread::sleep_for(reply.pace);
        // A failed write means the client is gone; returning false ends the response early.
        if (!sink.write(events.data() + start, end - start)) return false;
        start = end;
      }
      sink.done();
      return true;
    });
  });
  // A result of zero or below is treated as a failed bind.
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("llama stand-in: cannot bind 127.0.0.1");
  // The thread holds the raw Impl pointer; this stays valid because the destructor joins the
  // thread before impl_ is freed.
  impl_->listener = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Delegates with a pick that hands every request the same shared string, which is built only once.
LlamaStandIn::LlamaStandIn(std::string events, unsigned workers)
    : LlamaStandIn([all = std::make_shared<const std::string>(std::move(events))] { return StandInReply{all}; },
                   workers) {}

LlamaStandIn::~LlamaStandIn() {
  // stop makes listen_after_bind return, which lets the join below finish.
  impl_->server.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

int LlamaStandIn::port() const { return impl_->port; }

std::string LlamaStandIn::completions_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/v1/chat/completions";
}

bool point_runtime_at(AppState& state, int port) {
  auto config = state.config.write();
  // A null write guard means the configuration lock could not be taken, and nothing is changed.
  if (!config) return false;
  (*config)->runtime.host = "127.0.0.1";
  (*config)->runtime.port = static_cast<std::uint16_t>(port);
  return true;
}

}  // namespace zolvar::testing
