// In-process fake HTTP servers for tests and benchmarks.
//
// FakeHttpServer listens on 127.0.0.1 on a free port (port 0) from the
// moment it is constructed until it is destroyed, answers from a scriptable
// route table and records every request it saw. Routes can be changed while
// the server runs. Replies cover what the clients must cope with: a fixed
// body with Content-Length, a chunked body without length, a redirect, a
// connection dropped after N bytes, a slow trickle, a late head, and bodies
// generated on the fly (so a 1 GiB file never sits in memory).
//
// The helpers below script the peers of the program: the account service's
// /health, the cloud model registry, and a model-file host.
//
// Threads: every member may be called from any thread. Route handlers run on
// the server's worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infra/json.hpp"

namespace zolvar::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

struct FakeReply {
  enum class Body {
    Fixed,      // `body` with Content-Length
    Chunked,    // `body` in chunks of `piece_size`, no Content-Length
    DropAfter,  // declares `declared_length`, sends `drop_after` bytes of body, closes
    Generated,  // `generated_size` pattern bytes with Content-Length, in `piece_size` pieces
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "application/json";
  std::string body;
  Body mode = Body::Fixed;
  std::size_t piece_size = 64 * 1024;
  std::size_t drop_after = 0;
  std::uint64_t declared_length = 0;
  std::uint64_t generated_size = 0;
  // The first bytes of a generated body, in place of the pattern.
  std::string generated_prefix;
  // Wait this long before the head goes out.
  std::chrono::milliseconds delay_before_head{0};
  // Wait this long between body pieces (Chunked, DropAfter and Generated).
  std::chrono::milliseconds delay_between_pieces{0};

  static FakeReply json(int status, const Json& value);
  static FakeReply text(int status, std::string body, std::string content_type = "text/plain");
  // A file download with Content-Length.
  static FakeReply file(std::string bytes);
  // The same bytes chunked, without Content-Length.
  static FakeReply chunked(std::string bytes, std::size_t piece_size);
  // Declares `declared_length` and closes the connection after `sent` bytes.
  static FakeReply dropped(std::string sent, std::uint64_t declared_length);
  // `bytes` sent in pieces of `piece_size` with `interval` between them.
  static FakeReply trickle(std::string bytes, std::size_t piece_size, std::chrono::milliseconds interval);
  // `size` bytes of a fixed pattern (see pattern_byte) with Content-Length.
  static FakeReply generated(std::uint64_t size, std::size_t piece_size = 256 * 1024);
  // A generated body that is a complete GGUF model file of `size` bytes: a
  // header declaring one tensor that fills the rest with the pattern.
  static FakeReply generated_gguf(std::uint64_t size, std::size_t piece_size = 256 * 1024);
  static FakeReply redirect(std::string location, int status = 302);

  // The byte at `offset` of a generated body.
  static char pattern_byte(std::uint64_t offset);
};

using FakeRoute = std::function<FakeReply(const RecordedRequest&)>;

class FakeHttpServer {
 public:
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  std::string url(const std::string& path) const { return origin() + path; }

  // Answers `method` requests for exactly `path` (query strings excluded).
  // A later route for the same method and path replaces the earlier one.
  void route(const std::string& method, const std::string& path, FakeRoute handler);
  void on_get(const std::string& path, FakeReply reply);
  void on_post(const std::string& path, FakeReply reply);
  // Unrouted requests get 404 with an empty JSON object.

  std::vector<RecordedRequest> requests() const;
  std::size_t count(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The account service: /health answers `status` (200 by default).
void serve_health(FakeHttpServer& server, int status = 200);
// The cloud model registry at /v1/models/registry answering `reply`.
void serve_registry(FakeHttpServer& server, FakeReply reply);
void serve_registry(FakeHttpServer& server, const Json& models);
// One registry element as the cloud writes it.
Json registry_entry(const std::string& id, const std::string& name, const std::string& version,
                    std::optional<std::string> download_url = std::nullopt);

// A closed port on 127.0.0.1: a connection to it is refused.
int refused_port();

}  // namespace zolvar::testing
