#include "commands/runtime/turns.hpp"

namespace zolvar::commands::runtime {

Turn::Turn(RuntimeTurns& turns, const std::unique_lock<std::mutex>&) : turns_(turns), ticket_(turns.next_ticket++) {
  turns.changed.notify_all();
}

Turn::~Turn() {
  {
    std::unique_lock lock(turns_.mutex);
    // Tickets are served in order: a turn left before it came (an
    // operation that failed on the way) still waits for it, so that the
    // tickets after it are served; the exit lets every operation go.
    turns_.changed.wait(lock, [this] { return turns_.serving == ticket_ || turns_.closed; });
    if (turns_.serving == ticket_) ++turns_.serving;
  }
  turns_.changed.notify_all();
}

bool Turn::wait_for_turn() {
  std::unique_lock lock(turns_.mutex);
  turns_.changed.wait(lock, [this] { return turns_.serving == ticket_ || turns_.closed; });
  return !superseded_locked();
}

bool Turn::superseded() {
  std::lock_guard lock(turns_.mutex);
  return superseded_locked();
}

bool Turn::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(turns_.mutex);
  return !turns_.changed.wait_for(lock, duration, [this] { return superseded_locked(); });
}

bool Turn::superseded_locked() const { return turns_.closed || turns_.next_ticket != ticket_ + 1; }

}  // namespace zolvar::commands::runtime
