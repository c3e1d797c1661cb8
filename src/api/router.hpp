// The route table and the replies the server layer gives on its own.
//
// serve() is the whole request-to-reply core: the socket layer hands it a
// request that it has read (head, and the body up to the limit) and writes
// back what it answers. In order:
//   0. a request with more than one Host header: 400, empty, and the
//      connection closes (no cross-origin headers: there is no one host to
//      judge it by);
//   1. refuse_foreign (origin_guard.hpp): 403;
//   (0 and 1 are refuse_unroutable, which the socket layer applies to the
//   head before the body is read);
//   2. OPTIONS on any path: the pre-flight reply;
//   3. a path not in the table (exact match, query ignored): 404, empty;
//   4. a method the path does not take: 405, empty, with Allow ("GET,HEAD"
//      on a GET route, "POST" on a POST route); HEAD is the GET route
//      without its body;
//   5. on a JSON route: a content type other than application/json or
//      application/<x>+json (parameters allowed): 415; a body over the limit:
//      413; a body that could not be read: 400;
//   6. the handler; reading its record (read_json_body) gives 400 for text
//      that is not JSON and 422 for JSON that does not fit.
// Every reply but a 403 carries the cross-origin headers, and every reply to
// a request whose body was not read whole closes the connection. A handler that
// answers nothing (a lock it needs is unusable) makes serve() answer
// nothing: the connection is then closed without a reply. serve() blocks for
// as long as the handler does; the socket layer runs it on the executor.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "api/api_context.hpp"
#include "api/http_message.hpp"
#include "infra/json_stream_reader.hpp"

namespace zolvar::api {

// The reader of a route's body record.
template <class T>
using BodyReader = infra::json::stream::Reader<T>;

inline constexpr std::string_view kPrefix = "/v1";

inline constexpr std::string_view kUnsupportedMediaText = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kBodyTooLargeText = "Failed to buffer the request body: length limit exceeded";
// The 503 text when the executor takes no more work.
inline constexpr std::string_view kNoWorkerText = "No worker is free to serve the request";
// The 503 text when the memory for request bodies is taken.
inline constexpr std::string_view kNoBodyRoomText = "Too many request bodies are being read at once";

// "<path>: <message> at line L column C", the path and its ": " left out at
// the top level.
std::string describe_read_error(const infra::json::ReadError& error);

// The route's record, or the 400/422 reply that refuses the body. Only the
// body is looked at: the checks of the request that carries it are the
// route's (json_route).
template <class T>
tl::expected<T, ApiReply> read_json_body(const ApiRequest& request, const BodyReader<T>& reader) {
  auto record = infra::json::stream::read_text(request.body, reader);
  if (record) return std::move(*record);
  const auto& e = record.error();
  if (e.syntax)
    return tl::unexpected(ApiReply::text(400, "Failed to parse the request body as JSON: " + describe_read_error(e)));
  return tl::unexpected(
      ApiReply::text(422, "Failed to deserialize the JSON body into the target type: " + describe_read_error(e)));
}

// The refusal of a JSON route's request before its body is read: a content
// type that is not JSON (415), a body over the limit (413), a body that
// could not be read (400); none when the body may be read.
std::optional<ApiReply> refuse_json_request(const ApiRequest& request);

// One entry of the route table. A route either takes no body (whatever a
// client sends with it is never looked at) or takes a JSON body that it
// reads through its typed reader after the checks of refuse_json_request:
// the two kinds are made only by plain_route and json_route, so no handler
// can read a body without those checks.
class Route {
 public:
  using Serve = std::function<std::optional<ApiReply>(const ApiContext&, const ApiRequest&)>;

  const std::string& path() const { return path_; }      // without the /v1 prefix, e.g. "/status"
  const std::string& method() const { return method_; }  // "GET" or "POST"
  bool reads_body() const { return reads_body_; }
  // The handler only copies a few values under in-memory locks (no store,
  // no network, no waiting): it may run on an I/O thread.
  bool quick() const { return quick_; }
  std::optional<ApiReply> serve(const ApiContext& ctx, const ApiRequest& request) const { return serve_(ctx, request); }

 private:
  Route(std::string path, std::string method, bool reads_body, bool quick, Serve serve)
      : path_(std::move(path)),
        method_(std::move(method)),
        reads_body_(reads_body),
        quick_(quick),
        serve_(std::move(serve)) {}

  friend Route plain_route(std::string path, std::string method,
                           std::function<std::optional<ApiReply>(const ApiContext&)> handler, bool quick);
  template <class T, class H>
  friend Route json_route(std::string path, const BodyReader<T>& reader, H handler);

  std::string path_;
  std::string method_;
  bool reads_body_;
  bool quick_;
  Serve serve_;
};

// A route that takes no body.
Route plain_route(std::string path, std::string method,
                  std::function<std::optional<ApiReply>(const ApiContext&)> handler, bool quick = false);

// A POST route whose body is read as T; `handler` is called with the
// context and the record, as std::optional<ApiReply>(const ApiContext&, T).
template <class T, class H>
Route json_route(std::string path, const BodyReader<T>& reader, H handler) {
  return Route(std::move(path), "POST", true, false,
               [reader, handler = std::move(handler)](const ApiContext& ctx,
                                                      const ApiRequest& request) -> std::optional<ApiReply> {
                 if (auto refused = refuse_json_request(request)) return refused;
                 auto record = read_json_body(request, reader);
                 if (!record) return std::move(record).error();
                 return handler(ctx, std::move(*record));
               });
}

using RouteGroup = std::vector<Route>;

// A JSON reply with `value` (Json or OrderedJson) written compactly; text
// that is not well-formed UTF-8 is written with U+FFFD in its place.
template <class J>
ApiReply json_reply(const J& value) {
  return ApiReply::json(value.dump(-1, ' ', false, J::error_handler_t::replace));
}

// application/json, application/<x>+json, with any parameters.
bool is_json_media_type(std::string_view content_type);

std::optional<ApiReply> serve(const ApiContext& ctx, const ApiRequest& request);

// What serve() refuses before any routing, judged by the request's head
// alone: 400 for more than one Host header, 403 from the guard
// (origin_guard.hpp); none when the request may be routed. The socket layer
// asks this as soon as a head is in, before it takes any room for the body
// or asks for it, so that a sender who may not be served costs nothing.
std::optional<ApiReply> refuse_unroutable(const ApiContext& ctx, const ApiRequest& request);

// The reply to a request that the server has no room to serve: the refusal
// that serve() would give before routing (400 for two Host headers, 403),
// else 503 with `text` and the cross-origin headers. The connection closes
// when the request's body was not read whole.
ApiReply busy_reply(const ApiContext& ctx, const ApiRequest& request, std::string_view text);

// Whether serve() answers this request without blocking: the layer's own
// replies and quick routes. Everything else runs on the executor.
bool serves_quickly(const ApiRequest& request);

// Whether serve() reads this request's body as JSON (a JSON route, method
// and path matching); other bodies are never looked at.
bool reads_json_body(const ApiRequest& request);

}  // namespace zolvar::api

namespace zolvar::api::routes {

// The groups of status, chat, models, runtime and skills, in this order.
RouteGroup router();

}  // namespace zolvar::api::routes
