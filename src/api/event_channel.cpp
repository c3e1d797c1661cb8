/*
 * Moves events from one producer to one writer under a single mutex. send_all fills the queue in
 * turns as room opens, and take_all or pop drain it and signal room_. The waker tells the writer
 * when a turn made the queue non-empty or the sender closed.
 */
#include "api/event_channel.hpp"

namespace zolvar::api {

bool EventChannel::send(std::string event) { return send_all({std::move(event)}); }

bool EventChannel::send_all(std::vector<std::string> events) {
  std::size_t next = 0;
  while (next < events.size()) {
    std::unique_lock lock(mutex_);
    // Waits only for room or a gone receiver. With capacity 100 and 250 events, it takes at least
    // three turns, pushing up to 100 each, and each later turn waits until the reader has drained
    // some.
    room_.wait(lock, [&] { return receiver_closed_ || queue_.size() < capacity_; });
    if (receiver_closed_ || sender_closed_) return false;
    const bool was_empty = queue_.empty();
    while (next < events.size() && queue_.size() < capacity_) queue_.push_back(std::move(events[next++]));
    items_.notify_one();
    // Wakes only on the turn that made the queue non-empty. wake releases the lock, so the next
    // turn takes it afresh.
    if (was_empty) {
      wake(lock);
    }
  }
  return true;
}

void EventChannel::close_sender() {
  std::unique_lock lock(mutex_);
  if (sender_closed_) return;
  sender_closed_ = true;
  // Let go outside the lock: what is kept may take locks of its own.
  auto kept = std::move(kept_);
  kept_.clear();
  items_.notify_all();
  wake(lock);
  kept.clear();
}

void EventChannel::keep_until_sender_closes(std::shared_ptr<void> held) {
  std::unique_lock lock(mutex_);
  if (sender_closed_) {
    lock.unlock();
    held.reset();
    return;
  }
  kept_.push_back(std::move(held));
}

std::vector<std::string> EventChannel::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  room_.notify_all();
  return out;
}

std::optional<std::string> EventChannel::pop() {
  std::unique_lock lock(mutex_);
  items_.wait(lock, [&] { return !queue_.empty() || sender_closed_; });
  if (queue_.empty()) return std::nullopt;
  std::string event = std::move(queue_.front());
  queue_.pop_front();
  room_.notify_all();
  return event;
}

bool EventChannel::finished() {
  std::lock_guard lock(mutex_);
  return sender_closed_ && queue_.empty();
}

void EventChannel::close_receiver() {
  std::function<void()> gone;
  {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    // Queued events are discarded since nobody will read them. The room this frees lets a waiting
    // sender wake and see the closed receiver.
    queue_.clear();
    room_.notify_all();
    gone = std::move(receiver_gone_);
    receiver_gone_ = nullptr;
  }
  if (gone) gone();
}

void EventChannel::when_receiver_closes(std::function<void()> gone) {
  {
    std::lock_guard lock(mutex_);
    if (!receiver_closed_) {
      receiver_gone_ = std::move(gone);
      return;
    }
  }
  if (gone) gone();
}

bool EventChannel::receiver_closed() {
  std::lock_guard lock(mutex_);
  return receiver_closed_;
}

void EventChannel::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

void EventChannel::wake(std::unique_lock<std::mutex>& lock) {
  // Called outside the lock, so the waker may post work that takes it.
  auto waker = waker_;
  lock.unlock();
  if (waker) waker();
}

}  // namespace zolvar::api
