#include "shell/event_queue.hpp"

#include <algorithm>

#include "infra/json_text.hpp"

namespace zolvar::shell {

bool EventQueue::open_entry(std::string_view name) {
  const bool first = batch_.empty();
  batch_ += first ? "[[" : ",[";
  batch_ += '"';
  infra::append_json_escaped(batch_, name);
  batch_ += "\",";
  return first;
}

bool EventQueue::push(std::string_view name, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  const bool first = open_entry(name);
  batch_ += payload_json;
  batch_ += ']';
  return first;
}

bool EventQueue::holds(std::uint64_t stream) const {
  return std::find(streams_.begin(), streams_.end(), stream) != streams_.end();
}

bool EventQueue::push_piece(std::string_view name, const infra::ReplyPiece& piece) {
  const std::string id = std::to_string(piece.stream());
  {
    std::lock_guard lock(mutex_);
    if (holds(piece.stream())) {
      const bool first = open_entry(name);
      batch_ += id;
      batch_ += ",\"";
      batch_ += piece.escaped_piece();
      batch_ += "\"]";
      return first;
    }
  }
  // The whole payload grows with the reply: it is written without the lock.
  // Only this stream's own thread adds its pieces, so the batch cannot come
  // to hold the stream meanwhile (a take can only empty it).
  const std::string payload = piece.payload();
  std::lock_guard lock(mutex_);
  const bool first = open_entry(name);
  streams_.push_back(piece.stream());
  batch_ += payload;
  batch_ += ',';
  batch_ += id;
  batch_ += ']';
  return first;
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
    streams_.clear();
  }
  if (!batch.empty()) batch += ']';
  return batch;
}

}  // namespace zolvar::shell
