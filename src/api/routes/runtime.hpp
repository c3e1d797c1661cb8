// POST /v1/runtime/start and POST /v1/runtime/stop.
//
// start runs the one launch procedure (commands/runtime/launch.hpp) on the
// configured model, blocking up to the probe attempts, and maps where it
// stopped to its own replies and status texts; stop kills the server in the
// slot, waits for it and resets the record.
// Both are operations of the runtime's one owner (commands/runtime/
// operations.hpp), with the desktop commands and the auto-start: one at a
// time, the one that came last deciding. A start that comes while another
// start of the same model (this route's, the desktop's, the auto-start) is
// under way joins it and answers that launch's outcome; a start that a stop
// or the exit ended answers {"message": "Runtime start was ended by a stop",
// "status": "error"}. A poisoned lock answers none.
#pragma once

#include <optional>

#include "api/router.hpp"

namespace zolvar::api::routes::runtime {

RouteGroup routes();
std::optional<ApiReply> start_runtime(const ApiContext& ctx);
std::optional<ApiReply> stop_runtime(const ApiContext& ctx);

}  // namespace zolvar::api::routes::runtime
