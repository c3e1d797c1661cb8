// auto_start_runtime: the launch-time start of llama-server.
//
// The start-up hook spawns it once per launch on a task thread; nobody waits
// for it. After timings.auto_start_delay it launches the server on the active
// model when manager.autoStartRuntime is on, a model is active and the status
// is not `running`, stores the handle in the slot and probes it, as a start
// of the runtime's one owner (operations.hpp): a start that is under way
// when it looks (the window's, the local API's) is joined instead, and a
// start that comes while it probes joins it; a stop or a switch ends it,
// with an info line saying what did. A server
// that answers makes the record `running`; one that never answers is killed,
// and the record, untouched otherwise, becomes `error` only when it still
// claimed a server (`starting` or `running`) that no launch is bringing up
// any more (see launch.hpp). No event is emitted for the start itself; a
// server that later ends by itself is told to `events` (when given) as
// runtime_status_changed, so the window sees it; `events` must outlive the
// server's handle. It reports only through the
// log (info and warn), never fails, and takes each AppState lock only for a
// copy or a write.
#pragma once

#include <memory>

#include "commands/runtime/launcher.hpp"
#include "infra/event_sink.hpp"

namespace zolvar {
class AppState;
}  // namespace zolvar

namespace zolvar::commands::runtime {

void auto_start_runtime(std::shared_ptr<AppState> state, const RuntimeTimings& timings = {},
                        const BinarySearch& search = {}, infra::EventSink* events = nullptr);

}  // namespace zolvar::commands::runtime
