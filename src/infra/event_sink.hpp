// EventSink: where the backend sends its named events (download progress,
// streamed chat text, runtime status changes).
//
// The desktop shell implements it by delivering each event to the page; the
// local API and the tests bring their own. An implementation must accept
// calls from any thread and never throw; a failure to deliver is its own
// business and is not reported to the sender.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "infra/json.hpp"

namespace zolvar::infra {

// One piece of a growing reply, as emit_reply_piece gets it. The pieces of
// one reply come from one thread at a time, in order.
class ReplyPiece {
 public:
  virtual ~ReplyPiece() = default;
  // The reply's id, unique in the process.
  virtual std::uint64_t stream() const = 0;
  // The piece as it stands in the payload's JSON text, without quotes.
  virtual std::string_view escaped_piece() const = 0;
  // The whole payload as compact JSON text (valid UTF-8): an object whose
  // string member "fullContent" is that of the reply's previous payload
  // extended by the piece, and whose member "token" is the piece. It grows
  // with the reply, so a sink that can do without it does not ask for it.
  virtual std::string payload() const = 0;
};

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Sends `event` with `payload` to whoever listens.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // The same for a payload already written as compact JSON text (valid
  // UTF-8, exactly what event_payload_text would have made of the value):
  // for events whose payload is cheaper to write by hand than to build as a
  // Json value. By default the text is read back and passed to emit().
  virtual void emit_json_text(std::string_view event, std::string payload_json) {
    emit(event, Json::parse(payload_json, nullptr, /*allow_exceptions=*/false));
  }

  // The same for one piece of a growing reply, where a listener elsewhere
  // may be sent the piece alone. Listeners see exactly piece.payload(). By
  // default it is emit_json_text() of that payload. A sink may keep (or have
  // its listeners keep) the reply's latest payload until end_reply() of its
  // stream, so every reply whose pieces were emitted must be ended.
  virtual void emit_reply_piece(std::string_view event, const ReplyPiece& piece) {
    emit_json_text(event, piece.payload());
  }

  // No piece of `stream` follows: whatever was kept for it may go. Called
  // from the thread of the reply's pieces, after the last of them. By
  // default nothing is kept, so nothing is done.
  virtual void end_reply(std::uint64_t /*stream*/) {}
};

// Ends a reply's stream (EventSink::end_reply) when it goes out of scope, on
// every path out of the code that emits its pieces.
class ReplyEnd {
 public:
  ReplyEnd(EventSink& sink, std::uint64_t stream) : sink_(sink), stream_(stream) {}
  ~ReplyEnd() { sink_.end_reply(stream_); }
  ReplyEnd(const ReplyEnd&) = delete;
  ReplyEnd& operator=(const ReplyEnd&) = delete;

 private:
  EventSink& sink_;
  std::uint64_t stream_;
};

// The text an event payload travels as: compact JSON, keys as the value
// holds them, ill-formed UTF-8 replaced by U+FFFD.
inline std::string event_payload_text(const Json& payload) {
  return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zolvar::infra
