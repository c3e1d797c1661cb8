// EventChannel: the bounded queue between one producer of server-sent events
// and the connection that writes them.
//
// The producer (one thread) puts whole events in with send(), which waits
// while the queue holds `capacity` events and the receiving side is still
// there; it answers false, at once, once the receiver is gone, so a producer
// learns that its client left. The producer ends the stream with
// close_sender() (also done by the Sender guard). The receiving side takes
// events without waiting (take_all) and is told through a waker, called on
// any thread, when the queue turns non-empty or the sender closes; pop()
// waits instead (for tests and tools). close_receiver() releases a producer
// that waits for room, and tells one that waits elsewhere
// (when_receiver_closes). Thread-safe; shared by reference count.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zolvar::api {

class EventChannel {
 public:
  static constexpr std::size_t kDefaultCapacity = 100;

  explicit EventChannel(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // Waits for room; false (the event dropped) once the receiver is gone.
  bool send(std::string event);
  // The events in order, as many at a time as there is room for, with one
  // wake-up per turn instead of one per event. False once the receiver is
  // gone (the rest are dropped).
  bool send_all(std::vector<std::string> events);
  void close_sender();

  // Everything queued, oldest first; never waits.
  std::vector<std::string> take_all();
  // The next event, waiting for it; none once the sender closed and the
  // queue is empty.
  std::optional<std::string> pop();
  // The sender closed and nothing is left.
  bool finished();
  // No more events are wanted; a waiting send() returns false.
  void close_receiver();
  bool receiver_closed();

  // Called when the queue turns non-empty and when the sender closes. Set it
  // before events may arrive; it must not call back into the channel.
  void set_waker(std::function<void()> waker);

  // Calls `gone` once, on the thread that closes the receiving end, when it
  // closes (at once when it already has): for a producer that waits on
  // something other than the channel, such as the inference server, and
  // must stop as soon as its client leaves. It must not call back into the
  // channel.
  void when_receiver_closes(std::function<void()> gone);

  // Keeps `held` until the sender closes (at once when it already has): for
  // what the producer's work costs, such as its request's share of the body
  // budget, which must last as long as the producer, not the connection.
  void keep_until_sender_closes(std::shared_ptr<void> held);

 private:
  void wake(std::unique_lock<std::mutex>& lock);

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable items_;
  std::deque<std::string> queue_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
  std::function<void()> waker_;
  std::function<void()> receiver_gone_;
  std::vector<std::shared_ptr<void>> kept_;
};

// Closes the sender when the producer's scope ends, however it ends.
class EventSender {
 public:
  explicit EventSender(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {}
  ~EventSender() {
    if (channel_) channel_->close_sender();
  }
  EventSender(EventSender&&) = default;
  EventSender& operator=(EventSender&&) = delete;
  EventSender(const EventSender&) = delete;

  bool send(std::string event) const { return channel_->send(std::move(event)); }
  bool send_all(std::vector<std::string> events) const { return channel_->send_all(std::move(events)); }
  bool client_gone() const { return channel_->receiver_closed(); }
  void when_client_goes(std::function<void()> gone) const { channel_->when_receiver_closes(std::move(gone)); }

 private:
  std::shared_ptr<EventChannel> channel_;
};

}  // namespace zolvar::api
