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

bool EventQueue::push_piece(std::string_view name, std::string_view payload_json, std::uint64_t stream,
                            std::string_view escaped_piece) {
  const std::string id = std::to_string(stream);
  std::lock_guard lock(mutex_);
  const bool first = open_entry(name);
  if (std::find(streams_.begin(), streams_.end(), stream) != streams_.end()) {
    batch_ += id;
    batch_ += ",\"";
    batch_ += escaped_piece;
    batch_ += "\"]";
  } else {
    streams_.push_back(stream);
    batch_ += payload_json;
    batch_ += ',';
    batch_ += id;
    batch_ += ']';
  }
  return first;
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
