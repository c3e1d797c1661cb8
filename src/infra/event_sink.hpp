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
  // may be sent the piece alone: `payload_json` is an object whose string
  // member "fullContent" is that of the previous payload of `stream` (an id
  // of the reply, unique in the process) extended by the piece, and whose
  // member "token" is the piece; `escaped_piece` is the piece as it stands
  // in the JSON text, without quotes. Listeners see exactly `payload_json`.
  // By default it is emit_json_text().
  virtual void emit_reply_piece(std::string_view event, std::string payload_json, std::uint64_t stream,
                                std::string_view escaped_piece) {
    emit_json_text(event, std::move(payload_json));
  }
};

// The text an event payload travels as: compact JSON, keys as the value
// holds them, ill-formed UTF-8 replaced by U+FFFD.
inline std::string event_payload_text(const Json& payload) {
  return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zolvar::infra
