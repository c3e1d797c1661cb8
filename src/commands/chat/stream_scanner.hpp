// StreamScanner: pulls the text pieces out of a chat-completions reply that
// llama-server streams as server-sent events.
//
// The body is fed piece by piece as it arrives; a piece may end anywhere, in
// the middle of a line or of a multi-byte character. Bytes are kept until a
// line feed completes a line, so a character split between pieces is decoded
// whole; each complete line is decoded as UTF-8 (ill-formed sequences become
// U+FFFD) and trimmed of Unicode white space (which drops a carriage return).
// Only lines beginning with "data: " carry anything; their payload is parsed
// as JSON and `choices[0].delta.content` is the token when it is a string,
// the empty string included. Everything else (blank lines, comments, other
// fields, "data:" without the blank, JSON that does not parse, other shapes)
// is skipped, never an error. Text after the last line feed when the body
// ends is never scanned.
//
// The "[DONE]" payload is handled by policy, because its two users differ:
// the desktop chat pauses the scan (the lines after it wait in the buffer
// until the next piece arrives, so lines after it in the last piece are never
// seen), the local API skips it and reads on.
//
// Each byte is searched for a line feed once: a line that arrives over many
// pieces costs its length, not its length times the number of pieces. A line
// longer than the limit (16 MiB unless the caller sets another) fails the
// stream: failure() then holds the reason and feed() yields nothing more, so
// a server that never sends a line feed cannot grow the buffer without end.
//
// One scanner belongs to one response body and one thread; not thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolvar::commands::chat {

enum class DoneMarker {
  // "[DONE]" ends the scan of the buffer until the next piece arrives.
  PauseUntilNextPiece,
  // "[DONE]" is skipped like any other line without a token.
  Skip,
};

inline constexpr std::size_t kMaxStreamLineBytes = 16u << 20;

class StreamScanner {
 public:
  explicit StreamScanner(DoneMarker done, std::size_t max_line_bytes = kMaxStreamLineBytes)
      : done_(done), max_line_bytes_(max_line_bytes) {}

  // Appends `piece` to the buffer and returns the tokens of the lines it
  // completed (and, after a paused "[DONE]", of the lines that waited), in
  // stream order. Tokens of lines before an overlong one are returned; after
  // a failure nothing is.
  std::vector<std::string> feed(std::string_view piece);

  // Why the stream failed: "a stream line is longer than N bytes"; nothing
  // while it is well.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  DoneMarker done_;
  std::size_t max_line_bytes_;
  // Received bytes not yet taken as lines; starts at a line boundary.
  std::string buffer_;
  // The first `searched_` bytes of the buffer hold no line feed.
  std::size_t searched_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace zolvar::commands::chat
