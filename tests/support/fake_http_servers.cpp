/*
 * Runs a cpp-httplib server on its own thread that sends every request of every method to
 * Impl::handle, which logs it, looks up a route by exact method and path, and turns the FakeReply
 * it gets into a response. Routes and log share one mutex; route handlers run outside it. apply
 * maps each body mode onto a fixed body or a content provider that httplib calls later, piece by
 * piece. The stopping flag, set first by the destructor, cuts short pauses and providers so the
 * server can stop.
 */
#include "support/fake_http_servers.hpp"

#include "support/gguf_builder.hpp"
#include "support/ports.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zolvar::testing {

namespace {

// The generated-body pattern repeats every 251 bytes (a prime, so a piece
// boundary never lines up with the period by accident).
constexpr std::uint64_t kPatternPeriod = 251;

// ASCII case-insensitive comparison for header names; the cast to unsigned char keeps tolower
// defined for bytes above 127.
bool iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  // The first header whose name matches wins.
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return std::nullopt;
}

char FakeReply::pattern_byte(std::uint64_t offset) {
  // Depends only on the offset modulo 251. For example, offset 27 gives 'A' + 1 + 1 = 'C', and
  // offset 251 gives 'A' again, like offset 0.
  return static_cast<char>('A' + offset % kPatternPeriod % 26 + (offset % kPatternPeriod) / 26);
}

FakeReply FakeReply::json(int status, const Json& value) {
  FakeReply r;
  r.status = status;
  r.body = value.dump();
  return r;
}

FakeReply FakeReply::text(int status, std::string body, std::string content_type) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

FakeReply FakeReply::file(std::string bytes) { return text(200, std::move(bytes), "application/octet-stream"); }

FakeReply FakeReply::chunked(std::string bytes, std::size_t piece_size) {
  FakeReply r = file(std::move(bytes));
  r.mode = Body::Chunked;
  // A piece size of zero would never advance the write loop, hence the floor of one.
  r.piece_size = std::max<std::size_t>(1, piece_size);
  return r;
}

FakeReply FakeReply::dropped(std::string sent, std::uint64_t declared_length) {
  FakeReply r = file(std::move(sent));
  r.mode = Body::DropAfter;
  r.drop_after = r.body.size();
  r.declared_length = declared_length;
  return r;
}

FakeReply FakeReply::trickle(std::string bytes, std::size_t piece_size, std::chrono::milliseconds interval) {
  FakeReply r = chunked(std::move(bytes), piece_size);
  r.delay_between_pieces = interval;
  return r;
}

FakeReply FakeReply::generated_gguf(std::uint64_t size, std::size_t piece_size) {
  FakeReply r = generated(size, piece_size);
  // The prefix takes the place of the first pattern bytes; the body length stays `size`.
  r.generated_prefix = gguf_header_for(size);
  return r;
}

FakeReply FakeReply::generated(std::uint64_t size, std::size_t piece_size) {
  FakeReply r;
  r.content_type = "application/octet-stream";
  r.mode = Body::Generated;
  r.generated_size = size;
  r.piece_size = std::max<std::size_t>(1, piece_size);
  return r;
}

FakeReply FakeReply::redirect(std::string location, int status) {
  FakeReply r = text(status, "");
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

struct FakeHttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;  // guards routes and log
  std::map<std::pair<std::string, std::string>, FakeRoute> routes;
  std::vector<RecordedRequest> log;

  // Sleeps in short steps so that a stopping server is not held up.
  void pause(std::chrono::milliseconds total) const {
    // With a zero total the deadline has already passed and nothing sleeps; otherwise each step is
    // at most 5 ms, so setting stopping ends the wait within one step.
    auto until = std::chrono::steady_clock::now() + total;
    while (!stopping && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(std::chrono::milliseconds(5), total));
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec{req.method, req.path, {}, req.body};
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    // A default FakeRoute is empty, which selects the 404 below.
    FakeRoute route;
    {
      // The request is logged before any reply, and the route is copied so it runs after the lock
      // is dropped; a handler can then call route() or requests() without deadlocking.
      std::lock_guard lock(mutex);
      log.push_back(rec);
      auto it = routes.find({req.method, req.path});
      if (it != routes.end()) route = it->second;
    }
    FakeReply reply = route ? route(rec) : FakeReply::json(404, Json::object());
    pause(reply.delay_before_head);
    apply(std::move(reply), res);
  }

  void apply(FakeReply reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    // The providers run after apply returns, so they share ownership of the reply.
    auto shared = std::make_shared<FakeReply>(std::move(reply));
    switch (shared->mode) {
      case FakeReply::Body::Fixed:
        res.set_content(shared->body, shared->content_type.c_str());
        break;
      case FakeReply::Body::Chunked:
        res.set_chunked_content_provider(shared->content_type, [this, shared](size_t, httplib::DataSink& sink) {
          const std::string& b = shared->body;
          // No pause before the first piece; a failed write or a stopping server ends the loop.
          for (size_t at = 0; at < b.size() && !stopping; at += shared->piece_size) {
            if (at > 0) pause(shared->delay_between_pieces);
            if (!sink.write(b.data() + at, std::min(shared->piece_size, b.size() - at))) return false;
          }
          sink.done();
          return true;
        });
        break;
      case FakeReply::Body::DropAfter:
        res.set_content_provider(shared->declared_length, shared->content_type,
                                 [this, shared](size_t offset, size_t, httplib::DataSink& sink) {
                                   // With 10 bytes sent and 100 declared, the call at offset 10
                                   // returns false, so the client gets 10 of the 100 bytes.
                                   if (offset >= shared->drop_after || stopping) return false;  // closes the connection
                                   if (offset > 0) pause(shared->delay_between_pieces);
                                   size_t n = std::min(shared->piece_size, shared->drop_after - offset);
                                   return sink.write(shared->body.data() + offset, n);
                                 });
        break;
      case FakeReply::Body::Generated: {
        // One buffer a period longer than a piece: any offset's piece is a slice.
        auto buffer = std::make_shared<std::string>(shared->piece_size + kPatternPeriod, '\0');
        // Filling from index 0 is enough because the pattern repeats every 251 bytes:
        // buffer[offset % 251 + j] equals pattern_byte(offset + j), and a piece of at most
        // piece_size bytes from any start below 251 stays inside the buffer.
        for (size_t i = 0; i < buffer->size(); ++i) (*buffer)[i] = FakeReply::pattern_byte(i);
        res.set_content_provider(shared->generated_size, shared->content_type,
                                 [this, shared, buffer](size_t offset, size_t length, httplib::DataSink& sink) {
                                   if (stopping) return false;
                                   if (offset > 0) pause(shared->delay_between_pieces);
                                   // httplib asks for `length` bytes; at most one piece is sent
                                   // per call.
                                   size_t n = std::min(length, shared->piece_size);
                                   const std::string& prefix = shared->generated_prefix;
                                   if (offset < prefix.size()) {
                                     // The piece keeps its size: prefix bytes, then the pattern.
                                     std::string piece(buffer->data() + offset % kPatternPeriod, n);
                                     // Only the prefix bytes left from `offset` are overlaid; for
                                     // a 100-byte prefix and a 256-byte piece at offset 0, bytes 0
                                     // to 99 come from the prefix and 100 to 255 from the pattern.
                                     const size_t head = std::min(n, prefix.size() - offset);
                                     piece.replace(0, head, prefix, offset, head);
                                     return sink.write(piece.data(), piece.size());
                                   }
                                   return sink.write(buffer->data() + offset % kPatternPeriod, n);
                                 });
        break;
      }
    }
  }
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
  auto& svr = impl_->server;
  // Sixteen worker threads let slow or trickling replies run while other requests are served.
  svr.new_task_queue = [] { return new httplib::ThreadPool(16); };
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_timeout(1);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  // Every path of every listed method reaches handle, which does its own exact-path lookup.
  svr.Get(".*", handler);
  svr.Post(".*", handler);
  svr.Put(".*", handler);
  svr.Delete(".*", handler);
  svr.Patch(".*", handler);
  svr.Options(".*", handler);
  // Binding to any port lets the system pick a free one; a non-positive result means binding
  // failed.
  impl_->port = svr.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake HTTP server: cannot bind 127.0.0.1");
  // The constructor waits below until the server runs, so requests can be sent as soon as it
  // returns.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  // Set before stop so that pauses and body providers give up at once instead of holding up the
  // join.
  impl_->stopping = true;
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeHttpServer::route(const std::string& method, const std::string& path, FakeRoute handler) {
  std::lock_guard lock(impl_->mutex);
  // Assigning replaces any earlier route for the same method and path, even while the server runs.
  impl_->routes[{method, path}] = std::move(handler);
}

void FakeHttpServer::on_get(const std::string& path, FakeReply reply) {
  // The same reply is copied out for every request.
  route("GET", path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::on_post(const std::string& path, FakeReply reply) {
  route("POST", path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::size_t FakeHttpServer::count(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  // Matches the path exactly; methods are not told apart.
  return std::count_if(impl_->log.begin(), impl_->log.end(), [&](const RecordedRequest& r) { return r.path == path; });
}

void serve_health(FakeHttpServer& server, int status) {
  server.on_get("/health", FakeReply::json(status, Json{{"status", "ok"}}));
}

void serve_registry(FakeHttpServer& server, FakeReply reply) { server.on_get("/v1/models/registry", std::move(reply)); }

void serve_registry(FakeHttpServer& server, const Json& models) {
  serve_registry(server, FakeReply::json(200, models));
}

Json registry_entry(const std::string& id, const std::string& name, const std::string& version,
                    std::optional<std::string> download_url) {
  Json e = {{"id", id}, {"name", name}, {"version", version}};
  // The downloadUrl key appears only when a URL is given.
  if (download_url) e["downloadUrl"] = *download_url;
  return e;
}

// A port that was free a moment ago has nothing listening on it.
int refused_port() { return free_port(); }

}  // namespace zolvar::testing
