// The one owner of the runtime's operations.
//
// Every start (the start_runtime command, POST /v1/runtime/start and the
// launch-time auto-start), every switch (switch_model), every stop (the
// stop_runtime command and POST /v1/runtime/stop) and the exit
// (stop_runtime_at_exit) goes through here. They run one at a time, in the
// order they came (turns.hpp), and the one that came last decides what
// runs and what the record says:
// - A start that comes while a start or a switch of the model it would
//   start is under way (the newest operation) joins that launch instead of
//   launching a server of its own, and answers its outcome.
// - Any other operation overtakes the one under way, which gives way at
//   once: a start or a switch that is probing stops probing, ends the server
//   it launched and leaves the record to the newer operation. Its callers
//   learn why: when a start or a switch overtook it, a start follows into
//   that launch and answers its outcome; otherwise (a stop, the exit, or for
//   a switch any newer operation) the outcome is Superseded, with the
//   operation that overtook it.
// - A start answers a running record as it stands (AlreadyRunning) once its
//   turn has come, so that starts sent one after another launch one server.
//
// Each function blocks its calling thread for its turn and the work (the
// probe, a kill and its wait): run them on the executor, never on the main
// loop or an I/O thread. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "commands/runtime/launch.hpp"
#include "commands/runtime/runtime_state.hpp"
#include "commands/runtime/turns.hpp"
#include "infra/result.hpp"

namespace zolvar::commands::runtime {

// A start on the configured active model (request.model_id and
// request.model_path are ignored): joins the launch under way, or leads
// its own in its turn. A joining start's request is not used: the leader's
// texts decide the record, and only the leader's callbacks run.
Result<LaunchOutcome> start_operation(AppState& state, LaunchRequest request);

// A switch to `model_id`: `activate` runs under the configuration's write
// lock (it makes the model the active one and saves; an error there ends
// the switch before it takes a ticket, so that tickets follow the order of
// the configuration's changes); then, in its turn, `body` does the switch's
// work. A switch overtaken before its turn came answers Superseded.
Result<LaunchOutcome> switch_operation(AppState& state, const std::string& model_id,
                                       const std::function<Status(ConfigCell&)>& activate,
                                       const std::function<Result<LaunchOutcome>(Turn&)>& body,
                                       std::string_view config_lock);

// stop_server (runtime_state.hpp) in its turn. `stopped_pid` as there.
Result<types::RuntimeStatus> stop_operation(AppState& state, std::string_view child_lock, std::string_view status_lock,
                                            std::chrono::milliseconds limit = kStopLimit,
                                            std::uint32_t* stopped_pid = nullptr);

// "a stop", "the exit", "a switch to 'm2'", "a start of 'm2'": for the
// texts that say what overtook an operation.
std::string describe(const Overtaker& overtaker);

}  // namespace zolvar::commands::runtime
