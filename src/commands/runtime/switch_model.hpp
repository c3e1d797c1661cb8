// switch_model: makes an installed model the active one and restarts the
// inference server on it.
//
// Order matters and is what callers may rely on: the model's row and file
// are checked first (nothing changes on those failures); then activeModelId
// is set and config.json saved; then, in the switch's turn of the runtime's
// operations (operations.hpp), a running server is ended as a stop ends it
// (followed by a short pause, so the port is free again), and the new
// server launched and probed. An old server whose end cannot be confirmed
// within kStopLimit fails the switch with the stop's not-ended text and
// error record (its end goes on in the background), and nothing is
// launched. A failure after the save leaves the configuration naming the
// new model. A server that does not answer in time is left running in the
// slot, with the record `error`. A newer operation (a stop, another switch,
// a start of another model, the exit) ends the switch where it is; the
// switch then fails with "The switch to '<id>' was ended by <what>" and the
// newer operation decides the record; a start of the same model joins the
// switch's launch instead.
//
// Blocks the calling thread for the kill, the pause, the launch and the
// probe (the dispatcher runs it as a task); safe from any thread. Locks are
// taken one at a time and never across a wait. Events: runtime_status_changed
// {modelId, status "switching"} after the starting record, {modelId,
// status "running"} under the hold that writes the running record, and
// {modelId, status "error"} when that server later ends by itself.
#pragma once

#include <string>

#include "commands/runtime/runtime_commands.hpp"
#include "infra/event_sink.hpp"
#include "infra/result.hpp"

namespace zolvar {
class AppState;
}

namespace zolvar::commands::runtime {

Status switch_model(AppState& state, infra::EventSink& events, const std::string& model_id,
                    const RuntimeOptions& options = {});

}  // namespace zolvar::commands::runtime
