// HttpClient: the one outbound HTTP client of the program (over libcurl).
//
// Every subsystem that speaks HTTP (account service, model registry and
// downloads, chat streaming, prompt enhancement, the llama-server readiness
// probe) goes through this class. What it guarantees to every caller:
//   - only http and https URLs are fetched, also after a redirect; redirects
//     are followed (at most 10) unless the client's options turn that off;
//   - TLS peer and host verification stay on;
//   - no Accept-Encoding is sent, so a body's byte count is the real one;
//   - the client never installs signal handlers (safe on worker threads).
//
// Threads: one HttpClient may be shared (std::shared_ptr) by any number of
// threads; every request blocks only its calling thread. Connections are
// kept alive and reused between requests of the same client.
//
// Failures are values: HttpError with a kind that tells "no connection",
// "time-out before the response head" and "failure while reading the body"
// apart, plus libcurl's own text. A response with any status (404, 500, ...)
// is a response, not an error. Nothing here throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "infra/json.hpp"

namespace zolvar::infra {

// Prepares libcurl for the whole process. Called once by the start-up before
// other threads exist; every HttpClient also calls it (thread-safe, once), so
// tests and tools need not. Returns false when libcurl could not initialise.
bool http_global_init();

// Whether `url` is an http or https URL: it starts with "http://" or
// "https://", the scheme compared case-insensitively. The only URLs the
// client fetches.
bool is_web_url(std::string_view url);

struct HttpClientOptions {
  // Deadline for the whole request: connect, send, head and the whole body.
  // Absent: no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Deadline for making the connection (TCP and TLS). Absent: libcurl's
  // built-in limit of 300 s.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // A transfer that receives nothing (no head byte, no body byte) for this
  // long fails: Timeout before the head is complete, Body after it, with the
  // text "nothing received for N ms". Silence is checked about once a second,
  // so the failure comes up to a second late. Absent: no limit.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // Largest piece handed to a stream receiver, in bytes (libcurl caps it at
  // 10 MiB). Absent: libcurl's 16 KiB. Larger pieces mean fewer writes for
  // big downloads.
  std::optional<std::size_t> receive_buffer_size;
  // Whether redirects are followed (at most 10, to http and https only,
  // across hosts and from https to http). Off: a 3xx reply is the response
  // itself and its Location is never requested, so a request's body and
  // headers go nowhere but to the URL asked for.
  bool follow_redirects = true;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // Sent as the request body when present (also when empty).
  std::optional<std::string> body;

  static HttpRequest get(std::string url);
  // POST with `body` as compact JSON and Content-Type application/json.
  // Invalid UTF-8 inside strings is replaced by U+FFFD.
  static HttpRequest post_json(std::string url, const Json& body, HttpHeaders headers = {});
};

// The standard reason phrase of a status ("Not Found"), or none.
std::optional<std::string_view> http_reason_phrase(long status);
// The status as "404 Not Found"; an unknown code gives "599 <unknown status code>".
std::string http_status_text(long status);

struct HttpResponseHead {
  long status = 0;
  // A 3xx status (a redirect, followed or not).
  bool redirection() const { return status >= 300 && status <= 399; }
  // Headers of the final response (after redirects), in arrival order, names
  // as sent.
  HttpHeaders headers;
  // The declared body length (Content-Length), when the response has one.
  std::optional<std::uint64_t> content_length;
  // The URL that answered (after redirects).
  std::string effective_url;

  bool success() const { return status >= 200 && status <= 299; }
  // First header of that name, case-insensitive.
  std::optional<std::string> header(std::string_view name) const;
  // http_status_text(status).
  std::string status_text() const { return http_status_text(status); }
};

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};

enum class HttpErrorKind {
  // No connection could be made: name resolution, refused connection, TLS.
  Connect,
  // The deadline passed before the response head arrived.
  Timeout,
  // The head arrived, then reading the body failed (connection dropped,
  // body shorter than declared, deadline passed while reading).
  Body,
  // The caller's callback asked to stop the transfer.
  Cancelled,
  // Anything else: a URL that cannot be used, a refused protocol, a failure
  // while sending, too many redirects.
  Other,
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Other;
  // libcurl's description, e.g. "Failed to connect to 127.0.0.1 port 9 after
  // 0 ms: Couldn't connect to server".
  std::string message;
  // The libcurl result code (for logs and tests).
  int curl_code = 0;
};

template <class T>
using HttpResult = tl::expected<T, HttpError>;

// Lets another thread stop a transfer while it waits on the network: the
// transfer ends at once with HttpErrorKind::Cancelled, whether or not bytes
// are arriving. Cancelling before the transfer starts stops it before it
// connects; cancelling after it ended changes nothing. Thread-safe.
class HttpCancel {
 public:
  void cancel();
  bool cancelled() const;

  // For the client while a transfer runs: `wake` makes the transfer look at
  // cancelled() at once. attach is false, and nothing kept, when the
  // transfer is cancelled already; after detach, cancel() wakes nothing.
  bool attach(std::function<void()> wake);
  void detach();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> wake_;
};

// Receives a streamed response. `on_head` runs once, with the final status
// and headers, as soon as the head is complete and before the first piece
// (also for an empty body); `on_data`
// runs for each received piece in order. Either returning false, or
// `cancel` being cancelled, stops the transfer, which then ends with
// HttpErrorKind::Cancelled. Both run on the
// calling thread; exceptions must not escape them.
struct HttpStreamHandler {
  std::function<bool(const HttpResponseHead&)> on_head;
  std::function<bool(std::string_view)> on_data;
  // Stops the transfer from another thread; null: only the callbacks can.
  std::shared_ptr<HttpCancel> cancel;
};

class HttpClient {
 public:
  // A client with default settings (no deadlines). Never fails.
  HttpClient();
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Fails (Other) only when libcurl cannot be initialised or a handle cannot
  // be made; callers then fall back to a default client.
  static HttpResult<std::shared_ptr<HttpClient>> create(HttpClientOptions options);

  const HttpClientOptions& options() const;

  // Sends the request and reads the whole body into memory.
  HttpResult<HttpResponse> send(const HttpRequest& request) const;
  HttpResult<HttpResponse> get(const std::string& url) const;
  HttpResult<HttpResponse> post_json(const std::string& url, const Json& body, HttpHeaders headers = {}) const;

  // Sends the request and hands the body to `handler` piece by piece; the
  // body is never held whole. Answers the head on success.
  HttpResult<HttpResponseHead> stream(const HttpRequest& request, const HttpStreamHandler& handler) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zolvar::infra
