// Who may talk to the local API.
//
// The API has no login, so it must tell the programs it serves (command-line
// tools, editor extensions: they send no Origin, or an origin of their own
// non-web scheme) from web pages the user happens to have open, which could
// otherwise drive the runtime and read every chat:
//   - Host must name the loopback address and the port the server listens on
//     (127.0.0.1:<port>, localhost:<port>, [::1]:<port>); anything else is a
//     page that reached us through a name that it controls (DNS rebinding).
//   - Origin, when sent, must be a loopback http or https origin (any port) or of a
//     scheme other than http and https. "null" and every other web origin
//     are refused, on every route and for pre-flights too.
// Refusals are 403 before any routing. Allowed replies carry the cross-origin
// headers: "*" without Origin, the origin itself (with Vary) otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/http_message.hpp"

namespace zolvar::api {

// Whether `host` (a Host header value) names loopback at `port`.
bool is_loopback_host(std::string_view host, std::uint16_t port);
// Whether a request with this Origin value may be served.
bool is_allowed_origin(std::string_view origin);

// The 403 reply for a request that may not be served, or none.
std::optional<ApiReply> refuse_foreign(const ApiRequest& request, std::uint16_t port);

// Adds the cross-origin headers that every served reply carries.
void add_cors_headers(ApiReply& reply, const ApiRequest& request);

// The answer to a pre-flight (any OPTIONS request) from an allowed sender.
ApiReply preflight_reply(const ApiRequest& request);

}  // namespace zolvar::api
