// POST /v1/runtime/start and POST /v1/runtime/stop.
//
// start runs the one launch procedure (commands/runtime/launch.hpp) on the
// configured model, blocking up to the probe attempts, and maps where it
// stopped to its own replies and status texts; stop kills the server in the
// slot, waits for it and resets the record.
// Both change the same status record and child-process slot as the desktop
// commands, each lock held only for a copy or a write. A start that comes
// while another start (this route's or the desktop's) is under way joins it
// and answers that launch's outcome (commands/runtime/shared_start.hpp). A
// start whose server is taken out of the slot while it waits (a stop, a
// switch, the auto-start) ends with the readiness error and leaves record
// and slot to whoever replaced it (after a stop the failure is still
// recorded). A poisoned lock answers none.
#pragma once

#include <optional>

#include "api/router.hpp"

namespace zolvar::api::routes::runtime {

RouteGroup routes();
std::optional<ApiReply> start_runtime(const ApiContext& ctx);
std::optional<ApiReply> stop_runtime(const ApiContext& ctx);

}  // namespace zolvar::api::routes::runtime
