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
// One scanner belongs to one response body and one thread; not thread-safe.
#pragma once

#include <cstddef>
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

class StreamScanner {
 public:
  explicit StreamScanner(DoneMarker done) : done_(done) {}

  // Appends `piece` to the buffer and returns the tokens of the lines it
  // completed (and, after a paused "[DONE]", of the lines that waited), in
  // stream order.
  std::vector<std::string> feed(std::string_view piece);

 private:
  DoneMarker done_;
  // Received bytes not yet scanned; starts at a line boundary.
  std::string buffer_;
};

}  // namespace zolvar::commands::chat
