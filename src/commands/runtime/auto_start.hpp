// auto_start_runtime: the launch-time start of llama-server.
//
// The start-up hook spawns it once per launch on a task thread; nobody waits
// for it. After timings.auto_start_delay it launches the server on the active
// model when manager.autoStartRuntime is on, a model is active and the status
// is not `running`, stores the handle in the slot and probes it. Only a
// server that answers changes the status record (to `running`); nothing else
// does, no event is emitted, and a server that never answers is left running
// in the slot. It reports only through the log (info and warn), never fails,
// and takes each AppState lock only for a copy or a write.
#pragma once

#include <memory>

#include "commands/runtime/launcher.hpp"

namespace zolvar {
class AppState;
namespace infra {
class EventSink;
}
}  // namespace zolvar

namespace zolvar::commands::runtime {

void auto_start_runtime(std::shared_ptr<AppState> state, infra::EventSink& events, const RuntimeTimings& timings = {},
                        const BinarySearch& search = {});

}  // namespace zolvar::commands::runtime
