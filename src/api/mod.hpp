// The local HTTP API: a loopback HTTP/1.1 server on a thread of its own.
//
// ApiServer binds 127.0.0.1 at a port and serves the route table (router.hpp)
// on a pool of I/O threads that only ever wait on sockets: every request is
// read there (head, then the body up to the limit), handed to serve() on the
// shared executor (or answered at once when serves_quickly() says so), and
// its reply written back; an event stream is written piece by piece as its
// channel yields (chunked, or close-delimited to an HTTP/1.0 client). Per
// connection: TCP_NODELAY; a connection that has not sent a whole request
// head within the head limit is closed, and so is a client that stalls while
// sending a body or while taking a reply for longer than the limits say; a
// head over the header limit gets 431 and the connection closes. At the
// connection limit a new connection takes the place of the one that has
// waited longest for a head, else of the one whose body is furthest behind
// the minimum body rate (connections.hpp), or is closed at once. A request
// that the guard refuses by its head (Host, Origin) is answered at once,
// before any room is taken for its body or the body asked for. Bodies are
// received only while the body memory budget has room for them; bodies
// behind the minimum rate give theirs back to one that finds none (else
// 503; a body in chunks is charged as it arrives, and an event stream keeps
// its request's share until its producer ends). A streaming connection is
// watched while it waits for events: a client who leaves ends its stream,
// and its producer, at once. The listener and every
// accepted socket are close-on-exec from the moment they exist. Writes
// never raise SIGPIPE. Nothing is logged per request.
//
// start_server is the API's start: it reads manager.apiPort once, binds, logs
// one line and serves until the process ends; a port that cannot be bound is
// logged as a warning and only the API is lost. spawn_api_thread runs it on
// a detached thread that nothing waits for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "api/api_context.hpp"

namespace zolvar::api {

struct ServerOptions {
  BlockingRunner run_blocking;
  ApiLimits limits;
  // The routes' events for the desktop window (ApiContext::events).
  std::shared_ptr<infra::EventSink> events;
  // I/O threads; 0: one per available processor.
  unsigned io_threads = 0;
  // Listen here instead of at manager.apiPort (0: a free port).
  std::optional<std::uint16_t> port;
  // Starts one I/O thread; empty: a plain std::thread. It may throw
  // std::system_error as std::thread does when the system has no thread to
  // give.
  std::function<std::thread(std::function<void()>)> start_thread;
};

// Why the server did not start.
struct StartError {
  enum class Kind {
    Bind,     // the address cannot be bound
    Threads,  // the I/O threads cannot be created
  };
  Kind kind = Kind::Bind;
  std::string message;  // the system's text
};

class ApiServer {
 public:
  // Binds 127.0.0.1:`port` (0: a free port) and starts serving. Fails when
  // the address cannot be bound or the I/O threads cannot be created (then
  // the threads that were created are stopped and joined again).
  static tl::expected<std::unique_ptr<ApiServer>, StartError> start(std::shared_ptr<AppState> state, std::uint16_t port,
                                                                    ServerOptions options);
  ~ApiServer();  // stops serving and joins the I/O threads
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  std::uint16_t port() const;
  // Blocks the calling thread until the server stops (in production: never).
  void wait();

  struct Impl;

 private:
  explicit ApiServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Reads the port, binds and serves on the calling thread until the process
// ends. Returns when the port cannot be bound (warning logged), or the I/O
// threads cannot be created or the configuration lock is unusable (message
// on standard error).
void start_server(std::shared_ptr<AppState> state, ServerOptions options);

// The body of the API thread: start_server, with a failure of its runtime
// written to standard error instead of escaping the thread.
void api_server_thread(std::shared_ptr<AppState> state, ServerOptions options);

// Runs api_server_thread on a new detached thread. False when the system
// cannot create the thread.
bool spawn_api_thread(std::shared_ptr<AppState> state, ServerOptions options);

}  // namespace zolvar::api
