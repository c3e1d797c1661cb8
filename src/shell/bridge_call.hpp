// Reading one call from the page's bridge (GTK-free; any thread).
//
// The page posts each call as the text {"cmd": "<name>", "args": {...}};
// "args" may be absent or null (no arguments). parse_bridge_call turns that
// text into the command name and its argument value, or answers why the call
// is refused: the text is not JSON, or not an object with a string "cmd",
// or it is nested deeper than the limit for outside values
// (infra/json_limits.hpp: "malformed call: nested deeper than 128
// levels"). This is the edge where the page's values enter, so everything
// behind it may walk the arguments recursively. The arguments' shape is the
// dispatcher's to check. The refusal texts are what the page's promise
// rejects with. Nothing here throws.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "infra/json.hpp"

namespace zolvar::shell {

struct BridgeCall {
  std::string name;
  Json args;  // {} when absent or null
};

tl::expected<BridgeCall, std::string> parse_bridge_call(std::string_view text);

}  // namespace zolvar::shell
