/*
 * Builds chat-token payloads by concatenating strings. The constructor escapes the conversation id
 * into a fixed head, append escapes each token onto the running reply and records where it begins,
 * and payload joins the head, the reply, the token key, the last token and the closing tail.
 * Stream numbers come from one process-wide counter.
 */
#include "commands/chat/token_payload.hpp"

#include <atomic>

#include "infra/json_text.hpp"

namespace zolvar::commands::chat {
namespace {

constexpr std::string_view kTokenKey = R"(","token":")";
constexpr std::string_view kTail = R"("})";

// Relaxed ordering is enough because only the uniqueness of each number matters, not its order
// relative to other memory.
std::atomic<std::uint64_t> next_stream{1};

}  // namespace

ChatTokenPayloads::ChatTokenPayloads(std::string_view conversation_id)
    : stream_(next_stream.fetch_add(1, std::memory_order_relaxed)) {
  head_ = R"({"conversationId":")";
  infra::append_json_escaped(head_, conversation_id);
  head_ += R"(","fullContent":")";
}

void ChatTokenPayloads::append(std::string_view token) {
  // Recorded before appending, so escaped_piece covers exactly this token's escaped bytes. Before
  // any append it is 0 and the piece is empty.
  last_token_start_ = escaped_content_.size();
  infra::append_json_escaped(escaped_content_, token);
}

std::string ChatTokenPayloads::next(std::string_view token) {
  append(token);
  return payload();
}

std::string ChatTokenPayloads::payload() const {
  const std::string_view escaped_token = escaped_piece();
  std::string payload;
  payload.reserve(head_.size() + escaped_content_.size() + kTokenKey.size() + escaped_token.size() + kTail.size());
  payload += head_;
  payload += escaped_content_;
  payload += kTokenKey;
  payload += escaped_token;
  payload += kTail;
  return payload;
}

std::string_view ChatTokenPayloads::escaped_piece() const {
  return std::string_view(escaped_content_).substr(last_token_start_);
}

}  // namespace zolvar::commands::chat
