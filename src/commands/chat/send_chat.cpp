/*
 * Runs one chat turn. It stores the conversation and the user message, builds the request from one
 * system message chosen by skill selection followed by the stored history, streams the reply and
 * stores it. stream_reply owns the HTTP client, a StreamScanner that pauses at [DONE], and a
 * ChatTokenPayloads; each body piece becomes tokens that are appended to both the plain reply and
 * the escaped payload builder, with one reply-piece event per token. After the transfer, errors
 * are checked in order: a non-2xx status, then a scanner failure, then a transport error.
 */
#include "commands/chat/send_chat.hpp"

#include <fmt/format.h>

#include "commands/chat/completions_url.hpp"
#include "commands/chat/skill_selection.hpp"
#include "commands/chat/stream_scanner.hpp"
#include "commands/chat/token_payload.hpp"
#include "commands/extensions/skill_store.hpp"
#include "infra/http_client.hpp"
#include "infra/time.hpp"
#include "infra/unicode.hpp"
#include "infra/uuid.hpp"
#include "state/app_state.hpp"
#include "types/events.hpp"

namespace zolvar::commands::chat {
namespace {

// Sent as max_tokens in every request body built by send_chat_message.
constexpr int kMaxTokens = 2048;
constexpr std::string_view kNoResponse = "No response generated.";

// What came of streaming the reply.
struct StreamOutcome {
  // Left empty when no response head arrived, which lets the checks after stream() tell a bad
  // status apart from a missing response.
  std::optional<long> status;  // set once the head arrived
  std::string reply;
};

Result<std::string> stream_reply(infra::EventSink& events, const std::string& url, const Json& body,
                                 const std::string& conversation_id, const ChatOptions& options) {
  infra::HttpClientOptions client_options;
  client_options.idle_timeout = options.idle_timeout;
  const infra::HttpClient client(client_options);
  StreamScanner scanner(DoneMarker::PauseUntilNextPiece, options.max_line_bytes);
  StreamOutcome outcome;
  ChatTokenPayloads payloads(conversation_id);
  const infra::ReplyEnd reply_end(events, payloads.stream());
  infra::HttpStreamHandler handler;
  handler.on_head = [&](const infra::HttpResponseHead& head) {
    outcome.status = head.status;
    // The status is recorded even when success() is false, so the check after stream() can report
    // the exact code.
    return head.success();
  };
  handler.on_data = [&](std::string_view piece) {
    for (const auto& token : scanner.feed(piece)) {
      outcome.reply.append(token);
      payloads.append(token);
      events.emit_reply_piece(types::ChatTokenEvent::kName, payloads);
    }
    // Returns false once the scanner has failed, but tokens found in this piece before the
    // overlong line have already been emitted above.
    return !scanner.failure();
  };
  const auto result = client.stream(infra::HttpRequest::post_json(url, body), handler);
  // Checked before the transport result, so a non-2xx head is reported as a runtime status error
  // whatever stream() itself returned.
  if (outcome.status && !(*outcome.status >= 200 && *outcome.status <= 299)) {
    return fail(
        ZolvarError::runtime(fmt::format("Runtime returned status {}", infra::http_status_text(*outcome.status))));
  }
  // Checked before the transport result, so an overlong line is reported by its length reason
  // rather than by the error stream() gave after reading stopped.
  if (scanner.failure()) return fail(ZolvarError::network(fmt::format("Stream error: {}", *scanner.failure())));
  if (!result) {
    // A server that goes silent, before its head or within the body, is a
    // stream failure rather than a server that is not running.
    if (result.error().kind == infra::HttpErrorKind::Body || result.error().kind == infra::HttpErrorKind::Timeout) {
      return fail(ZolvarError::network(fmt::format("Stream error: {}", result.error().message)));
    }
    // Any other error kind, such as a refused connection, is reported as the runtime not running.
    return fail(ZolvarError::runtime("Runtime is not running. Please start the runtime first."));
  }
  return std::move(outcome.reply);
}

}  // namespace

Result<ConversationWithMessages> send_chat_message(AppState& state, infra::EventSink& events, std::string_view message,
                                                   std::string_view model_id,
                                                   const std::optional<std::string>& conversation_id,
                                                   const ChatOptions& options) {
  if (unicode::trim(message).empty()) return fail(ZolvarError::generic("Message cannot be empty"));
  const std::string url = ZTRY(chat_completions_url(state));

  // A supplied id is used as it is; insert_conversation receives the id in both cases.
  const std::string id = conversation_id ? *conversation_id : infra::new_uuid_v4();
  const std::string now = infra::now_rfc3339();
  Database& db = *state.db;
  if (Status s = insert_conversation(db, id, message, model_id, now); !s) return fail(s.error());
  if (Status s = insert_message(db, MessageRole::User, infra::new_uuid_v4(), id, message, model_id, now); !s) {
    return fail(s.error());
  }
  // Loaded after the user message is inserted, so the history already ends with the new message.
  std::vector<Json> history = ZTRY(load_chat_history(db, id));

  std::vector<Json> messages;
  const auto packs = extensions::get_installed_skill_packs_data(state);
  // Appends exactly one system message to the still-empty vector, which puts it before every
  // history entry.
  const auto pack_name = detect_skill_pack_from_installed(message, packs, messages);
  if (pack_name) {
    types::emit_event(events, types::ChatSkillPackEvent{id, *pack_name});
  }
  for (auto& entry : history) messages.push_back(std::move(entry));

  Json body = Json::object();
  body["max_tokens"] = kMaxTokens;
  body["messages"] = std::move(messages);
  body["model"] = std::string(model_id);
  body["stream"] = true;
  std::string reply = ZTRY(stream_reply(events, url, body, id, options));

  // A reply made only of white space is stored as the fixed text, but the chat-token events
  // already sent carried the raw tokens.
  if (unicode::trim(reply).empty()) reply = kNoResponse;
  // Reached only after a successful stream, so every failure above returns without emitting this
  // event.
  types::emit_event(events, types::ChatStreamDoneEvent{id});
  if (Status s =
          insert_message(db, MessageRole::Assistant, infra::new_uuid_v4(), id, reply, model_id, infra::now_rfc3339());
      !s) {
    return fail(s.error());
  }
  ConversationWithMessages result = ZTRY(load_conversation_with_messages(db, id));
  // load_conversation_with_messages is not given the pack name, so it is set here on the returned
  // value.
  result.skill_pack_used = pack_name;
  return result;
}

}  // namespace zolvar::commands::chat
