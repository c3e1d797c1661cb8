#include "commands/runtime/operations.hpp"

#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "state/app_state.hpp"

namespace zolvar::commands::runtime {

// The launch of one start or switch, shared with the starts that join it
// and with the operations it gave way to. Guarded by the turns' mutex;
// `changed` tells when `outcome` is set.
struct LaunchShare {
  std::optional<std::string> model_id;
  std::optional<Result<LaunchOutcome>> outcome;  // set once, by the operation that leads it
  // Set when the next operation took its ticket: what it is, and its launch
  // when it is a start or a switch.
  std::optional<Overtaker> overtaker;
  std::shared_ptr<LaunchShare> next;
};

namespace {

// Takes a ticket under `held` for an operation whose launch is `share`
// (null for a stop), and tells the launch it overtakes what came.
std::unique_ptr<Turn> take_turn(RuntimeTurns& turns, const std::unique_lock<std::mutex>& held,
                                RuntimeOperationKind kind, const std::optional<std::string>& model_id,
                                std::shared_ptr<LaunchShare> share) {
  if (turns.launch && !turns.launch->overtaker) {
    turns.launch->overtaker = Overtaker{kind, model_id.value_or("")};
    turns.launch->next = share;
  }
  turns.launch = std::move(share);
  return std::make_unique<Turn>(turns, held);
}

Result<LaunchOutcome> wait_for(RuntimeTurns& turns, const std::shared_ptr<LaunchShare>& share) {
  std::unique_lock lock(turns.mutex);
  turns.changed.wait(lock, [&] { return share->outcome.has_value(); });
  return *share->outcome;
}

// Hands the outcome to everyone waiting for `share`, once, also when the
// leader leaves by an exception, so that nobody waits for ever.
class Leading {
 public:
  Leading(RuntimeTurns& turns, std::shared_ptr<LaunchShare> share) : turns_(turns), share_(std::move(share)) {}
  Leading(const Leading&) = delete;
  Leading& operator=(const Leading&) = delete;
  ~Leading() {
    if (share_) publish(fail(ZolvarError::runtime("The runtime operation under way ended without an answer")));
  }
  void publish(const Result<LaunchOutcome>& outcome) {
    {
      std::lock_guard lock(turns_.mutex);
      share_->outcome = outcome;
    }
    turns_.changed.notify_all();
    share_.reset();
  }

 private:
  RuntimeTurns& turns_;
  std::shared_ptr<LaunchShare> share_;
};

LaunchOutcome superseded_outcome() {
  LaunchOutcome out;
  out.stop = LaunchStop::Superseded;
  return out;
}

// What overtook the operation of `share`: the next operation to take a
// ticket, or the exit when none did.
Overtaker overtaker_of(const LaunchShare& share) {
  return share.overtaker.value_or(Overtaker{RuntimeOperationKind::Exit, {}});
}

// A start whose launch gave way to a newer start or switch answers that
// launch's outcome, and so on down the chain; one that gave way to a stop
// or the exit answers Superseded with what overtook it.
Result<LaunchOutcome> follow(RuntimeTurns& turns, std::shared_ptr<LaunchShare> share, Result<LaunchOutcome> outcome) {
  while (outcome && outcome->stop == LaunchStop::Superseded) {
    std::shared_ptr<LaunchShare> next;
    {
      std::lock_guard lock(turns.mutex);
      next = share->next;
      if (!next) outcome->overtaken_by = overtaker_of(*share);
    }
    if (!next) break;
    share = std::move(next);
    outcome = wait_for(turns, share);
  }
  return outcome;
}

}  // namespace

Result<LaunchOutcome> start_operation(AppState& state, LaunchRequest request) {
  RuntimeTurns& turns = state.runtime_turns;
  std::shared_ptr<LaunchShare> share;
  std::unique_ptr<Turn> turn;
  std::optional<std::string> model_id;
  {
    // The configuration's model is read and the ticket taken in one hold
    // of its lock, as a switch changes the model and takes its ticket, so
    // that a start that sees a switch's model comes after that switch.
    auto config = state.config.read();
    if (!config) return fail(poisoned_error(request.locks.config));
    model_id = (*config)->active_model_id;
    std::unique_lock lock(turns.mutex);
    if (!turns.closed && turns.launch && !turns.launch->outcome && !turns.launch->overtaker &&
        turns.launch->model_id == model_id) {
      share = turns.launch;
    } else {
      share = std::make_shared<LaunchShare>();
      share->model_id = model_id;
      turn = take_turn(turns, lock, RuntimeOperationKind::Start, model_id, share);
    }
  }
  if (!turn) return follow(turns, share, wait_for(turns, share));

  Result<LaunchOutcome> outcome = superseded_outcome();
  {
    Leading leading(turns, share);
    if (turn->wait_for_turn()) {
      auto status = read_status(state, request.locks.status);
      if (!status) {
        outcome = fail(status.error());
      } else if (status->status == types::RuntimeState::Running) {
        LaunchOutcome out;
        out.stop = LaunchStop::AlreadyRunning;
        out.running = *status;
        out.pid = status->pid.value_or(0);
        outcome = out;
      } else if (!model_id) {
        outcome = LaunchOutcome{};  // NoActiveModel
      } else {
        request.model_id = model_id;
        request.model_path.reset();
        outcome = launch_runtime(state, request, turn.get());
      }
    }
    leading.publish(outcome);
    // The turn ends here, before any following: the operation that
    // overtook this one waits for it.
    turn.reset();
  }
  return follow(turns, share, std::move(outcome));
}

Result<LaunchOutcome> switch_operation(AppState& state, const std::string& model_id,
                                       const std::function<Status(ConfigCell&)>& activate,
                                       const std::function<Result<LaunchOutcome>(Turn&)>& body,
                                       std::string_view config_lock) {
  RuntimeTurns& turns = state.runtime_turns;
  auto share = std::make_shared<LaunchShare>();
  share->model_id = model_id;
  std::unique_ptr<Turn> turn;
  {
    auto config = state.config.write();
    if (!config) return fail(poisoned_error(config_lock));
    ZTRY(activate(**config));
    std::unique_lock lock(turns.mutex);
    turn = take_turn(turns, lock, RuntimeOperationKind::Switch, model_id, share);
  }
  Result<LaunchOutcome> outcome = superseded_outcome();
  {
    Leading leading(turns, share);
    if (turn->wait_for_turn()) outcome = body(*turn);
    leading.publish(outcome);
    turn.reset();
  }
  // A switch follows nobody: it answers what overtook it.
  if (outcome && outcome->stop == LaunchStop::Superseded) {
    std::lock_guard lock(turns.mutex);
    outcome->overtaken_by = overtaker_of(*share);
  }
  return outcome;
}

Result<types::RuntimeStatus> stop_operation(AppState& state, std::string_view child_lock, std::string_view status_lock,
                                            std::chrono::milliseconds limit, std::uint32_t* stopped_pid) {
  RuntimeTurns& turns = state.runtime_turns;
  std::unique_ptr<Turn> turn;
  {
    std::unique_lock lock(turns.mutex);
    turn = take_turn(turns, lock, RuntimeOperationKind::Stop, std::nullopt, nullptr);
  }
  // A stop runs also when a newer operation came meanwhile: it is quick,
  // and the newer one then acts on what the stop left.
  (void)turn->wait_for_turn();
  return stop_server(state, child_lock, status_lock, limit, stopped_pid);
}

std::string describe(const Overtaker& overtaker) {
  switch (overtaker.kind) {
    case RuntimeOperationKind::Start:
      return fmt::format("a start of '{}'", overtaker.model_id);
    case RuntimeOperationKind::Switch:
      return fmt::format("a switch to '{}'", overtaker.model_id);
    case RuntimeOperationKind::Stop:
      return "a stop";
    case RuntimeOperationKind::Exit:
      return "the exit";
  }
  return "a later operation";
}

}  // namespace zolvar::commands::runtime
