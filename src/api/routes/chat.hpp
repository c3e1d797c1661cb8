// POST /v1/chat (streamed) and POST /v1/chat/tools (one piece).
//
// The chat route answers at once with an event stream and leaves the work to
// a producer run on the shared executor: it sends "status" events, asks
// the inference server for a streamed reply (system message of the matching
// skill pack or the default prompt, then the project context, then the
// client's messages), relays every text piece as a "token" event and ends
// with a "done" event carrying the usage record, or with one "error" event.
// Events pass through a channel of 100: the producer waits while it is full,
// so the inference server is read no faster than the client reads. A client
// that goes away (or is dropped for not reading) ends the producer, which
// then closes its request to the inference server so that it stops
// generating. A poisoned configuration or status lock ends the stream with
// neither error nor done event. Nothing is stored and no window event is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/records.hpp"
#include "api/router.hpp"

namespace zolvar::api::routes::chat {

inline constexpr std::string_view kProcessingText = "Processing request...";
inline constexpr std::string_view kEnhancingText = "Enhancing prompt...";
inline constexpr std::string_view kNotRunningText = "Runtime is not running. Start it from Zolvar Manager.";

RouteGroup routes();

// The project-context system message's content, or none when the context
// yields no part.
std::optional<std::string> context_message(const ChatContext& context);

}  // namespace zolvar::api::routes::chat
