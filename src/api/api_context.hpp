// What every part of the local API is given: the shared state, the place
// where blocking work runs, and the server's limits.
//
// `run_blocking` hands a job to the application's shared executor for
// blocking work (the inference requests, readiness waits, kills): the socket
// layer's I/O threads never block on anything but their own sockets. It
// starts the job soon, may run jobs in parallel, and answers false when the
// job cannot be started (it is then dropped and the request is answered 503).
// `events` may be called from any handler's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "commands/runtime/launcher.hpp"
#include "infra/event_sink.hpp"

namespace zolvar {
class AppState;
}

namespace zolvar::api {

using BlockingRunner = std::function<bool(std::function<void()>)>;

struct ApiLimits {
  // Bodies of the JSON routes.
  std::size_t body_limit = 2 * 1024 * 1024;
  // Request line and headers together.
  std::size_t header_limit = 16 * 1024;
  // Connections open at once. One more takes the place of the connection
  // that has waited longest for a request head, else of the one whose body
  // is furthest behind the minimum rate below; when every connection is
  // busy with a request or keeps up with it, it is closed at once after
  // accepting.
  std::size_t max_connections = 256;
  // The slowest that a body may arrive, in bytes per second counted from
  // `body_rate_grace` after the server asked for it (0: no minimum). A body
  // behind it gives way, closed without an answer, when a new connection
  // finds every place taken or another body finds no room in
  // `body_memory`; it is not otherwise hurried.
  std::size_t min_body_rate = 4096;
  std::chrono::milliseconds body_rate_grace{2'000};
  // A connection that has not sent a whole request head this long after it
  // opened (or after its last reply) is closed.
  std::chrono::milliseconds head_timeout{10'000};
  // A client that sends nothing of a body that is due, or takes nothing
  // while a reply is being written, for this long is dropped.
  std::chrono::milliseconds read_stall{60'000};
  std::chrono::milliseconds write_stall{60'000};
  // Memory that request bodies may take at once while they are received and
  // read. A body is counted at its declared length from before it is
  // received, or, when it comes in chunks, at what has arrived so far,
  // growing as it arrives; times `json_body_cost` on a JSON route (what
  // reading it may cost at most). The count lasts until the request has
  // been answered, and for a streamed reply until its producer, which keeps
  // the parsed request, has ended (or its client left, which stops it). A
  // body that does not fit, even after bodies behind the minimum rate gave
  // their room back, is not received (or, in chunks, not received further):
  // its request is answered 503 and the connection closed.
  std::size_t body_memory = 240u << 20;
  std::size_t json_body_cost = 16;
  // The whole request to the inference server of POST /v1/chat/tools.
  std::chrono::milliseconds tools_timeout{120'000};
  // Readiness probing of POST /v1/runtime/start and where it looks for the
  // executable.
  commands::runtime::RuntimeTimings runtime_timings;
  commands::runtime::BinarySearch binary_search;
};

struct ApiContext {
  std::shared_ptr<AppState> state;
  BlockingRunner run_blocking;
  ApiLimits limits;
  // The port the server listens on; requests must name it in Host.
  std::uint16_t port = 0;
  // Where the routes tell the desktop window of a change they made (the
  // active model switched); null: nobody is told.
  std::shared_ptr<infra::EventSink> events;
};

}  // namespace zolvar::api
