#include "api/mod.hpp"

// With g++ 12, <utility> must come before Asio when coroutines are used.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "api/event_channel.hpp"
#include "api/router.hpp"
#include "state/app_state.hpp"

namespace zolvar::api {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Strand = net::strand<net::io_context::executor_type>;

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// One open connection as the accept loop sees it.
struct Connection {
  explicit Connection(net::any_io_executor ex) : strand(std::move(ex)) {}
  // The connection's strand: its session runs there, and so does whatever
  // another thread asks of its stream.
  net::any_io_executor strand;
  // Set and read on `strand` only; null once the session has ended.
  beast::tcp_stream* stream = nullptr;
  // Guarded by the registry's mutex.
  bool waiting_for_head = true;
  Clock::time_point waiting_since = Clock::now();
  bool evicted = false;
};

// The open connections, for the limit on their number. A connection is idle
// while it waits for a request head; when the limit is reached, the one idle
// longest is closed to make room for a new one. Thread-safe.
class Connections {
 public:
  // A place for a connection on `strand`, or none when all `limit` places
  // are taken by connections busy with a request.
  std::shared_ptr<Connection> admit(net::any_io_executor strand, std::size_t limit) {
    std::lock_guard lock(mutex_);
    if (open_.size() >= limit) {
      auto idlest = open_.end();
      for (auto it = open_.begin(); it != open_.end(); ++it) {
        if ((*it)->waiting_for_head && (idlest == open_.end() || (*it)->waiting_since < (*idlest)->waiting_since))
          idlest = it;
      }
      if (idlest == open_.end()) return nullptr;
      evict(*idlest);
      open_.erase(idlest);
    }
    open_.push_back(std::make_shared<Connection>(std::move(strand)));
    return open_.back();
  }

  void leave(const Connection& c) {
    std::lock_guard lock(mutex_);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (it->get() == &c) {
        open_.erase(it);
        return;
      }
    }
  }

  // The session waits for a head from now on. False when the connection
  // has been given up for a newer one.
  bool start_waiting(Connection& c) {
    std::lock_guard lock(mutex_);
    c.waiting_for_head = true;
    c.waiting_since = Clock::now();
    return !c.evicted;
  }
  // A head arrived (or reading it failed). False when the connection was
  // given up meanwhile: it is then closed without an answer.
  bool stop_waiting(Connection& c) {
    std::lock_guard lock(mutex_);
    c.waiting_for_head = false;
    return !c.evicted;
  }

 private:
  static void evict(const std::shared_ptr<Connection>& c) {
    c->evicted = true;
    net::post(c->strand, [c] {
      if (!c->stream) return;
      beast::error_code ignored;
      c->stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
      c->stream->socket().close(ignored);
    });
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> open_;
};

// The memory that request bodies may take at once (ApiLimits::body_memory).
class BodyBudget {
 public:
  // Bytes taken from the budget, given back when the hold goes.
  class Hold {
   public:
    Hold(BodyBudget& budget, std::size_t bytes) : budget_(&budget), bytes_(bytes) {}
    Hold(Hold&& o) noexcept : budget_(std::exchange(o.budget_, nullptr)), bytes_(o.bytes_) {}
    Hold& operator=(Hold&& o) noexcept {
      if (this != &o) {
        release();
        budget_ = std::exchange(o.budget_, nullptr);
        bytes_ = o.bytes_;
      }
      return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

   private:
    void release() {
      if (budget_) budget_->give(std::exchange(bytes_, 0));
      budget_ = nullptr;
    }

    BodyBudget* budget_;
    std::size_t bytes_;
  };

  void set_total(std::size_t total) { free_ = total; }

  // None when `bytes` do not fit in what is left.
  std::optional<Hold> take(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes > free_) return std::nullopt;
    free_ -= bytes;
    return std::optional<Hold>(std::in_place, *this, bytes);
  }

 private:
  void give(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    free_ += bytes;
  }

  std::mutex mutex_;
  std::size_t free_ = 0;
};

}  // namespace

struct ApiServer::Impl {
  // The registry and the budget are declared before the I/O context, so
  // they outlive it: sessions destroyed with the context give back to them.
  Connections connections;
  BodyBudget body_budget;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  ApiContext ctx;
  std::vector<std::thread> threads;
  unsigned thread_count = 1;
};

namespace {

using ImplRef = std::weak_ptr<ApiServer::Impl>;

// Holds one connection's place for as long as its session lives, and tells
// the registry which stream is the connection's.
class ConnectionSlot {
 public:
  ConnectionSlot(Connections& registry, std::shared_ptr<Connection> connection)
      : registry_(registry), connection_(std::move(connection)) {}
  ~ConnectionSlot() {
    connection_->stream = nullptr;
    registry_.leave(*connection_);
  }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  Connection& connection() { return *connection_; }
  Connections& registry() { return registry_; }

 private:
  Connections& registry_;
  std::shared_ptr<Connection> connection_;
};

// Closes the channel's receiving end however the writer ends (also when its
// coroutine is destroyed with the server), so the producer never waits for
// room that will not come.
struct ReceiverGuard {
  std::shared_ptr<EventChannel> channel;
  ~ReceiverGuard() {
    channel->set_waker({});
    channel->close_receiver();
  }
};

// A wake-up that another thread can give a coroutine waiting on its strand.
//
// The coroutine owns it; other threads hold it only weakly (see wake_from).
// A timer and a strand executor must not outlive the I/O context, and the
// context may go on any thread that drops the last hold of the server.
struct Wake {
  explicit Wake(const net::any_io_executor& ex) : timer(ex, net::steady_timer::time_point::max()) {}
  net::steady_timer timer;
  bool done = false;
};

// Runs `then` on the waiting coroutine's strand and cancels its wait, unless
// the server or the coroutine is gone. Safe from any thread: the Wake is held
// only inside, and let go before the server is, so whatever this thread ends
// up destroying goes in that order.
template <class Then>
void wake_from(const ImplRef& server, const std::weak_ptr<Wake>& waiting, Then then) {
  auto impl = server.lock();
  if (!impl) return;
  auto wake = waiting.lock();
  if (!wake) return;
  net::post(wake->timer.get_executor(), [wake, then = std::move(then)]() mutable {
    then(*wake);
    wake->timer.cancel();
  });
}

// Runs serve() on the shared executor and resumes when it has answered.
net::awaitable<std::optional<ApiReply>> serve_off_thread(ImplRef weak, ApiContext ctx, ApiRequest request) {
  auto wake = std::make_shared<Wake>(co_await net::this_coro::executor);
  auto result = std::make_shared<std::optional<ApiReply>>();
  // Shared with the job, so that a job that never starts leaves it here.
  auto shared = std::make_shared<const ApiRequest>(std::move(request));
  const bool started = ctx.run_blocking([weak, waiting = std::weak_ptr<Wake>(wake), result, ctx, shared]() mutable {
    try {
      *result = serve(ctx, *shared);
    } catch (const std::exception&) {
      result->reset();  // answered like any handler that cannot go on
    }
    // The server may be gone by now; then nobody waits for the answer.
    wake_from(weak, waiting, [](Wake& w) { w.done = true; });
  });
  if (!started) co_return busy_reply(ctx, *shared, kNoWorkerText);
  while (!wake->done) {
    beast::error_code ec;
    co_await wake->timer.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
  co_return std::move(*result);
}

ApiRequest to_api_request(const http::request<http::string_body>& req) {
  ApiRequest out;
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  for (const auto& field : req) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return out;
}

template <class Body>
void copy_headers(http::response<Body>& res, const ApiReply& reply) {
  for (const auto& [name, value] : reply.headers) res.set(name, value);
}

// Writes the event stream: the head, then every event as it arrives (all that
// is queued in one chunk), then the last chunk once the producer is done.
// HTTP/1.0 has no chunks: there the events go as they are and the end of the
// stream is the end of the connection (the caller closes it). False when the
// client went away or stalled.
net::awaitable<bool> write_stream(ImplRef weak, beast::tcp_stream& stream, const ApiReply& reply, unsigned version,
                                  bool keep_alive, const ApiLimits& limits) {
  const bool chunked = version >= 11;
  http::response<http::empty_body> res{static_cast<http::status>(reply.status), version};
  copy_headers(res, reply);
  res.keep_alive(keep_alive && chunked);
  res.chunked(chunked);
  http::response_serializer<http::empty_body> sr{res};
  beast::error_code ec;
  const auto& channel = reply.stream;

  ReceiverGuard receiver{channel};
  auto wake = std::make_shared<Wake>(co_await net::this_coro::executor);
  channel->set_waker([weak, waiting = std::weak_ptr<Wake>(wake)] { wake_from(weak, waiting, [](Wake&) {}); });

  stream.expires_after(limits.write_stall);
  co_await http::async_write_header(stream, sr, net::redirect_error(net::use_awaitable, ec));
  for (;;) {
    if (ec) break;
    auto events = channel->take_all();
    if (!events.empty()) {
      std::string piece;
      for (const auto& e : events) piece += e;
      stream.expires_after(limits.write_stall);
      if (chunked) {
        co_await net::async_write(stream, http::make_chunk(net::buffer(piece)),
                                  net::redirect_error(net::use_awaitable, ec));
      } else {
        co_await net::async_write(stream, net::buffer(piece), net::redirect_error(net::use_awaitable, ec));
      }
      continue;
    }
    if (channel->finished()) {
      if (!chunked) break;
      stream.expires_after(limits.write_stall);
      co_await net::async_write(stream, http::make_chunk_last(), net::redirect_error(net::use_awaitable, ec));
      break;
    }
    wake->timer.expires_at(net::steady_timer::time_point::max());
    beast::error_code wait_ec;
    co_await wake->timer.async_wait(net::redirect_error(net::use_awaitable, wait_ec));
  }
  // On a failed write the receiver's guard makes the producer stop at its
  // next event.
  co_return !ec;
}

net::awaitable<bool> write_reply(beast::tcp_stream& stream, const ApiReply& reply, unsigned version, bool keep_alive,
                                 bool head, const ApiLimits& limits) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
  copy_headers(res, reply);
  res.keep_alive(keep_alive);
  if (head) {
    // The core already set the length that GET would send.
    if (!reply.header("content-length")) res.content_length(0);
  } else {
    res.body() = reply.body;
    res.prepare_payload();
  }
  beast::error_code ec;
  stream.expires_after(limits.write_stall);
  co_await http::async_write(stream, res, net::redirect_error(net::use_awaitable, ec));
  co_return !ec;
}

net::awaitable<void> write_plain(beast::tcp_stream& stream, http::status status, const ApiLimits& limits) {
  http::response<http::string_body> res{status, 11};
  res.keep_alive(false);
  res.prepare_payload();
  beast::error_code ec;
  stream.expires_after(limits.write_stall);
  co_await http::async_write(stream, res, net::redirect_error(net::use_awaitable, ec));
}

// What receiving and reading a body of a request with this head may take:
// its declared length (the limit when it comes in chunks), times the cost of
// reading on a JSON route.
std::size_t body_cost(const http::request_parser<http::string_body>& parser, const ApiRequest& head,
                      const ApiLimits& limits) {
  std::size_t bytes = limits.body_limit;
  if (const auto length = parser.content_length()) bytes = std::min<std::size_t>(*length, limits.body_limit);
  return reads_json_body(head) ? bytes * limits.json_body_cost : bytes;
}

net::awaitable<void> session(ImplRef weak, ApiContext ctx, tcp::socket socket, std::shared_ptr<ConnectionSlot> slot,
                             BodyBudget& budget) {
  beast::tcp_stream stream(std::move(socket));
  slot->connection().stream = &stream;
  beast::flat_buffer buffer;
  const ApiLimits& limits = ctx.limits;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    parser.body_limit(limits.body_limit);
    beast::error_code ec;
    if (!slot->registry().start_waiting(slot->connection())) break;
    stream.expires_after(limits.head_timeout);
    co_await http::async_read_header(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
    if (!slot->registry().stop_waiting(slot->connection())) break;  // given up for a newer connection
    // A declared length over the limit is found with the head: the body is
    // then not read at all and the route decides what that means.
    const bool declared_too_large = ec == http::error::body_limit;
    if (declared_too_large) ec = {};
    if (ec == http::error::header_limit) {
      co_await write_plain(stream, http::status::request_header_fields_too_large, limits);
      break;
    }
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted) {
      break;
    }
    if (ec) {
      co_await write_plain(stream, http::status::bad_request, limits);
      break;
    }

    const auto& head = parser.get();
    const unsigned version = head.version();
    ApiRequest request = to_api_request(head);
    std::optional<BodyBudget::Hold> body_hold;
    if (!declared_too_large && !parser.is_done()) {
      body_hold = budget.take(body_cost(parser, request, limits));
      if (!body_hold) {
        // The body is not received: answered at once, and the connection
        // closes, since the body's bytes would be taken for the next request.
        request.body_state = BodyState::Failed;
        const ApiReply busy = busy_reply(ctx, request, kNoBodyRoomText);
        co_await write_reply(stream, busy, version, false, request.method == "HEAD", limits);
        break;
      }
    }
    if (!declared_too_large && beast::iequals(head[http::field::expect], "100-continue") && !parser.is_done()) {
      http::response<http::empty_body> cont{http::status::continue_, version};
      stream.expires_after(limits.write_stall);
      co_await http::async_write(stream, cont, net::redirect_error(net::use_awaitable, ec));
      if (ec) break;
    }
    if (!declared_too_large && !parser.is_done()) {
      stream.expires_after(limits.read_stall);
      co_await http::async_read(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
    }
    request.body = std::move(parser.get().body());
    if (declared_too_large || ec == http::error::body_limit) {
      request.body_state = BodyState::TooLarge;
    } else if (ec) {
      request.body_state = BodyState::Failed;
      request.body_error = ec.message();
    }
    const bool is_head = request.method == "HEAD";
    const bool client_keeps = parser.get().keep_alive();
    stream.expires_never();  // the handler may take as long as it needs

    std::optional<ApiReply> reply;
    if (serves_quickly(request)) {
      try {
        reply = serve(ctx, request);  // copies under in-memory locks only
      } catch (const std::exception&) {
        reply.reset();
      }
    } else {
      reply = co_await serve_off_thread(weak, ctx, std::move(request));
    }
    body_hold.reset();  // read and answered: the body's memory is free again
    if (!reply) break;  // the handler could not go on: close without a reply
    // An HTTP/1.0 stream ends with the connection.
    const bool keep = client_keeps && !reply->close && !(reply->stream && version < 11);
    bool ok;
    if (reply->stream) {
      ok = co_await write_stream(weak, stream, *reply, version, keep, limits);
    } else {
      ok = co_await write_reply(stream, *reply, version, keep, is_head, limits);
    }
    if (!ok || !keep) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.socket().close(ignored);
}

// `self` owns the I/O context that owns this loop, so it outlives the loop;
// the loop holds no strong reference (that would be a cycle through the
// context, also when the context stops before the loop first runs).
net::awaitable<void> accept_loop(ImplRef weak, ApiServer::Impl* self) {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket =
        co_await self->acceptor.async_accept(net::make_strand(self->ioc), net::redirect_error(net::use_awaitable, ec));
    if (ec == net::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: try again shortly.
      net::steady_timer pause(self->ioc, std::chrono::milliseconds(50));
      co_await pause.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    auto ex = socket.get_executor();
    auto connection = self->connections.admit(ex, self->ctx.limits.max_connections);
    if (!connection) {
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto slot = std::make_shared<ConnectionSlot>(self->connections, std::move(connection));
    socket.set_option(tcp::no_delay(true), ec);
    net::co_spawn(ex, session(weak, self->ctx, std::move(socket), std::move(slot), self->body_budget), net::detached);
  }
}

}  // namespace

ApiServer::ApiServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

tl::expected<std::unique_ptr<ApiServer>, StartError> ApiServer::start(std::shared_ptr<AppState> state,
                                                                      std::uint16_t port, ServerOptions options) {
  auto impl = std::make_shared<Impl>();
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return tl::unexpected(StartError{StartError::Kind::Bind, ec.message()});

  impl->ctx.state = std::move(state);
  impl->ctx.run_blocking = std::move(options.run_blocking);
  impl->ctx.limits = options.limits;
  impl->ctx.events = std::move(options.events);
  impl->ctx.port = impl->acceptor.local_endpoint().port();
  impl->body_budget.set_total(options.limits.body_memory);
  impl->thread_count = options.io_threads ? options.io_threads : std::max(1u, std::thread::hardware_concurrency());

  net::co_spawn(impl->ioc, accept_loop(impl, impl.get()), net::detached);
  auto start_thread = options.start_thread;
  if (!start_thread) start_thread = [](std::function<void()> run) { return std::thread(std::move(run)); };
  try {
    for (unsigned i = 0; i < impl->thread_count; ++i) {
      impl->threads.push_back(start_thread([raw = impl.get()] {
        for (;;) {
          try {
            raw->ioc.run();
            return;
          } catch (const std::exception&) {
            // One failed connection must not end the server.
          }
        }
      }));
    }
  } catch (const std::system_error& e) {
    // The threads that did start are stopped and joined, so that none is
    // left joinable when the server goes.
    ApiServer stopped(std::move(impl));
    return tl::unexpected(StartError{StartError::Kind::Threads, e.what()});
  }
  return std::unique_ptr<ApiServer>(new ApiServer(std::move(impl)));
}

ApiServer::~ApiServer() {
  impl_->ioc.stop();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

std::uint16_t ApiServer::port() const { return impl_->ctx.port; }

void ApiServer::wait() {
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
}

namespace {

void report_runtime_failure(const std::string& why) {
  std::fprintf(stderr, "Manager API: the asynchronous runtime cannot be created: %s\n", why.c_str());
}

}  // namespace

void start_server(std::shared_ptr<AppState> state, ServerOptions options) {
  std::uint16_t port = 0;
  {
    auto config = state->config.read();
    if (!config) {
      std::fprintf(stderr, "Manager API: the configuration lock is unusable: %s\n",
                   std::string(kPoisonedLockText).c_str());
      return;
    }
    port = (*config)->manager.api_port;
  }
  if (options.port) port = *options.port;
  auto server = ApiServer::start(std::move(state), port, std::move(options));
  if (!server && server.error().kind == StartError::Kind::Threads) {
    // The I/O threads are the API's runtime.
    report_runtime_failure(server.error().message);
    return;
  }
  if (!server) {
    spdlog::warn("Failed to bind Manager API on port {} ({}). CLI/extension clients won't connect.", port,
                 server.error().message);
    return;
  }
  spdlog::info("Manager API server listening on http://127.0.0.1:{}", (*server)->port());
  (*server)->wait();
  // Only reached when every I/O thread ended, which serving never does by itself.
  spdlog::error("Manager API server error: {}", "the server stopped");
}

void api_server_thread(std::shared_ptr<AppState> state, ServerOptions options) {
  try {
    start_server(std::move(state), std::move(options));
  } catch (const std::exception& e) {
    report_runtime_failure(e.what());
  }
}

bool spawn_api_thread(std::shared_ptr<AppState> state, ServerOptions options) {
  try {
    std::thread([state = std::move(state), options = std::move(options)]() mutable {
      api_server_thread(std::move(state), std::move(options));
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace zolvar::api
