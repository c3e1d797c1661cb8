#include "api/connections.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "api/api_context.hpp"

namespace zolvar::api {
namespace {

using Connection = Connections::Connection;

// How many bytes `c` is behind the minimum rate at `now`; none while it is
// not receiving a body, within the grace period, or keeping up.
std::optional<double> shortfall(const Connection& c, Connections::Clock::time_point now, const ApiLimits& limits) {
  if (c.phase != Connection::Phase::ReceivingBody || limits.min_body_rate == 0) return std::nullopt;
  const auto counted = now - c.since - limits.body_rate_grace;
  if (counted <= Connections::Clock::duration::zero()) return std::nullopt;
  const double due = std::chrono::duration<double>(counted).count() * static_cast<double>(limits.min_body_rate);
  const double behind = due - static_cast<double>(c.body_bytes);
  if (behind <= 0) return std::nullopt;
  return behind;
}

// Marks `c` as having given way. Called under the registry's lock; the
// share and the connection go in end_all, outside it.
void mark(Connection& c) {
  c.evicted = true;
  c.phase = Connection::Phase::Serving;  // no longer a candidate
}

// Outside the registry's lock: the budget and the closer take locks of
// their own.
void end_all(const std::vector<std::shared_ptr<Connection>>& gone) {
  for (const auto& c : gone) {
    // Set before the mark was made and never changed after it.
    if (c->body_hold) c->body_hold->revoke();
    if (c->close) c->close();
  }
}

}  // namespace

std::shared_ptr<Connection> Connections::admit(std::function<void()> close, const ApiLimits& limits) {
  std::vector<std::shared_ptr<Connection>> evicted;
  std::shared_ptr<Connection> admitted;
  {
    std::lock_guard lock(mutex_);
    if (open_.size() >= limits.max_connections) {
      const auto now = Clock::now();
      auto chosen = open_.end();
      for (auto it = open_.begin(); it != open_.end(); ++it) {
        if ((*it)->phase == Connection::Phase::WaitingForHead &&
            (chosen == open_.end() || (*it)->since < (*chosen)->since))
          chosen = it;
      }
      if (chosen == open_.end()) {
        double worst = 0;
        for (auto it = open_.begin(); it != open_.end(); ++it) {
          if (const auto behind = shortfall(**it, now, limits); behind && *behind > worst) {
            worst = *behind;
            chosen = it;
          }
        }
      }
      if (chosen == open_.end()) return nullptr;
      mark(**chosen);
      evicted.push_back(*chosen);
      open_.erase(chosen);
    }
    open_.push_back(std::make_shared<Connection>(std::move(close)));
    admitted = open_.back();
  }
  end_all(evicted);
  return admitted;
}

bool Connections::make_room(const Connection& asking, std::size_t bytes, const ApiLimits& limits) {
  std::vector<std::shared_ptr<Connection>> gone;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    std::vector<std::pair<double, std::shared_ptr<Connection>>> behind;
    for (const auto& c : open_) {
      if (c.get() == &asking || !c->body_hold || c->body_hold->bytes() == 0) continue;
      if (const auto by = shortfall(*c, now, limits)) behind.emplace_back(*by, c);
    }
    std::sort(behind.begin(), behind.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::size_t freed = 0;
    std::size_t taken = 0;
    while (freed < bytes && taken < behind.size()) freed += behind[taken++].second->body_hold->bytes();
    if (freed < bytes || taken == 0) return false;
    for (std::size_t i = 0; i < taken; ++i) {
      mark(*behind[i].second);
      gone.push_back(behind[i].second);
    }
    std::erase_if(open_, [](const auto& c) { return c->evicted; });
  }
  end_all(gone);
  return true;
}

void Connections::leave(const Connection& c) {
  std::lock_guard lock(mutex_);
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->get() == &c) {
      open_.erase(it);
      return;
    }
  }
}

// The share a connection lets go of is released after the registry's lock
// (declared before it): releasing takes the budget's lock.
bool Connections::start_waiting(Connection& c) {
  std::shared_ptr<BodyBudget::Hold> dropped;
  std::lock_guard lock(mutex_);
  if (c.evicted) return false;
  c.phase = Connection::Phase::WaitingForHead;
  c.since = Clock::now();
  dropped = std::move(c.body_hold);
  return true;
}

bool Connections::start_body(Connection& c, std::shared_ptr<BodyBudget::Hold> hold) {
  std::lock_guard lock(mutex_);
  if (c.evicted) return false;
  c.phase = Connection::Phase::ReceivingBody;
  c.since = Clock::now();
  c.body_bytes = 0;
  // A share this replaces (none in practice) goes with `hold`, after the lock.
  std::swap(c.body_hold, hold);
  return true;
}

bool Connections::body_progress(Connection& c, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  c.body_bytes = bytes;
  return !c.evicted;
}

bool Connections::make_room_for(const Connection& asking, BodyBudget& budget, std::size_t cost,
                                const ApiLimits& limits) {
  const std::size_t free = budget.available();
  return cost <= free || make_room(asking, cost - free, limits);
}

void Connections::drop_body(Connection& c) {
  std::shared_ptr<BodyBudget::Hold> dropped;
  std::lock_guard lock(mutex_);
  c.phase = Connection::Phase::Serving;
  dropped = std::move(c.body_hold);
}

bool Connections::start_serving(Connection& c) {
  std::shared_ptr<BodyBudget::Hold> dropped;
  std::lock_guard lock(mutex_);
  if (c.evicted) return false;
  c.phase = Connection::Phase::Serving;
  // The body is whole: from here on its share is the request's to keep.
  dropped = std::move(c.body_hold);
  return true;
}

}  // namespace zolvar::api
