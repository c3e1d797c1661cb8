#include "api/connections.hpp"

#include <optional>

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

}  // namespace

std::shared_ptr<Connection> Connections::admit(std::function<void()> close, const ApiLimits& limits) {
  std::shared_ptr<Connection> evicted;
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
      evicted = *chosen;
      evicted->evicted = true;
      open_.erase(chosen);
    }
    open_.push_back(std::make_shared<Connection>(std::move(close)));
    admitted = open_.back();
  }
  // Outside the lock: the closer may take locks of its own.
  if (evicted && evicted->close) evicted->close();
  return admitted;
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

bool Connections::start_waiting(Connection& c) {
  std::lock_guard lock(mutex_);
  c.phase = Connection::Phase::WaitingForHead;
  c.since = Clock::now();
  return !c.evicted;
}

bool Connections::start_body(Connection& c) {
  std::lock_guard lock(mutex_);
  c.phase = Connection::Phase::ReceivingBody;
  c.since = Clock::now();
  c.body_bytes = 0;
  return !c.evicted;
}

bool Connections::body_progress(Connection& c, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  c.body_bytes = bytes;
  return !c.evicted;
}

bool Connections::start_serving(Connection& c) {
  std::lock_guard lock(mutex_);
  c.phase = Connection::Phase::Serving;
  return !c.evicted;
}

}  // namespace zolvar::api
