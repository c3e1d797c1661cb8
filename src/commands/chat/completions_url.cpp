/*
 * Builds the local server's chat-completions address from the configured runtime host and port,
 * copying them in an inner block so the read guard is dropped before formatting.
 */
#include "commands/chat/completions_url.hpp"

#include <fmt/format.h>

#include "state/app_state.hpp"

namespace zolvar::commands::chat {

Result<std::string> chat_completions_url(AppState& state) {
  std::string host;
  uint16_t port = 0;
  {
    auto config = state.config.read();
    if (!config) return fail(poisoned_error("Config lock"));
    host = (*config)->runtime.host;
    port = (*config)->runtime.port;
  }
  return fmt::format("http://{}:{}/v1/chat/completions", host, port);
}

}  // namespace zolvar::commands::chat
