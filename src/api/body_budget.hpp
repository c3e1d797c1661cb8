// BodyBudget: the memory that request bodies may take at once
// (ApiLimits::body_memory).
//
// A Hold is what one body takes. It may grow while the body arrives (a body
// in chunks is charged for what has been read, not for what it might
// become) and gives everything back when it goes. It is shared by the
// body's connection, the connection registry (which may make a body that
// falls behind give its share back at once, see Connections::make_room) and,
// for an event stream, the stream's producer, which keeps the parsed request.
// A Hold keeps its budget alive, so it may outlive the server that took it.
// Thread-safe: every change of a hold happens under the budget's mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace zolvar::api {

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  class Hold {
   public:
    Hold(std::shared_ptr<BodyBudget> budget, std::size_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Takes more so that the hold is `bytes` in all; a hold never shrinks.
    // False, and the hold unchanged, when the rest does not fit or the hold
    // was revoked.
    bool grow_to(std::size_t bytes);
    // Gives everything back now. The hold stays empty: it never grows again.
    void revoke();
    bool revoked() const;
    // What the hold takes now. Read without the budget's lock, so that the
    // registry may weigh holds under its own.
    std::size_t bytes() const { return bytes_.load(); }

   private:
    const std::shared_ptr<BodyBudget> budget_;
    std::atomic<std::size_t> bytes_;  // written under the budget's mutex
    bool revoked_ = false;            // guarded by the budget's mutex
  };

  static std::shared_ptr<BodyBudget> create(std::size_t total);

  // Null when `bytes` do not fit in what is left.
  std::shared_ptr<Hold> take(std::size_t bytes);
  // What is left now; another thread may take it the next moment.
  std::size_t available();

 private:
  explicit BodyBudget(std::size_t total) : free_(total) {}

  mutable std::mutex mutex_;
  std::size_t free_;
};

}  // namespace zolvar::api
