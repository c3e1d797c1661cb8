// The chat-completions address of the local inference server.
#pragma once

#include <string>

#include "infra/result.hpp"

namespace zolvar {
class AppState;
}

namespace zolvar::commands::chat {

// "http://{runtime.host}:{runtime.port}/v1/chat/completions", with host and
// port copied under the configuration's read lock (released at once).
// Failure: Generic "Config lock: poisoned lock: ..." when that lock is poisoned.
Result<std::string> chat_completions_url(AppState& state);

}  // namespace zolvar::commands::chat
