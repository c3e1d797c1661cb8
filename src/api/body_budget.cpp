/*
 * Keeps the budget's free count under one mutex. take charges a new hold up front, grow_to charges
 * only the difference from what the hold already has, and revoke gives everything back to free_.
 */
#include "api/body_budget.hpp"

namespace zolvar::api {

BodyBudget::Hold::~Hold() { revoke(); }

bool BodyBudget::Hold::grow_to(std::size_t bytes) {
  std::lock_guard lock(budget_->mutex_);
  if (revoked_) return false;
  const std::size_t held = bytes_.load();
  // Growing a 4096-byte hold to 10000 with 5000 free charges 5904. Asking for 4096 or less
  // succeeds and charges nothing.
  if (bytes <= held) return true;
  if (bytes - held > budget_->free_) return false;
  budget_->free_ -= bytes - held;
  bytes_.store(bytes);
  return true;
}

void BodyBudget::Hold::revoke() {
  std::lock_guard lock(budget_->mutex_);
  revoked_ = true;
  budget_->free_ += bytes_.exchange(0);
}

bool BodyBudget::Hold::revoked() const {
  std::lock_guard lock(budget_->mutex_);
  return revoked_;
}

std::shared_ptr<BodyBudget> BodyBudget::create(std::size_t total) {
  return std::shared_ptr<BodyBudget>(new BodyBudget(total));
}

std::shared_ptr<BodyBudget::Hold> BodyBudget::take(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    if (bytes > free_) return nullptr;
    free_ -= bytes;
  }
  return std::make_shared<Hold>(shared_from_this(), bytes);
}

std::size_t BodyBudget::available() {
  std::lock_guard lock(mutex_);
  return free_;
}

}  // namespace zolvar::api
