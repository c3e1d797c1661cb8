// EventQueue: events for the page, gathered between two turns of the main
// loop so that each turn hands the page all of them in one call.
//
// Any thread pushes an event (its name and its payload as compact JSON
// text); the main loop takes everything queued so far as one JSON array
// text, in push order, which the page parses once and delivers event by
// event. Each element is one event:
//   ["name", payload]            an event as it is;
//   ["name", payload, stream]    a piece of a growing reply, sent whole: the
//                                first of its stream in the batch;
//   ["name", stream, "piece"]    a later piece of that stream in the same
//                                batch: the page makes its payload from the
//                                previous one, "fullContent" extended by the
//                                piece and "token" set to it.
// So a reply of n pieces that arrive within one turn costs the page one
// whole payload and n pieces instead of n copies of the growing text. A
// push answers true for the first event after a take, so exactly one
// delivery is scheduled per batch: a caller that gets true schedules a take
// on the main loop, the others rely on that one.
//
// Thread-safe: one mutex, held only to append or to swap the buffer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "infra/event_sink.hpp"

namespace zolvar::shell {

class EventQueue {
 public:
  // Queues one event; `payload_json` must be valid JSON text (it is copied
  // into the batch as it is). Answers whether a take must be scheduled.
  bool push(std::string_view name, std::string_view payload_json);

  // Queues one piece of a growing reply (see EventSink::emit_reply_piece):
  // the piece alone when the batch already holds an earlier payload of its
  // stream, else the whole payload, which is written outside the lock.
  bool push_piece(std::string_view name, const infra::ReplyPiece& piece);

  // Everything queued since the last take, as one JSON array text; an empty
  // string when nothing was queued.
  std::string take();

  // Whether nothing was queued since the last take.
  bool empty();

 private:
  std::mutex mutex_;
  // Opens an element for `name` in the batch; answers whether it is the
  // batch's first. Expects the lock held.
  bool open_entry(std::string_view name);
  // Whether the batch holds a payload of `stream`. Expects the lock held.
  bool holds(std::uint64_t stream) const;

  std::string batch_;                   // "[" and the events so far, without the closing "]"
  std::vector<std::uint64_t> streams_;  // streams sent whole in this batch
};

}  // namespace zolvar::shell
