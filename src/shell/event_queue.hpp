// EventQueue: events for the page, gathered between two turns of the main
// loop so that each turn hands the page all of them in one call.
//
// Any thread pushes an event (its name and its payload as compact JSON
// text); the main loop takes everything queued so far as one JSON array
// text, in push order, which the page parses once and delivers event by
// event. Each element is one event, or the end of a growing reply:
//   ["name", payload]            an event as it is;
//   ["name", payload, stream]    a piece of a growing reply, sent whole: the
//                                page keeps it as the stream's latest
//                                payload;
//   ["name", stream, "piece"]    a later piece of a stream whose latest
//                                payload the page holds, from this batch or
//                                an earlier one: the page makes its payload
//                                from that one, "fullContent" extended by the
//                                piece and "token" set to it;
//   [stream]                     the stream's reply has ended: the page lets
//                                go of its payload.
// So a reply of n pieces costs the page one whole payload and n pieces
// however many batches carry it, instead of its growing text once per
// batch. The page answers each batch with the streams it got a piece of
// without holding their payload (a page loaded again meanwhile); those, and
// every stream when its answer is unknown, go whole with their next piece.
// (A reply that ends before such a next piece leaves that page without its
// last pieces; a page loaded again has no send of its own waiting for them.)
//
// A push answers true for the first event after a take, so exactly one
// delivery is scheduled per batch: a caller that gets true schedules a take
// on the main loop, the others rely on that one.
//
// Thread-safe: one mutex, held only to append, to swap the buffer or to
// mark streams.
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
  // the piece alone when the page holds the stream's latest payload, else
  // the whole payload, which is written outside the lock.
  bool push_piece(std::string_view name, const infra::ReplyPiece& piece);

  // Queues the end of a reply's stream when any of it was queued (else
  // there is nothing to end and nothing is queued). Answers whether a take
  // must be scheduled.
  bool end_reply(std::uint64_t stream);

  // The page reported that it holds no payload of `streams` (or, for the
  // second, possibly of none): their next pieces go whole.
  void page_lacks(const std::vector<std::uint64_t>& streams);
  void page_lacks_all();

  // Everything queued since the last take, as one JSON array text; an empty
  // string when nothing was queued.
  std::string take();

  // Whether nothing was queued since the last take.
  bool empty();

 private:
  // A reply some of which was queued and whose end was not.
  struct Stream {
    std::uint64_t id;
    bool held;  // the page holds (or will, from a queued batch) its latest payload
  };

  // Opens an element of the batch; answers whether it is the batch's first.
  // The second also writes the event's name. Both expect the lock held.
  bool open_element();
  bool open_entry(std::string_view name);
  // The open stream `id`, or null. Expects the lock held.
  Stream* find(std::uint64_t id);

  std::mutex mutex_;
  std::string batch_;            // "[" and the events so far, without the closing "]"
  std::vector<Stream> streams_;  // few: the replies streaming at once
};

}  // namespace zolvar::shell
