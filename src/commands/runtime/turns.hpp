// A turn of the runtime's operations (AppState::runtime_turns).
//
// Every start, switch and stop of llama-server takes a ticket and runs only
// when the operations before it are done, so that no two of them change the
// child slot or the record at once. Taking a ticket makes that operation the
// newest: the one running then is overtaken, and its waits (the probe's
// pauses, a switch's pause after the kill) end at once, so that it gives way
// promptly instead of finishing work that the newer operation undoes. The
// exit overtakes every operation, running, waiting or to come.
//
// A Turn is held by one operation on one thread; superseded() and pause()
// may be called from that thread only. Its end (destruction) hands the turn
// to the next ticket, once its own has come. Takes only the turns' own mutex, never while holding
// it across anything but the fields.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "state/app_state.hpp"

namespace zolvar::commands::runtime {

class Turn {
 public:
  // Takes the next ticket under `held`, a hold of turns.mutex, and makes
  // this operation the newest; wakes whatever waits, so that the operation
  // running gives way. The caller sets turns.launch for its own operation
  // under the same hold.
  Turn(RuntimeTurns& turns, const std::unique_lock<std::mutex>& held);
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn();

  // Waits until every earlier ticket's turn has ended (or the exit closed
  // the turns). False when the operation was overtaken meanwhile.
  bool wait_for_turn();

  // Whether a newer operation has taken a ticket since, or the exit came.
  bool superseded();

  // Waits `duration` unless overtaken first; false when overtaken.
  bool pause(std::chrono::milliseconds duration);

  std::uint64_t ticket() const { return ticket_; }

 private:
  bool superseded_locked() const;

  RuntimeTurns& turns_;
  std::uint64_t ticket_;
};

// What overtook an operation: the kind of the next operation to take a
// ticket, with its model for a start or a switch.
struct Overtaker {
  RuntimeOperationKind kind = RuntimeOperationKind::Stop;
  std::string model_id;
};

}  // namespace zolvar::commands::runtime
