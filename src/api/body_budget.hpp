// BodyBudget: the memory that request bodies may take at once
// (ApiLimits::body_memory).
//
// A Hold is what one body takes. It may grow while the body arrives (a body
// in chunks is charged for what has been read, not for what it might
// become) and gives everything back when it goes. A Hold keeps its budget
// alive, so it may outlive the server that took it (an event stream's
// producer keeps its request's share until it ends). Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zolvar::api {

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  class Hold {
   public:
    Hold(std::shared_ptr<BodyBudget> budget, std::size_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}
    Hold(Hold&& o) noexcept : budget_(std::move(o.budget_)), bytes_(std::exchange(o.bytes_, 0)) {}
    Hold& operator=(Hold&& o) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    // Takes more so that the hold is `bytes` in all; a hold never shrinks.
    // False, and the hold unchanged, when the rest does not fit.
    bool grow_to(std::size_t bytes);
    std::size_t bytes() const { return bytes_; }

   private:
    void release();

    std::shared_ptr<BodyBudget> budget_;
    std::size_t bytes_;
  };

  static std::shared_ptr<BodyBudget> create(std::size_t total);

  // None when `bytes` do not fit in what is left.
  std::optional<Hold> take(std::size_t bytes);

 private:
  explicit BodyBudget(std::size_t total) : free_(total) {}
  bool take_more(std::size_t bytes);
  void give(std::size_t bytes);

  std::mutex mutex_;
  std::size_t free_;
};

}  // namespace zolvar::api
