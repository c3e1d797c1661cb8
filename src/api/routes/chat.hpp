// POST /v1/chat (streamed) and POST /v1/chat/tools (one piece).
//
// handle_chat answers at once with an event stream and leaves the work to
// process_chat, run on the shared executor: it sends "status" events, asks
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

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/event_channel.hpp"
#include "api/records.hpp"
#include "api/router.hpp"
#include "infra/json.hpp"

namespace zolvar {
class AppState;
}

namespace zolvar::api::routes::chat {

inline constexpr std::string_view kProcessingText = "Processing request...";
inline constexpr std::string_view kEnhancingText = "Enhancing prompt...";
inline constexpr std::string_view kNotRunningText = "Runtime is not running. Start it from Zolvar Manager.";

RouteGroup routes();

// The wire form of one event: "data: <json>\n\n", members in the order
// type, content, message, usage, absent ones left out.
std::string sse_event(std::string_view type, const std::optional<std::string>& content,
                      const std::optional<std::string>& message);
std::string sse_done_event(std::uint32_t completion_tokens);

// Puts one event into the channel, waiting for room. False when the client
// is gone (the event is dropped).
bool send_event(const EventSender& sender, std::string_view type, const std::optional<std::string>& content,
                const std::optional<std::string>& message);

// The project-context system message's content, or none when the context
// yields no part.
std::optional<std::string> context_message(const ChatContext& context);

// Everything the inference server is sent as `messages`: the skill-pack or
// default system message, the context message, the client's messages.
std::vector<Json> outgoing_messages(AppState& state, const ChatRequest& request);

std::optional<ApiReply> handle_chat(const ApiContext& ctx, ChatRequest request);
// Runs to its end on the calling thread (blocking).
void process_chat(std::shared_ptr<AppState> state, ChatRequest request, EventSender sender);

std::optional<ApiReply> handle_chat_with_tools(const ApiContext& ctx, ChatWithToolsRequest request);

}  // namespace zolvar::api::routes::chat
