/*
 * Parses the page's call text with the outside-value depth limit. It then requires an object whose
 * "cmd" is a string and moves "args" out, with null or absent arguments becoming an empty object.
 */
#include "shell/bridge_call.hpp"

#include "infra/json_limits.hpp"

namespace zolvar::shell {

tl::expected<BridgeCall, std::string> parse_bridge_call(std::string_view text) {
  auto parsed = infra::parse_outside_json(text);
  if (!parsed) {
    // Only the too-deep refusal passes the parser's message on to the page. Every other parse
    // failure is reported as plain "malformed call".
    if (parsed.error().kind == infra::JsonTextError::Kind::TooDeep) {
      return tl::unexpected("malformed call: " + parsed.error().message);
    }
    return tl::unexpected(std::string("malformed call"));
  }
  Json& request = *parsed;
  if (!request.is_object()) return tl::unexpected(std::string("malformed call"));
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return tl::unexpected(std::string("malformed call"));
  BridgeCall call{cmd->get<std::string>(), Json::object()};
  if (auto args = request.find("args"); args != request.end() && !args->is_null()) {
    call.args = std::move(*args);
  }
  return call;
}

}  // namespace zolvar::shell
