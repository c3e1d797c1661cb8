/*
 * Collects events under one mutex into a growing JSON array text. It also tracks which reply
 * streams the page holds a payload for, so later pieces can be sent alone. Every push returns
 * whether it opened the batch. take swaps the buffer out under the lock and closes the array
 * outside it.
 */
#include "shell/event_queue.hpp"

#include <algorithm>

#include "infra/json_text.hpp"

namespace zolvar::shell {

bool EventQueue::open_element() {
  const bool first = batch_.empty();
  // The first element also opens the outer array, so after push("a", "1") the buffer is [["a",1]
  // and take returns [["a",1]].
  batch_ += first ? "[[" : ",[";
  return first;
}

bool EventQueue::open_entry(std::string_view name) {
  const bool first = open_element();
  batch_ += '"';
  infra::append_json_escaped(batch_, name);
  batch_ += "\",";
  return first;
}

EventQueue::Stream* EventQueue::find(std::uint64_t id) {
  auto it = std::find_if(streams_.begin(), streams_.end(), [id](const Stream& s) { return s.id == id; });
  return it == streams_.end() ? nullptr : &*it;
}

bool EventQueue::push(std::string_view name, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  const bool first = open_entry(name);
  batch_ += payload_json;
  batch_ += ']';
  return first;
}

bool EventQueue::push_piece(std::string_view name, const infra::ReplyPiece& piece) {
  // If the page holds this stream, only the escaped piece is sent, tagged with the stream id.
  const std::string id = std::to_string(piece.stream());
  {
    std::lock_guard lock(mutex_);
    if (const Stream* s = find(piece.stream()); s && s->held) {
      const bool first = open_entry(name);
      batch_ += id;
      batch_ += ",\"";
      batch_ += piece.escaped_piece();
      batch_ += "\"]";
      return first;
    }
  }
  // The whole payload grows with the reply: it is written without the lock.
  // Only this stream's own thread adds its pieces and marks it held; the
  // main loop may meanwhile only mark it lacking, which the whole payload
  // answers anyway.
  const std::string payload = piece.payload();
  std::lock_guard lock(mutex_);
  // A stream marked lacking is reset to held once its whole payload is queued. A new stream is
  // recorded here, so end_reply can later find it.
  if (Stream* s = find(piece.stream())) {
    s->held = true;
  } else {
    streams_.push_back({piece.stream(), true});
  }
  const bool first = open_entry(name);
  batch_ += payload;
  batch_ += ',';
  batch_ += id;
  batch_ += ']';
  return first;
}

bool EventQueue::end_reply(std::uint64_t stream) {
  std::lock_guard lock(mutex_);
  // A stream with nothing queued has nothing for the page to release. The batch is left untouched
  // and no take is requested.
  if (std::erase_if(streams_, [stream](const Stream& s) { return s.id == stream; }) == 0) return false;
  const bool first = open_element();
  batch_ += std::to_string(stream);
  batch_ += ']';
  return first;
}

void EventQueue::page_lacks(const std::vector<std::uint64_t>& streams) {
  std::lock_guard lock(mutex_);
  for (const std::uint64_t id : streams) {
    if (Stream* s = find(id)) s->held = false;
  }
}

void EventQueue::page_lacks_all() {
  std::lock_guard lock(mutex_);
  for (Stream& s : streams_) s.held = false;
}

bool EventQueue::empty() {
  std::lock_guard lock(mutex_);
  return batch_.empty();
}

std::string EventQueue::take() {
  std::string batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(batch_);
  }
  // take adds the closing bracket outside the lock. An empty batch stays an empty string, so the
  // caller can tell that there was nothing to deliver.
  if (!batch.empty()) batch += ']';
  return batch;
}

}  // namespace zolvar::shell
