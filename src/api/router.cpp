/*
 * Builds the route table once and turns each request that has been read into a reply, or into no
 * reply. serve runs answer in a fixed order: the head-only refusals (a duplicate Host, then the
 * origin guard), then any OPTIONS as a pre-flight, then dispatch by path and method with the
 * cross-origin headers added. The connection is closed afterwards when the body was not read
 * whole. The socket layer asks refuse_unroutable, serves_quickly and reads_json_body about a head
 * before its body arrives, and calls busy_reply when it has no room. All of these share routes_at
 * and route_for with dispatch, so they agree on which route a request reaches.
 */
#include "api/router.hpp"

#include <cctype>

#include "api/origin_guard.hpp"
#include "api/routes/chat.hpp"
#include "api/routes/models.hpp"
#include "api/routes/runtime.hpp"
#include "api/routes/skills.hpp"
#include "api/routes/status.hpp"
#include "infra/text.hpp"

namespace zolvar::api {
namespace {

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_token_char(c)) return false;
  return true;
}

// `; name=value` parameters, the value a token or a quoted string.
bool valid_parameters(std::string_view rest) {
  // Example: "; charset=utf-8" trims to "charset=utf-8"; the name is a token and the value
  // consumes all of "utf-8", leaving nothing. A quoted value skips the character after each
  // backslash and fails without a closing quote. An empty unquoted value, as in ";charset=", fails
  // too.
  while (!rest.empty()) {
    rest = infra::trim_ascii_space(rest);
    if (rest.empty()) return true;
    if (rest.front() != ';') return false;
    rest = infra::trim_ascii_space(rest.substr(1));
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos || !is_token(rest.substr(0, eq))) return false;
    rest = rest.substr(eq + 1);
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i)
        if (rest[i] == '\\') ++i;
      if (i >= rest.size()) return false;
      rest = rest.substr(i + 1);
    } else {
      std::size_t i = 0;
      while (i < rest.size() && is_token_char(rest[i])) ++i;
      if (i == 0) return false;
      rest = rest.substr(i);
    }
  }
  return true;
}

const RouteGroup& table() {
  // Built on first use. routes_at hands out pointers into this vector, and they stay valid for the
  // program's life.
  static const RouteGroup t = routes::router();
  return t;
}

// Example: a path with a GET and a POST route gives "GET,HEAD,POST", in table order.
std::string allow_header(const std::vector<const Route*>& routes) {
  std::string allow;
  for (const Route* r : routes) {
    if (!allow.empty()) allow += ',';
    allow += r->method();
    if (r->method() == "GET") allow += ",HEAD";
  }
  return allow;
}

std::vector<const Route*> routes_at(const ApiRequest& request) {
  std::string_view path = request.target;
  if (const std::size_t q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  std::vector<const Route*> at_path;
  // The remainder must equal a route's path exactly, so a target lacking the "/v1" prefix matches
  // nothing.
  if (path.substr(0, kPrefix.size()) == kPrefix) {
    const std::string_view rest = path.substr(kPrefix.size());
    for (const Route& r : table())
      if (r.path() == rest) at_path.push_back(&r);
  }
  return at_path;
}

const Route* route_for(const std::vector<const Route*>& at_path, const ApiRequest& request) {
  const bool head = request.method == "HEAD";
  const Route* route = nullptr;
  // The last matching route in table order wins; a HEAD request takes the GET route.
  for (const Route* r : at_path)
    if (r->method() == request.method || (head && r->method() == "GET")) route = r;
  return route;
}

std::optional<ApiReply> dispatch(const ApiContext& ctx, const ApiRequest& request) {
  const auto at_path = routes_at(request);
  if (at_path.empty()) return ApiReply::empty(404);

  const bool head = request.method == "HEAD";
  const Route* route = route_for(at_path, request);
  if (!route) {
    ApiReply r = ApiReply::empty(405);
    r.set_header("allow", allow_header(at_path));
    return r;
  }

  auto reply = route->serve(ctx, request);
  if (reply && head) {
    // Content-Length is set from the body the GET handler produced before that body is dropped, so
    // a HEAD reply reports the GET length.
    reply->set_header("content-length", std::to_string(reply->body.size()));
    reply->body.clear();
  }
  return reply;
}

std::size_t host_headers(const ApiRequest& request) {
  std::size_t n = 0;
  for (const auto& [name, value] : request.headers)
    if (name.size() == 4 && infra::ascii_lower(name) == "host") ++n;
  return n;
}

}  // namespace

std::optional<ApiReply> refuse_unroutable(const ApiContext& ctx, const ApiRequest& request) {
  if (host_headers(request) > 1) {
    ApiReply r = ApiReply::empty(400);
    r.close = true;
    return r;
  }
  return refuse_foreign(request, ctx.port);
}

namespace {

std::optional<ApiReply> answer(const ApiContext& ctx, const ApiRequest& request) {
  // Refusals come before the OPTIONS check, so a pre-flight from a foreign origin gets 403.
  // Refused replies carry no cross-origin headers.
  if (auto refused = refuse_unroutable(ctx, request)) return refused;
  if (request.method == "OPTIONS") return preflight_reply(request);
  auto reply = dispatch(ctx, request);
  if (reply) add_cors_headers(*reply, request);
  return reply;
}

}  // namespace

bool is_json_media_type(std::string_view content_type) {
  std::string_view essence = content_type;
  std::string_view params;
  if (const std::size_t semi = content_type.find(';'); semi != std::string_view::npos) {
    essence = content_type.substr(0, semi);
    params = content_type.substr(semi);
  }
  essence = infra::trim_ascii_space(essence);
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string type = infra::ascii_lower(essence.substr(0, slash));
  const std::string subtype = infra::ascii_lower(essence.substr(slash + 1));
  if (!is_token(type) || !is_token(subtype) || !valid_parameters(params)) return false;
  if (type != "application") return false;
  // Example: "Application/JSON; charset=utf-8" and "application/vnd.api+json" pass.
  // "application/+json" fails because its subtype is only five characters, and "text/json" fails
  // on its type.
  return subtype == "json" || (subtype.size() > 5 && subtype.compare(subtype.size() - 5, 5, "+json") == 0);
}

bool serves_quickly(const ApiRequest& request) {
  if (request.method == "OPTIONS") return true;
  const auto at_path = routes_at(request);
  const Route* route = route_for(at_path, request);
  // With no route, the reply is a 404 or 405 made without a handler, so it counts as quick too.
  return !route || route->quick();
}

bool reads_json_body(const ApiRequest& request) {
  // OPTIONS is answered by the pre-flight before any route, so its body is never read.
  if (request.method == "OPTIONS") return false;
  const Route* route = route_for(routes_at(request), request);
  return route && route->reads_body();
}

std::optional<ApiReply> refuse_json_request(const ApiRequest& request) {
  const auto type = request.header("content-type");
  // The type is checked first, so an oversized body with the wrong type gets 415, not 413.
  if (!type || !is_json_media_type(*type)) return ApiReply::text(415, std::string(kUnsupportedMediaText));
  if (request.body_state == BodyState::TooLarge) return ApiReply::text(413, std::string(kBodyTooLargeText));
  if (request.body_state == BodyState::Failed)
    return ApiReply::text(400, "Failed to buffer the request body: " + request.body_error);
  return std::nullopt;
}

std::string describe_read_error(const infra::json::ReadError& error) {
  if (error.path.empty()) return error.describe();
  return error.path + ": " + error.describe();
}

Route plain_route(std::string path, std::string method,
                  std::function<std::optional<ApiReply>(const ApiContext&)> handler, bool quick) {
  return Route(std::move(path), std::move(method), false, quick,
               [handler = std::move(handler)](const ApiContext& ctx, const ApiRequest&) { return handler(ctx); });
}

std::optional<ApiReply> serve(const ApiContext& ctx, const ApiRequest& request) {
  auto reply = answer(ctx, request);
  // Whatever was left unread of the body would be taken for the next request.
  if (reply) reply->close |= request.body_state != BodyState::Complete;
  return reply;
}

ApiReply busy_reply(const ApiContext& ctx, const ApiRequest& request, std::string_view text) {
  ApiReply reply;
  // The same head refusals as serve come first, so a 503 goes only to a sender that would
  // otherwise have been served.
  if (auto refused = refuse_unroutable(ctx, request)) {
    reply = std::move(*refused);
  } else {
    reply = ApiReply::text(503, std::string(text));
    add_cors_headers(reply, request);
  }
  reply.close |= request.body_state != BodyState::Complete;
  return reply;
}

}  // namespace zolvar::api

namespace zolvar::api::routes {

RouteGroup router() {
  RouteGroup all;
  // Each group is copied out of the initializer list and its routes are moved into the table. The
  // order matters because route_for keeps the last match.
  for (RouteGroup group : {status::routes(), chat::routes(), models::routes(), runtime::routes(), skills::routes()})
    for (Route& r : group) all.push_back(std::move(r));
  return all;
}

}  // namespace zolvar::api::routes
