// The page's call text, as the bridge reads it before dispatch: any bytes
// must give a call or a refusal, and an accepted call's arguments must
// survive what the dispatcher does with them (copy, compare, write out).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/bridge_call.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = zolvar::shell::parse_bridge_call(text);
  if (!call) return 0;
  const zolvar::Json copy = call->args;
  if (copy != call->args) __builtin_trap();
  (void)copy.dump(-1, ' ', false, zolvar::Json::error_handler_t::replace);
  return 0;
}
