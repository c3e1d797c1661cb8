#include "api/mod.hpp"

// With g++ 12, <utility> must come before Asio when coroutines are used.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "api/body_budget.hpp"
#include "api/connections.hpp"
#include "api/event_channel.hpp"
#include "api/router.hpp"
#include "infra/file.hpp"
#include "state/app_state.hpp"

namespace zolvar::api {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Strand = net::strand<net::io_context::executor_type>;

// How often a body that finds no room tries again after slow bodies gave
// way: others may take the room that was made first.
constexpr int kRoomTries = 3;

}  // namespace

struct ApiServer::Impl {
  // The registry is declared before the I/O context, so it outlives it:
  // sessions destroyed with the context leave it. The budget is shared with
  // every hold, which may outlive the server.
  Connections connections;
  std::shared_ptr<BodyBudget> body_budget;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  ApiContext ctx;
  std::vector<std::thread> threads;
  unsigned thread_count = 1;
};

namespace {

using ImplRef = std::weak_ptr<ApiServer::Impl>;

// The stream of a connection as the registry's closer reaches it: set and
// read on the connection's strand only, null once the session has ended.
struct StreamRef {
  explicit StreamRef(net::any_io_executor ex) : strand(std::move(ex)) {}
  net::any_io_executor strand;
  beast::tcp_stream* stream = nullptr;
};

// Ends a connection from any thread: on its strand, whatever its session is
// waiting for fails, and the session ends.
std::function<void()> closer_for(std::shared_ptr<StreamRef> ref) {
  return [ref = std::move(ref)] {
    net::post(ref->strand, [ref] {
      if (!ref->stream) return;
      beast::error_code ignored;
      ref->stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
      ref->stream->socket().close(ignored);
    });
  };
}

// Holds one connection's place for as long as its session lives.
class ConnectionSlot {
 public:
  ConnectionSlot(Connections& registry, std::shared_ptr<Connections::Connection> connection,
                 std::shared_ptr<StreamRef> ref)
      : registry_(registry), connection_(std::move(connection)), ref_(std::move(ref)) {}
  ~ConnectionSlot() {
    ref_->stream = nullptr;
    registry_.leave(*connection_);
  }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  Connections::Connection& connection() { return *connection_; }
  Connections& registry() { return registry_; }
  // Called on the connection's strand.
  void attach(beast::tcp_stream& stream) { ref_->stream = &stream; }

 private:
  Connections& registry_;
  std::shared_ptr<Connections::Connection> connection_;
  std::shared_ptr<StreamRef> ref_;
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
  // Set on the strand when a stream's client has something to read (see
  // watch_client).
  bool client_readable = false;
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

// What a look at a streaming client's socket found.
enum class ClientSide {
  Waiting,  // nothing more to read yet: watch on
  Full,     // the read-ahead is full; the client is there, stop watching
  Gone,     // the client closed its end or the connection failed
};

// Takes what the client has sent meanwhile (the start of its next request)
// into `read_ahead`, where the next head is read from, up to `limit` bytes,
// without waiting. A client that has closed its end is taken as gone, as it
// is by every proxy that relays a stream: a half-closed client would get no
// more of its stream.
ClientSide take_client_bytes(tcp::socket& socket, beast::flat_buffer& read_ahead, std::size_t limit) {
  for (;;) {
    if (read_ahead.size() >= limit) return ClientSide::Full;
    const auto space = read_ahead.prepare(limit - read_ahead.size());
    const ssize_t n = ::recv(socket.native_handle(), space.data(), space.size(), MSG_DONTWAIT);
    if (n > 0) {
      read_ahead.commit(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ClientSide::Waiting;
    return ClientSide::Gone;
  }
}

// Wakes the stream's writer when the client's socket turns readable: the
// client sent something or went away. The handler holds the Wake weakly,
// so a wait that outlives the writer (it is cancelled when the writer ends)
// touches nothing.
void watch_client(tcp::socket& socket, const std::shared_ptr<Wake>& wake) {
  socket.async_wait(tcp::socket::wait_read, [waiting = std::weak_ptr<Wake>(wake)](const beast::error_code& ec) {
    if (ec == net::error::operation_aborted) return;
    const auto w = waiting.lock();
    if (!w) return;
    w->client_readable = true;
    w->timer.cancel();
  });
}

// Writes the event stream: the head, then every event as it arrives (all that
// is queued in one chunk), then the last chunk once the producer is done.
// HTTP/1.0 has no chunks: there the events go as they are and the end of the
// stream is the end of the connection (the caller closes it). While it waits
// for events it watches the client, so that a client who leaves ends the
// stream at once, not at the next event (which a stalled inference server
// may never send): the producer then stops, and the stream's share of the
// body budget and its place among the connections go back. False when the
// client went away or stalled.
net::awaitable<bool> write_stream(ImplRef weak, beast::tcp_stream& stream, beast::flat_buffer& read_ahead,
                                  const ApiReply& reply, unsigned version, bool keep_alive, const ApiLimits& limits) {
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
  bool watching = true;
  watch_client(stream.socket(), wake);

  stream.expires_after(limits.write_stall);
  co_await http::async_write_header(stream, sr, net::redirect_error(net::use_awaitable, ec));
  for (;;) {
    if (ec) break;
    if (wake->client_readable) {
      wake->client_readable = false;
      const ClientSide side = take_client_bytes(stream.socket(), read_ahead, limits.header_limit);
      if (side == ClientSide::Gone) {
        ec = net::error::connection_aborted;
        break;
      }
      watching = side == ClientSide::Waiting;
      if (watching) watch_client(stream.socket(), wake);
      continue;
    }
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
  // The watch must not be left waiting while the next head is read.
  if (watching) {
    beast::error_code ignored;
    stream.socket().cancel(ignored);
  }
  // On a failed write the receiver's guard makes the producer stop at its
  // next event; a client who left makes it stop at once (the channel tells
  // it that its receiver closed).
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

// One connection's session, one request after another. Each step of an
// exchange says whether the connection goes on; a connection that gave way
// to a newer one (Connections) closes without an answer.
class Session {
 public:
  Session(ImplRef weak, ApiContext ctx, tcp::socket socket, std::shared_ptr<ConnectionSlot> slot,
          std::shared_ptr<BodyBudget> budget)
      : weak_(std::move(weak)),
        ctx_(std::move(ctx)),
        stream_(std::move(socket)),
        slot_(std::move(slot)),
        budget_(std::move(budget)) {
    slot_->attach(stream_);
  }
  ~Session() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  net::awaitable<void> run() {
    for (;;) {
      Exchange x;
      if (!co_await read_head(x)) break;
      if (auto refused = refuse_unroutable(ctx_, x.request)) {
        // Judged by its head alone: a sender that may not be served gets
        // no share of the budget and is never asked for its body.
        if (!co_await write_answer(x, *refused)) break;
        continue;
      }
      if (!co_await reserve_body(x)) break;
      if (!co_await send_continue(x)) break;
      if (!co_await receive_body(x)) break;
      if (!co_await answer(x)) break;
    }
  }

 private:
  // One request while it is read and answered.
  struct Exchange {
    http::request_parser<http::string_body> parser;
    ApiRequest request;
    unsigned version = 11;
    // A declared length over the limit is found with the head: the body is
    // then not read at all and the route decides what that means.
    bool declared_too_large = false;
    // The request's share of the body budget, shared with the registry
    // while the body is received; for an event stream it passes to the
    // stream's channel (see answer()).
    std::shared_ptr<BodyBudget::Hold> body_hold;
    // Noted with the head: the request itself may be handed on by then.
    bool is_head = false;

    bool body_due() const { return !declared_too_large && !parser.is_done(); }
    bool chunked() const { return !parser.content_length().has_value(); }
  };

  Connections& registry() { return slot_->registry(); }
  Connections::Connection& connection() { return slot_->connection(); }
  const ApiLimits& limits() const { return ctx_.limits; }

  // The request line and headers. False when the connection ends here:
  // the client left or was idle too long (no answer), or the head is too
  // large (431) or malformed (400).
  net::awaitable<bool> read_head(Exchange& x) {
    x.parser.header_limit(static_cast<std::uint32_t>(limits().header_limit));
    x.parser.body_limit(limits().body_limit);
    if (!registry().start_waiting(connection())) co_return false;
    beast::error_code ec;
    stream_.expires_after(limits().head_timeout);
    co_await http::async_read_header(stream_, buffer_, x.parser, net::redirect_error(net::use_awaitable, ec));
    if (!registry().start_serving(connection())) co_return false;
    x.declared_too_large = ec == http::error::body_limit;
    if (x.declared_too_large) ec = {};
    if (ec == http::error::header_limit) {
      co_await write_plain(stream_, http::status::request_header_fields_too_large, limits());
      co_return false;
    }
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted) {
      co_return false;
    }
    if (ec) {
      co_await write_plain(stream_, http::status::bad_request, limits());
      co_return false;
    }
    x.version = x.parser.get().version();
    x.request = to_api_request(x.parser.get());
    x.is_head = x.request.method == "HEAD";
    co_return true;
  }

  // What `bytes` of this request's body cost: on a JSON route, what reading
  // it may cost at most.
  std::size_t cost_of(const Exchange& x, std::size_t bytes) const {
    bytes = std::min(bytes, limits().body_limit);
    return reads_json_body(x.request) ? bytes * limits().json_body_cost : bytes;
  }

  // Makes room for `cost` more bytes of the budget when that much is not
  // free now, by making bodies that fell behind the minimum rate give theirs
  // back (they are closed). True when the room is free now or was made.
  bool make_room_for(std::size_t cost) { return registry().make_room_for(connection(), *budget_, cost, limits()); }

  // The body's share of the budget before any of it is received: its
  // declared length, or nothing yet for a body in chunks (charged as it
  // arrives). Without room, even after slow bodies gave way, the request is
  // answered 503 and the connection closes, since the body's bytes would be
  // taken for the next request.
  net::awaitable<bool> reserve_body(Exchange& x) {
    if (!x.body_due()) co_return true;
    const std::size_t cost = x.chunked() ? 0 : cost_of(x, static_cast<std::size_t>(*x.parser.content_length()));
    // Other bodies may take the room that was made before this one does:
    // a few tries, each of which ends at least one slow body or finds room.
    for (int tries = 0; !(x.body_hold = budget_->take(cost)); ++tries) {
      if (tries == kRoomTries || !make_room_for(cost)) {
        co_await refuse_busy(x);
        co_return false;
      }
    }
    co_return registry().start_body(connection(), x.body_hold);
  }

  // Grows a chunked body's share to `cost`. False when it has no room, even
  // after slow bodies gave way, or when this body itself gave way.
  bool grow_body(Exchange& x, std::size_t cost) {
    for (int tries = 0; !x.body_hold->grow_to(cost); ++tries) {
      if (x.body_hold->revoked() || tries == kRoomTries || !make_room_for(cost - x.body_hold->bytes())) return false;
    }
    return true;
  }

  net::awaitable<void> refuse_busy(Exchange& x) {
    x.request.body_state = BodyState::Failed;
    // The share of a body refused part-way goes back before the answer, so
    // that a client who has read it finds the room free again.
    if (x.body_hold) {
      registry().drop_body(connection());
      x.body_hold.reset();
    }
    const ApiReply busy = busy_reply(ctx_, x.request, kNoBodyRoomText);
    co_await write_reply(stream_, busy, x.version, false, x.is_head, limits());
  }

  // "100 Continue" when the client waits for it before sending its body.
  net::awaitable<bool> send_continue(Exchange& x) {
    if (!x.body_due() || !beast::iequals(x.parser.get()[http::field::expect], "100-continue")) co_return true;
    http::response<http::empty_body> cont{http::status::continue_, x.version};
    beast::error_code ec;
    stream_.expires_after(limits().write_stall);
    co_await http::async_write(stream_, cont, net::redirect_error(net::use_awaitable, ec));
    co_return !ec;
  }

  // The body, piece by piece: each piece counts towards the connection's
  // body rate and, for a body in chunks, grows its share of the budget. A
  // body that breaks off or is too large is left for serve() to answer.
  net::awaitable<bool> receive_body(Exchange& x) {
    beast::error_code ec;
    if (x.body_due()) {
      while (!x.parser.is_done()) {
        stream_.expires_after(limits().read_stall);
        co_await http::async_read_some(stream_, buffer_, x.parser, net::redirect_error(net::use_awaitable, ec));
        const std::size_t arrived = x.parser.get().body().size();
        if (!registry().body_progress(connection(), arrived)) co_return false;
        if (ec) break;
        if (x.chunked() && !grow_body(x, cost_of(x, arrived))) {
          if (x.body_hold->revoked()) co_return false;  // it gave way itself
          co_await refuse_busy(x);
          co_return false;
        }
      }
      if (!registry().start_serving(connection())) co_return false;
    }
    x.request.body = std::move(x.parser.get().body());
    if (x.declared_too_large || ec == http::error::body_limit) {
      x.request.body_state = BodyState::TooLarge;
    } else if (ec) {
      x.request.body_state = BodyState::Failed;
      x.request.body_error = ec.message();
    }
    co_return true;
  }

  // Serves the request and writes its reply. False when the connection
  // ends with it.
  net::awaitable<bool> answer(Exchange& x) {
    stream_.expires_never();  // the handler may take as long as it needs
    std::optional<ApiReply> reply;
    if (serves_quickly(x.request)) {
      try {
        reply = serve(ctx_, x.request);  // copies under in-memory locks only
      } catch (const std::exception&) {
        reply.reset();
      }
    } else {
      reply = co_await serve_off_thread(weak_, ctx_, std::move(x.request));
    }
    // A stream's producer keeps the parsed request until it ends, so the
    // share goes with it; otherwise the body's memory is free again now.
    if (reply && reply->stream && x.body_hold) reply->stream->keep_until_sender_closes(std::move(x.body_hold));
    x.body_hold.reset();
    if (!reply) co_return false;  // the handler could not go on: close without a reply
    co_return co_await write_answer(x, *reply);
  }

  // Writes the reply to the exchange's request. False when the connection
  // ends with it: the client or the reply asks for that, the request's body
  // was not read (whatever is left of it would be taken for the next
  // request), or an HTTP/1.0 stream ends.
  net::awaitable<bool> write_answer(Exchange& x, const ApiReply& reply) {
    const bool keep =
        x.parser.get().keep_alive() && !reply.close && x.parser.is_done() && !(reply.stream && x.version < 11);
    bool ok;
    if (reply.stream) {
      ok = co_await write_stream(weak_, stream_, buffer_, reply, x.version, keep, limits());
    } else {
      ok = co_await write_reply(stream_, reply, x.version, keep, x.is_head, limits());
    }
    co_return ok&& keep;
  }

  ImplRef weak_;
  ApiContext ctx_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<ConnectionSlot> slot_;
  std::shared_ptr<BodyBudget> budget_;
};

net::awaitable<void> session(ImplRef weak, ApiContext ctx, tcp::socket socket, std::shared_ptr<ConnectionSlot> slot,
                             std::shared_ptr<BodyBudget> budget) {
  Session s(std::move(weak), std::move(ctx), std::move(socket), std::move(slot), std::move(budget));
  co_await s.run();
}

// Takes one connection that is waiting on the listener, close-on-exec from
// the moment it exists (Asio's own accept would leave it inheritable by
// every process started meanwhile). Answers the connection, or none with
// `err` set: EAGAIN when no connection waits.
std::optional<tcp::socket> accept_one(ApiServer::Impl& self, int& err) {
  for (;;) {
    infra::UniqueFd fd(::accept4(self.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) {
      err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      return std::nullopt;
    }
    tcp::socket socket(net::make_strand(self.ioc));
    beast::error_code ec;
    socket.assign(tcp::v4(), fd.get(), ec);
    if (ec) continue;  // `fd` closes with its owner
    (void)fd.release();
    return socket;
  }
}

// Gives the connection its place and starts its session, or closes it when
// every place is taken by a connection that may not give way.
void start_session(const ImplRef& weak, ApiServer::Impl& self, tcp::socket socket) {
  auto ex = socket.get_executor();
  auto ref = std::make_shared<StreamRef>(ex);
  auto connection = self.connections.admit(closer_for(ref), self.ctx.limits);
  if (!connection) {
    beast::error_code ignored;
    socket.close(ignored);
    return;
  }
  auto slot = std::make_shared<ConnectionSlot>(self.connections, std::move(connection), std::move(ref));
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  net::co_spawn(ex, session(weak, self.ctx, std::move(socket), std::move(slot), self.body_budget), net::detached);
}

// `self` owns the I/O context that owns this loop, so it outlives the loop;
// the loop holds no strong reference (that would be a cycle through the
// context, also when the context stops before the loop first runs).
net::awaitable<void> accept_loop(ImplRef weak, ApiServer::Impl* self) {
  for (;;) {
    beast::error_code ec;
    co_await self->acceptor.async_wait(tcp::acceptor::wait_read, net::redirect_error(net::use_awaitable, ec));
    if (ec == net::error::operation_aborted) co_return;
    int err = 0;
    if (!ec) {
      while (auto socket = accept_one(*self, err)) start_session(weak, *self, std::move(*socket));
    }
    if (ec || (err != EAGAIN && err != EWOULDBLOCK)) {
      // Out of descriptors and the like: try again shortly.
      net::steady_timer pause(self->ioc, std::chrono::milliseconds(50));
      co_await pause.async_wait(net::redirect_error(net::use_awaitable, ec));
    }
  }
}

}  // namespace

ApiServer::ApiServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

tl::expected<std::unique_ptr<ApiServer>, StartError> ApiServer::start(std::shared_ptr<AppState> state,
                                                                      std::uint16_t port, ServerOptions options) {
  auto impl = std::make_shared<Impl>();
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
  // Opened here rather than by Asio, so that the listener is close-on-exec
  // from the start: a process started while it is open (the window's web
  // processes, llama-server, a restarted instance) must not hold our port.
  infra::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return tl::unexpected(StartError{StartError::Kind::Bind, std::strerror(errno)});
  impl->acceptor.assign(endpoint.protocol(), listener.get(), ec);
  if (!ec) (void)listener.release();
  if (!ec) impl->acceptor.native_non_blocking(true, ec);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return tl::unexpected(StartError{StartError::Kind::Bind, ec.message()});

  impl->ctx.state = std::move(state);
  impl->ctx.run_blocking = std::move(options.run_blocking);
  impl->ctx.limits = options.limits;
  impl->ctx.events = std::move(options.events);
  impl->ctx.port = impl->acceptor.local_endpoint().port();
  impl->body_budget = BodyBudget::create(options.limits.body_memory);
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
