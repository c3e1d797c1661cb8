/*
 * Decides whether a request's Host and Origin headers let it be served, and supplies the
 * cross-origin headers for those that may. Both checks lower-case the header first, split the
 * authority with split_authority, and then compare the name against the three loopback spellings.
 * Host must also carry the listening port, while Origin may carry any port or none. refuse_foreign
 * checks Host before Origin, so a request that fails both is refused for its Host.
 */
#include "api/origin_guard.hpp"

#include <cctype>
#include <string>

#include "infra/text.hpp"

namespace zolvar::api {
namespace {

// At most five digits keeps the later std::stoul far from overflow; an empty port, as in
// "localhost:", fails here.
bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_loopback_name(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

// Splits "name[:port]"; the name may be a bracketed IPv6 literal.
bool split_authority(std::string_view authority, std::string_view& name, std::optional<std::string_view>& port) {
  // For "[::1]:8080" the bracket closes at 4, so name is "[::1]" and port is "8080"; for "[::1]x"
  // the character after the bracket is not a colon, so the split fails. When there is no colon, or
  // the bracketed literal ends the text, port stays empty.
  std::size_t colon;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    name = authority.substr(0, close + 1);
    colon = close + 1;
    if (colon == authority.size()) return true;
    if (authority[colon] != ':') return false;
  } else {
    colon = authority.find(':');
    name = authority.substr(0, colon);
    if (colon == std::string_view::npos) return true;
  }
  port = authority.substr(colon + 1);
  return true;
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

bool is_loopback_host(std::string_view host, std::uint16_t port) {
  const std::string h = infra::ascii_lower(host);
  std::string_view name;
  std::optional<std::string_view> given_port;
  // A Host without a port, such as "localhost", is refused. Example: "LocalHost:08080" lowers to
  // "localhost:08080" and matches port 8080, since the digits are compared as a number.
  if (!split_authority(h, name, given_port) || !given_port || !all_digits(*given_port)) return false;
  return is_loopback_name(name) && std::stoul(std::string(*given_port)) == port;
}

bool is_allowed_origin(std::string_view origin) {
  const std::string o = infra::ascii_lower(origin);
  const std::size_t sep = o.find("://");
  if (sep == std::string::npos) return false;  // "null" and anything malformed
  const std::string_view scheme = std::string_view(o).substr(0, sep);
  if (!valid_scheme(scheme)) return false;
  if (scheme != "http" && scheme != "https") return true;  // an extension's or editor's own scheme
  // A page on a loopback address is a local program's page whether it came
  // over http or https.
  const std::string_view authority = std::string_view(o).substr(sep + 3);
  std::string_view name;
  std::optional<std::string_view> port;
  if (!split_authority(authority, name, port)) return false;
  if (port && !all_digits(*port)) return false;
  return is_loopback_name(name);
}

std::optional<ApiReply> refuse_foreign(const ApiRequest& request, std::uint16_t port) {
  const auto host = request.header("host");
  if (!host || !is_loopback_host(*host, port)) {
    ApiReply r = ApiReply::text(403, "Host not allowed");
    return r;
  }
  if (const auto origin = request.header("origin"); origin && !is_allowed_origin(*origin)) {
    ApiReply r = ApiReply::text(403, "Origin not allowed");
    return r;
  }
  return std::nullopt;
}

void add_cors_headers(ApiReply& reply, const ApiRequest& request) {
  if (const auto origin = request.header("origin")) {
    // The Origin is echoed exactly as the client sent it, not in the lower-cased form that was
    // checked.
    reply.set_header("access-control-allow-origin", std::string(*origin));
  } else {
    reply.set_header("access-control-allow-origin", "*");
  }
  reply.set_header("vary", "origin, access-control-request-method, access-control-request-headers");
}

ApiReply preflight_reply(const ApiRequest& request) {
  ApiReply r = ApiReply::empty(200);
  add_cors_headers(r, request);
  r.set_header("access-control-allow-methods", "*");
  r.set_header("access-control-allow-headers", "*");
  return r;
}

}  // namespace zolvar::api
