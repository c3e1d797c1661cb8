#include "shell/bridge_call.hpp"

namespace zolvar::shell {

tl::expected<BridgeCall, std::string> parse_bridge_call(std::string_view text) {
  Json request = Json::parse(text, nullptr, false);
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
