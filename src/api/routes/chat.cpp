#include "api/routes/chat.hpp"

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "api/event_channel.hpp"

#include "commands/chat/completions_url.hpp"
#include "commands/chat/skill_selection.hpp"
#include "commands/chat/stream_scanner.hpp"
#include "commands/extensions/skill_store.hpp"
#include "infra/http_client.hpp"
#include "infra/json_text.hpp"
#include "infra/utf8.hpp"
#include "state/app_state.hpp"

namespace zolvar::api::routes::chat {

namespace json = infra::json::stream;

namespace {

const BodyReader<ChatMessage>& chat_message_reader() {
  static const auto r = json::Record<ChatMessage>("struct ChatMessage")
                            .required("role", &ChatMessage::role, json::string_value())
                            .required("content", &ChatMessage::content, json::string_value())
                            .reader();
  return r;
}

const BodyReader<FileContext>& file_context_reader() {
  static const auto r = json::Record<FileContext>("struct FileContext")
                            .required("path", &FileContext::path, json::string_value())
                            .required("content", &FileContext::content, json::string_value())
                            .optional("language", &FileContext::language, json::nullable(json::string_value()))
                            .reader();
  return r;
}

const BodyReader<ChatContext>& chat_context_reader() {
  static const auto r = json::Record<ChatContext>("struct ChatContext")
                            .optional("workingDir", &ChatContext::working_dir, json::string_value())
                            .optional("files", &ChatContext::files, json::sequence(file_context_reader()))
                            .optional("gitDiff", &ChatContext::git_diff, json::nullable(json::string_value()))
                            .optional("framework", &ChatContext::framework, json::nullable(json::string_value()))
                            .optional("language", &ChatContext::language, json::nullable(json::string_value()))
                            .optional("command", &ChatContext::command, json::nullable(json::string_value()))
                            .reader();
  return r;
}

}  // namespace

const BodyReader<ChatRequest>& chat_request_reader() {
  static const auto r = json::Record<ChatRequest>("struct ChatRequest")
                            .required("messages", &ChatRequest::messages, json::sequence(chat_message_reader()))
                            .optional("context", &ChatRequest::context, json::nullable(chat_context_reader()))
                            // Absent, it keeps ChatRequest's own default of true.
                            .optional("stream", &ChatRequest::stream, json::boolean())
                            .reader();
  return r;
}

const BodyReader<ChatWithToolsRequest>& chat_with_tools_request_reader() {
  static const auto r = json::Record<ChatWithToolsRequest>("struct ChatWithToolsRequest")
                            .required("messages", &ChatWithToolsRequest::messages, json::json_text_list())
                            .optional("tools", &ChatWithToolsRequest::tools, json::nullable(json::json_text_list()))
                            .optional("stream", &ChatWithToolsRequest::stream, json::boolean())
                            .reader();
  return r;
}

namespace {

constexpr int kMaxTokens = 2048;

// The model the inference server is asked for: the active one, or "local"
// when none is set; none when the configuration lock is unusable.
std::optional<std::string> model_name(AppState& state) {
  auto config = state.config.read();
  if (!config) return std::nullopt;
  return (*config)->active_model_id.value_or("local");
}

// Whether the recorded status is running; none when its lock is unusable.
std::optional<bool> runtime_running(AppState& state) {
  auto status = state.runtime_status.lock();
  if (!status) return std::nullopt;
  return (*status)->status == types::RuntimeState::Running;
}

// The inference server's chat-completions address and whether the recorded
// status says it runs; none when the configuration or status lock is
// unusable.
struct Upstream {
  std::string url;
  bool running = false;
};

std::optional<Upstream> upstream(AppState& state) {
  auto url = commands::chat::chat_completions_url(state);
  if (!url) return std::nullopt;
  const auto running = runtime_running(state);
  if (!running) return std::nullopt;
  return Upstream{std::move(*url), *running};
}

// The error text of an exchange that got no head or a refusing status; none
// when the head is a success. A refusal's body that broke off counts as no
// body at all.
std::optional<std::string> upstream_failure(const std::optional<infra::HttpResponseHead>& head,
                                            const infra::HttpResult<infra::HttpResponseHead>& result,
                                            const std::string& body) {
  if (!head) return "Failed to connect to runtime: " + (result ? std::string() : result.error().message);
  if (head->success()) return std::nullopt;
  return fmt::format("Runtime returned {}: {}", head->status_text(), result ? infra::utf8_lossy(body) : std::string());
}

ApiReply error_reply(const std::string& text) { return json_reply(Json{{"choices", Json::array()}, {"error", text}}); }

// The `role` and `content` of a message of the tools route when they are
// texts; a message that is no object has neither. Only the message's own
// members are read (a later one of the same key wins, as in a parsed value),
// so looking at a message costs nothing per value nested in it.
struct MessageTexts {
  std::optional<std::string> role;
  std::optional<std::string> content;
};

MessageTexts message_texts(std::string_view message) {
  MessageTexts out;
  json::Cursor c(message);
  if (c.peek() != json::Cursor::Kind::Object) return out;
  c.open();
  std::string key;
  std::size_t key_end = 0;
  while (c.next_member(key, key_end)) {
    std::optional<std::string>* slot = key == "role" ? &out.role : key == "content" ? &out.content : nullptr;
    if (slot && c.peek() == json::Cursor::Kind::String) {
      c.string(slot->emplace());
    } else {
      if (slot) slot->reset();
      c.skip();
    }
  }
  return out;
}

// The system message put in front of the tools route's messages: the
// matching skill pack's or the default prompt; none when the client brought
// a system message of its own.
std::optional<Json> tools_system_message(AppState& state, const json::JsonTextList& given) {
  std::optional<std::string> last_user_content;
  bool seen_user = false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    MessageTexts m = message_texts(given.text(i));
    if (m.role == "system") return std::nullopt;
    if (m.role == "user") {
      seen_user = true;
      last_user_content = std::move(m.content);
    }
  }
  const std::string match = seen_user ? last_user_content.value_or("") : std::string();
  std::vector<Json> messages;
  const auto packs = commands::extensions::get_installed_skill_packs_data(state);
  (void)commands::chat::detect_skill_pack_from_installed(match, packs, messages);
  if (messages.empty()) return std::nullopt;
  return std::move(messages.front());
}

// `[a,b,...]` of the texts as they are.
void append_json_texts(std::string& out, const json::JsonTextList& values, const std::optional<Json>& first) {
  out += '[';
  bool comma = false;
  if (first) {
    out += first->dump(-1, ' ', false, Json::error_handler_t::replace);
    comma = true;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (comma) out += ',';
    out += values.text(i);
    comma = true;
  }
  out += ']';
}

// The tools route's request to the inference server, members in ascending
// key order, the client's messages and tools as they were sent.
std::string tools_request_body(const std::optional<Json>& system, const ChatWithToolsRequest& request,
                               const std::string& model) {
  std::string body = R"({"max_tokens":4096,"messages":)";
  append_json_texts(body, request.messages, system);
  body += R"(,"model":)" + infra::json_quoted(model) + R"(,"stream":false)";
  if (request.tools && !request.tools->empty()) {
    body += R"(,"tool_choice":"auto","tools":)";
    append_json_texts(body, *request.tools, std::nullopt);
  }
  body += '}';
  return body;
}

// The wire form of one event, "data: <json>\n\n". Written out by hand, byte
// for byte what dumping the object would give (members in this order,
// compact, ill-formed UTF-8 replaced), since one token event is made for
// every piece of the reply.
std::string sse_event(std::string_view type, std::string_view message) {
  return R"(data: {"type":)" + infra::json_quoted(type) + R"(,"message":)" + infra::json_quoted(message) + "}\n\n";
}

std::string sse_token_event(std::string_view token) {
  return R"(data: {"type":"token","content":)" + infra::json_quoted(token) + "}\n\n";
}

std::string sse_done_event(std::uint32_t completion_tokens) {
  return R"(data: {"type":"done","usage":{"promptTokens":0,"completionTokens":)" + std::to_string(completion_tokens) +
         "}}\n\n";
}

// Puts one event into the channel, waiting for room. False when the client
// is gone (the event is dropped).
bool send_event(const EventSender& sender, std::string_view type, std::string_view message) {
  return sender.send(sse_event(type, message));
}

}  // namespace

std::optional<std::string> context_message(const ChatContext& context) {
  std::vector<std::string> parts;
  if (context.language) parts.push_back("Language: " + *context.language);
  if (context.framework) parts.push_back("Framework: " + *context.framework);
  for (const FileContext& file : context.files) {
    parts.push_back("File: " + file.path + "\n```" + file.language.value_or("") + "\n" + file.content + "\n```");
  }
  if (context.git_diff) parts.push_back("Git diff:\n```diff\n" + *context.git_diff + "\n```");
  if (parts.empty()) return std::nullopt;
  std::string text = "Context from the user's project:";
  for (const std::string& part : parts) text += "\n\n" + part;
  return text;
}

namespace {

// Everything the inference server is sent as `messages`: the skill-pack or
// default system message, the context message, the client's messages.
std::vector<Json> outgoing_messages(AppState& state, const ChatRequest& request) {
  std::vector<Json> messages;
  const std::string match = request.messages.empty() ? std::string() : request.messages.back().content;
  const auto packs = commands::extensions::get_installed_skill_packs_data(state);
  (void)commands::chat::detect_skill_pack_from_installed(match, packs, messages);
  if (request.context) {
    if (auto text = context_message(*request.context)) messages.push_back(Json{{"role", "system"}, {"content", *text}});
  }
  for (const ChatMessage& m : request.messages) messages.push_back(Json{{"role", m.role}, {"content", m.content}});
  return messages;
}

// Runs to its end on the calling thread (blocking).
void process_chat(std::shared_ptr<AppState> state, ChatRequest request, EventSender sender) {
  send_event(sender, "status", kProcessingText);

  const auto target = upstream(*state);
  if (!target) return;
  if (!target->running) {
    send_event(sender, "error", kNotRunningText);
    return;
  }
  if (!send_event(sender, "status", kEnhancingText)) return;

  Json body;
  body["max_tokens"] = kMaxTokens;
  body["messages"] = outgoing_messages(*state, request);
  auto model = model_name(*state);
  if (!model) return;
  body["model"] = std::move(*model);
  body["stream"] = true;

  commands::chat::StreamScanner scanner(commands::chat::DoneMarker::Skip);
  std::optional<infra::HttpResponseHead> head;
  std::string error_body;
  std::uint32_t tokens = 0;
  bool client_gone = false;

  infra::HttpStreamHandler handler;
  // A client who leaves while the inference server is silent (still
  // thinking, or stalled for good) stops the request at once: the
  // producer, and the request's share of the body budget that it keeps,
  // go with the client rather than at the server's next byte.
  handler.cancel = std::make_shared<infra::HttpCancel>();
  sender.when_client_goes([cancel = handler.cancel] { cancel->cancel(); });
  handler.on_head = [&](const infra::HttpResponseHead& h) {
    head = h;
    client_gone = sender.client_gone();
    return !client_gone;
  };
  handler.on_data = [&](std::string_view piece) {
    if (!head->success()) {
      error_body.append(piece);
      return true;
    }
    // The events of one piece go into the channel together: one hand-over
    // to the connection per piece rather than per token.
    std::vector<std::string> events;
    for (const std::string& token : scanner.feed(piece)) {
      ++tokens;
      events.push_back(sse_token_event(token));
    }
    if (!events.empty() && !sender.send_all(std::move(events))) {
      // Ending the transfer closes the connection, which stops the server.
      client_gone = true;
      return false;
    }
    // A line past the scanner's limit ends the stream: nothing after it can
    // be read as it was meant.
    return !scanner.failure();
  };

  const infra::HttpClient client;
  const auto result = client.stream(infra::HttpRequest::post_json(target->url, body), handler);
  if (client_gone || handler.cancel->cancelled()) return;
  if (const auto failure = upstream_failure(head, result, error_body)) {
    send_event(sender, "error", *failure);
    return;
  }
  if (scanner.failure()) {
    send_event(sender, "error", "Stream error: " + *scanner.failure());
    return;
  }
  if (!result) {
    send_event(sender, "error", "Stream error: " + result.error().message);
    return;
  }
  sender.send(sse_done_event(tokens));
}

std::optional<ApiReply> handle_chat(const ApiContext& ctx, ChatRequest request) {
  auto channel = std::make_shared<EventChannel>();
  auto sender = std::make_shared<EventSender>(channel);
  const bool started = ctx.run_blocking([state = ctx.state, request = std::move(request), sender]() mutable {
    process_chat(std::move(state), std::move(request), std::move(*sender));
  });
  if (!started) return ApiReply::text(503, std::string(kNoWorkerText));
  ApiReply reply;
  reply.status = 200;
  reply.headers = {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}};
  reply.stream = std::move(channel);
  return reply;
}

std::optional<ApiReply> handle_chat_with_tools(const ApiContext& ctx, ChatWithToolsRequest request) {
  AppState& state = *ctx.state;
  const auto target = upstream(state);
  if (!target) return std::nullopt;
  if (!target->running) return error_reply(std::string(kNotRunningText));
  auto model = model_name(state);
  if (!model) return std::nullopt;

  infra::HttpRequest upstream_request;
  upstream_request.method = "POST";
  upstream_request.url = target->url;
  upstream_request.headers.emplace_back("Content-Type", "application/json");
  upstream_request.body = tools_request_body(tools_system_message(state, request.messages), request, *model);

  infra::HttpClientOptions options;
  options.total_timeout = ctx.limits.tools_timeout;
  const infra::HttpClient client(options);
  std::optional<infra::HttpResponseHead> head;
  std::string reply_body;
  infra::HttpStreamHandler handler;
  handler.on_head = [&](const infra::HttpResponseHead& h) {
    head = h;
    return true;
  };
  handler.on_data = [&](std::string_view piece) {
    reply_body.append(piece);
    return true;
  };
  const auto result = client.stream(upstream_request, handler);
  if (const auto failure = upstream_failure(head, result, reply_body)) return error_reply(*failure);
  if (!result) return error_reply("Failed to parse runtime response: " + result.error().message);
  // The reader refuses nesting past its depth limit, like every outside value.
  auto parsed = infra::json::parse_text(reply_body);
  if (!parsed) return error_reply("Failed to parse runtime response: " + parsed.error().describe());
  return json_reply(infra::json::node_to_json(*parsed));
}

}  // namespace

RouteGroup routes() {
  RouteGroup group;
  group.push_back(json_route("/chat", chat_request_reader(), handle_chat));
  group.push_back(json_route("/chat/tools", chat_with_tools_request_reader(), handle_chat_with_tools));
  return group;
}

}  // namespace zolvar::api::routes::chat
