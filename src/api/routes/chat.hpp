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
#include <vector>

#include "api/router.hpp"
#include "infra/json_stream_reader.hpp"

namespace zolvar::api::routes::chat {

// ---- Request records ----
//
// Read by the strict record reader: from an object (keys exact, unknown keys
// skipped, a member twice refused) or from an array of the members in
// declaration order.

// A message as a client sends it; not the desktop chat's stored message.
struct ChatMessage {
  std::string role;
  std::string content;
};

struct FileContext {
  std::string path;
  std::string content;
  std::optional<std::string> language;
};

struct ChatContext {
  std::string working_dir;
  std::vector<FileContext> files;
  std::optional<std::string> git_diff;
  std::optional<std::string> framework;
  std::optional<std::string> language;
  std::optional<std::string> command;
};

// Body of POST /v1/chat.
struct ChatRequest {
  std::vector<ChatMessage> messages;
  std::optional<ChatContext> context;
  bool stream = true;
};

// Body of POST /v1/chat/tools. The messages and tools are passed on to the
// inference server as the client wrote them, so they are kept as their text.
struct ChatWithToolsRequest {
  infra::json::stream::JsonTextList messages;
  std::optional<infra::json::stream::JsonTextList> tools;
  bool stream = false;
};

const BodyReader<ChatRequest>& chat_request_reader();
const BodyReader<ChatWithToolsRequest>& chat_with_tools_request_reader();

// ---- Route ----

inline constexpr std::string_view kProcessingText = "Processing request...";
inline constexpr std::string_view kEnhancingText = "Enhancing prompt...";
inline constexpr std::string_view kNotRunningText = "Runtime is not running. Start it from Zolvar Manager.";

RouteGroup routes();

// The project-context system message's content, or none when the context
// yields no part.
std::optional<std::string> context_message(const ChatContext& context);

}  // namespace zolvar::api::routes::chat
