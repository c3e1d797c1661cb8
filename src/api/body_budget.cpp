#include "api/body_budget.hpp"

#include <utility>

namespace zolvar::api {

BodyBudget::Hold& BodyBudget::Hold::operator=(Hold&& o) noexcept {
  if (this != &o) {
    release();
    budget_ = std::move(o.budget_);
    bytes_ = std::exchange(o.bytes_, 0);
  }
  return *this;
}

bool BodyBudget::Hold::grow_to(std::size_t bytes) {
  if (!budget_ || bytes <= bytes_) return true;
  if (!budget_->take_more(bytes - bytes_)) return false;
  bytes_ = bytes;
  return true;
}

void BodyBudget::Hold::release() {
  if (budget_) budget_->give(std::exchange(bytes_, 0));
  budget_.reset();
}

std::shared_ptr<BodyBudget> BodyBudget::create(std::size_t total) {
  return std::shared_ptr<BodyBudget>(new BodyBudget(total));
}

std::optional<BodyBudget::Hold> BodyBudget::take(std::size_t bytes) {
  if (!take_more(bytes)) return std::nullopt;
  return std::optional<Hold>(std::in_place, shared_from_this(), bytes);
}

bool BodyBudget::take_more(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (bytes > free_) return false;
  free_ -= bytes;
  return true;
}

void BodyBudget::give(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  free_ += bytes;
}

}  // namespace zolvar::api
