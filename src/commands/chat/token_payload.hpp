// ChatTokenPayloads: the "chat-token" payloads of one streamed reply.
//
// Each payload is the compact JSON object {"conversationId", "fullContent",
// "token"} (keys in ascending order, as every event payload is written), the
// same bytes that serialising the Json object would give. The reply so far is
// kept in its escaped form and extended by each escaped piece, so a payload
// costs one copy of that text rather than a walk through the whole reply;
// nothing else held here grows with the reply.
//
// Pieces are expected to be well-formed UTF-8 (the stream scanner decodes
// every line); an ill-formed piece has its bad bytes replaced on its own.
// One object belongs to one reply and one thread; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zolvar::commands::chat {

class ChatTokenPayloads {
 public:
  explicit ChatTokenPayloads(std::string_view conversation_id);

  // Appends `token` to the reply and answers the payload for it.
  std::string next(std::string_view token);

  // The token of the last payload as it stands in that payload's text (no
  // quotes); valid until the next call of next().
  std::string_view last_escaped_token() const;

  // This reply's id among all replies of the process.
  std::uint64_t stream() const { return stream_; }

 private:
  std::uint64_t stream_;
  std::size_t last_token_start_ = 0;
  std::string head_;             // {"conversationId":"…","fullContent":"
  std::string escaped_content_;  // the reply so far, escaped, no quotes
};

}  // namespace zolvar::commands::chat
