#include "commands/chat/token_payload.hpp"

#include "infra/json_text.hpp"

namespace zolvar::commands::chat {
namespace {

constexpr std::string_view kTokenKey = R"(","token":")";
constexpr std::string_view kTail = R"("})";

}  // namespace

ChatTokenPayloads::ChatTokenPayloads(std::string_view conversation_id) {
  head_ = R"({"conversationId":")";
  infra::append_json_escaped(head_, conversation_id);
  head_ += R"(","fullContent":")";
}

std::string ChatTokenPayloads::next(std::string_view token) {
  const std::size_t token_start = escaped_content_.size();
  infra::append_json_escaped(escaped_content_, token);
  const std::string_view escaped_token = std::string_view(escaped_content_).substr(token_start);

  std::string payload;
  payload.reserve(head_.size() + escaped_content_.size() + kTokenKey.size() + escaped_token.size() +
                  kTail.size());
  payload += head_;
  payload += escaped_content_;
  payload += kTokenKey;
  payload += escaped_token;
  payload += kTail;
  return payload;
}

}  // namespace zolvar::commands::chat
