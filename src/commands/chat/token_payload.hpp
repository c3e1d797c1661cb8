// ChatTokenPayloads: the "chat-token" payloads of one streamed reply.
//
// Each payload is the compact JSON object {"conversationId", "fullContent",
// "token"} (keys in ascending order, as every event payload is written), the
// same bytes that serialising the Json object would give. The reply so far is
// kept in its escaped form and extended by each escaped piece; appending a
// piece costs the piece, and only payload() copies the whole reply, so a sink
// that sends pieces alone never pays for the growing text. Nothing else held
// here grows with the reply.
//
// Pieces are expected to be well-formed UTF-8 (the stream scanner decodes
// every line); an ill-formed piece has its bad bytes replaced on its own.
// One object belongs to one reply and one thread; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "infra/event_sink.hpp"

namespace zolvar::commands::chat {

class ChatTokenPayloads final : public infra::ReplyPiece {
 public:
  explicit ChatTokenPayloads(std::string_view conversation_id);

  // Appends `token` to the reply: it becomes the current piece.
  void append(std::string_view token);

  // append(), then the payload for the token.
  std::string next(std::string_view token);

  // The current piece: the last token appended.
  std::uint64_t stream() const override { return stream_; }
  std::string_view escaped_piece() const override;
  std::string payload() const override;

 private:
  std::uint64_t stream_;
  std::size_t last_token_start_ = 0;
  std::string head_;             // {"conversationId":"…","fullContent":"
  std::string escaped_content_;  // the reply so far, escaped, no quotes
};

}  // namespace zolvar::commands::chat
