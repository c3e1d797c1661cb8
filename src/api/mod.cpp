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

struct ApiServer::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  ApiContext ctx;
  std::atomic<std::size_t> connections{0};
  std::vector<std::thread> threads;
  unsigned thread_count = 1;
};

namespace {

using ImplRef = std::weak_ptr<ApiServer::Impl>;

// Holds one connection's place in the count for as long as it lives.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::atomic<std::size_t>& count) : count_(count) {}
  ~ConnectionSlot() { count_.fetch_sub(1); }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  std::atomic<std::size_t>& count_;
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
  const bool body_unread = request.body_state != BodyState::Complete;
  const bool started = ctx.run_blocking(
      [weak, waiting = std::weak_ptr<Wake>(wake), result, ctx, request = std::move(request)]() mutable {
        try {
          *result = serve(ctx, request);
        } catch (const std::exception&) {
          result->reset();  // answered like any handler that cannot go on
        }
        // The server may be gone by now; then nobody waits for the answer.
        wake_from(weak, waiting, [](Wake& w) { w.done = true; });
      });
  if (!started) {
    // Not answered by serve(), so the unread rest of a body is judged here.
    ApiReply busy = ApiReply::text(503, std::string(kNoWorkerText));
    busy.close = body_unread;
    co_return busy;
  }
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
// False when the client went away or stalled.
net::awaitable<bool> write_stream(ImplRef weak, beast::tcp_stream& stream, const ApiReply& reply, unsigned version,
                                  bool keep_alive, const ApiLimits& limits) {
  http::response<http::empty_body> res{static_cast<http::status>(reply.status), version};
  copy_headers(res, reply);
  res.keep_alive(keep_alive);
  res.chunked(true);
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
      co_await net::async_write(stream, http::make_chunk(net::buffer(piece)),
                                net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    if (channel->finished()) {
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

net::awaitable<void> session(ImplRef weak, ApiContext ctx, tcp::socket socket, std::shared_ptr<ConnectionSlot> slot) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  const ApiLimits& limits = ctx.limits;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    parser.body_limit(limits.body_limit);
    beast::error_code ec;
    stream.expires_after(limits.read_stall);
    co_await http::async_read_header(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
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
    if (!declared_too_large && beast::iequals(head[http::field::expect], "100-continue") && !parser.is_done()) {
      http::response<http::empty_body> cont{http::status::continue_, head.version()};
      stream.expires_after(limits.write_stall);
      co_await http::async_write(stream, cont, net::redirect_error(net::use_awaitable, ec));
      if (ec) break;
    }
    ApiRequest request;
    if (!declared_too_large && !parser.is_done()) {
      stream.expires_after(limits.read_stall);
      co_await http::async_read(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
    }
    request = to_api_request(parser.get());
    request.body = std::move(parser.get().body());
    if (declared_too_large || ec == http::error::body_limit) {
      request.body_state = BodyState::TooLarge;
    } else if (ec) {
      request.body_state = BodyState::Failed;
      request.body_error = ec.message();
    }
    const unsigned version = parser.get().version();
    const bool is_head = request.method == "HEAD";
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
    if (!reply) break;  // the handler could not go on: close without a reply
    const bool keep = parser.get().keep_alive() && !reply->close;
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
    if (self->connections.fetch_add(1) >= self->ctx.limits.max_connections) {
      self->connections.fetch_sub(1);
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto slot = std::make_shared<ConnectionSlot>(self->connections);
    socket.set_option(tcp::no_delay(true), ec);
    auto ex = socket.get_executor();
    net::co_spawn(ex, session(weak, self->ctx, std::move(socket), std::move(slot)), net::detached);
  }
}

}  // namespace

ApiServer::ApiServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

tl::expected<std::unique_ptr<ApiServer>, std::string> ApiServer::start(std::shared_ptr<AppState> state,
                                                                       std::uint16_t port, ServerOptions options) {
  auto impl = std::make_shared<Impl>();
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return tl::unexpected(ec.message());

  impl->ctx.state = std::move(state);
  impl->ctx.run_blocking = std::move(options.run_blocking);
  impl->ctx.limits = options.limits;
  impl->ctx.port = impl->acceptor.local_endpoint().port();
  impl->thread_count = options.io_threads ? options.io_threads : std::max(1u, std::thread::hardware_concurrency());

  net::co_spawn(impl->ioc, accept_loop(impl, impl.get()), net::detached);
  for (unsigned i = 0; i < impl->thread_count; ++i) {
    impl->threads.emplace_back([raw = impl.get()] {
      for (;;) {
        try {
          raw->ioc.run();
          return;
        } catch (const std::exception&) {
          // One failed connection must not end the server.
        }
      }
    });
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
  if (!server) {
    spdlog::warn("Failed to bind Manager API on port {} ({}). CLI/extension clients won't connect.", port,
                 server.error());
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
    std::fprintf(stderr, "Manager API: the asynchronous runtime cannot be created: %s\n", e.what());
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
