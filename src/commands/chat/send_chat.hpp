// send_chat_message: one user turn of the in-app chat.
//
// Stores the conversation (when new) and the user's message, puts the chosen
// skill pack's prompt (announced with "chat-skill-pack") or the default
// prompt before the newest 20 stored messages, posts them with streaming on
// to the inference server, relays every streamed piece as "chat-token" (with
// the whole reply so far), emits "chat-stream-done" when the body ends,
// stores the reply ("No response generated." when it is blank) and returns
// the conversation read back, with skillPackUsed set when a pack was chosen.
//
// Blocking: runs on a task thread for as long as the server streams. There
// is no total time limit (a large prompt on a slow machine can take minutes
// before the first token); only silence counts: no byte for
// ChatOptions::idle_timeout (10 minutes) fails the call. Holds the configuration lock only to copy host and port, and
// the connection lock only inside each store operation. Every failure returns at once; rows written before it stay.
// Failures:
//   Generic "Message cannot be empty"; Generic "Config lock: ..."; Database
//   errors of the store; RuntimeError "Runtime is not running. Please start
//   the runtime first." when no response arrives; RuntimeError "Runtime
//   returned status <code> <reason>"; NetworkError "Stream error: <text>"
//   when the body breaks off, the server stays silent for the idle limit or
//   a stream line exceeds ChatOptions::max_line_bytes (then no
//   "chat-stream-done" and no reply row).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "commands/chat/conversation_store.hpp"
#include "commands/chat/stream_scanner.hpp"
#include "infra/event_sink.hpp"
#include "infra/result.hpp"

namespace zolvar {
class AppState;
}

namespace zolvar::commands::chat {

// The bounds of one streamed reply; tests pass small ones.
struct ChatOptions {
  std::optional<std::chrono::milliseconds> idle_timeout = std::chrono::minutes(10);
  std::size_t max_line_bytes = kMaxStreamLineBytes;
};

Result<ConversationWithMessages> send_chat_message(AppState& state, infra::EventSink& events, std::string_view message,
                                                   std::string_view model_id,
                                                   const std::optional<std::string>& conversation_id,
                                                   const ChatOptions& options = {});

}  // namespace zolvar::commands::chat
