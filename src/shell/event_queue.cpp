#include "shell/event_queue.hpp"

#include "infra/json_text.hpp"

namespace zolvar::shell {

bool EventQueue::push(std::string_view name, std::string_view payload_json) {
  // The event's own text is made before the lock is taken.
  std::string entry = "[" + infra::json_quoted(name) + ",";
  std::lock_guard lock(mutex_);
  const bool first = batch_.empty();
  batch_ += first ? "[" : ",";
  batch_ += entry;
  batch_ += payload_json;
  batch_ += ']';
  return first;
}

std::string EventQueue::take() {
  std::string batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(batch_);
  }
  if (!batch.empty()) batch += ']';
  return batch;
}

}  // namespace zolvar::shell
