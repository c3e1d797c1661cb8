// The route table and the replies the server layer gives on its own.
//
// serve() is the whole request-to-reply core: the socket layer hands it a
// request that it has read (head, and the body up to the limit) and writes
// back what it answers. In order:
//   1. refuse_foreign (origin_guard.hpp): 403;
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
#include "api/records.hpp"
#include "infra/json_reader.hpp"

namespace zolvar::api {

using Handler = std::function<std::optional<ApiReply>(const ApiContext&, const ApiRequest&)>;

enum class BodyKind { None, Json };

struct Route {
  std::string path;    // without the /v1 prefix, e.g. "/status"
  std::string method;  // "GET" or "POST"
  BodyKind body = BodyKind::None;
  Handler handler;
  // The handler only copies a few values under in-memory locks (no store,
  // no network, no waiting): it may run on an I/O thread.
  bool quick = false;
};

using RouteGroup = std::vector<Route>;

inline constexpr std::string_view kPrefix = "/v1";

inline constexpr std::string_view kUnsupportedMediaText = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kBodyTooLargeText = "Failed to buffer the request body: length limit exceeded";
// The 503 text when the executor takes no more work.
inline constexpr std::string_view kNoWorkerText = "No worker is free to serve the request";

// A JSON reply with `value` (Json or OrderedJson) written compactly; text
// that is not well-formed UTF-8 is written with U+FFFD in its place.
template <class J>
ApiReply json_reply(const J& value) {
  return ApiReply::json(value.dump(-1, ' ', false, J::error_handler_t::replace));
}

// application/json, application/<x>+json, with any parameters.
bool is_json_media_type(std::string_view content_type);

std::optional<ApiReply> serve(const ApiContext& ctx, const ApiRequest& request);

// Whether serve() answers this request without blocking: the layer's own
// replies and quick routes. Everything else runs on the executor.
bool serves_quickly(const ApiRequest& request);

// The route's record, or the 400/422 reply that refuses the body.
template <class T>
tl::expected<T, ApiReply> read_json_body(const ApiRequest& request, const infra::json::Reader<T>& reader) {
  auto record = infra::json::read_text(request.body, reader);
  if (record) return std::move(*record);
  const auto& e = record.error();
  if (e.syntax)
    return tl::unexpected(ApiReply::text(400, "Failed to parse the request body as JSON: " + describe_read_error(e)));
  return tl::unexpected(
      ApiReply::text(422, "Failed to deserialize the JSON body into the target type: " + describe_read_error(e)));
}

}  // namespace zolvar::api

namespace zolvar::api::routes {

// The groups of status, chat, models, runtime and skills, in this order.
RouteGroup router();

}  // namespace zolvar::api::routes
