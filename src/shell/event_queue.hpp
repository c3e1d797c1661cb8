// EventQueue: events for the page, gathered between two turns of the main
// loop so that each turn hands the page all of them in one call.
//
// Any thread pushes an event (its name and its payload as compact JSON
// text); the main loop takes everything queued so far as one JSON array
// text, [["name",payload],...], in push order, which the page parses once
// and delivers event by event. push() answers true for the first event after
// a take, so exactly one delivery is scheduled per batch: a caller that gets
// true schedules a take on the main loop, the others rely on that one.
//
// Thread-safe: one mutex, held only to append or to swap the buffer.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace zolvar::shell {

class EventQueue {
 public:
  // Queues one event; `payload_json` must be valid JSON text (it is copied
  // into the batch as it is). Answers whether a take must be scheduled.
  bool push(std::string_view name, std::string_view payload_json);

  // Everything queued since the last take, as one JSON array text; an empty
  // string when nothing was queued.
  std::string take();

 private:
  std::mutex mutex_;
  std::string batch_;  // "[" and the events so far, without the closing "]"
};

}  // namespace zolvar::shell
