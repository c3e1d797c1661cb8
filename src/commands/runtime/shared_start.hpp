// The one launch that starts sent together share.
//
// The start command (start_runtime) and the local API's start route launch
// through shared_start. A start that finds no other start under way leads:
// it runs launch_runtime with its own request. A start that comes while one
// is under way joins it and waits for that launch's outcome instead of
// launching a server of its own, which would replace (and so kill) the
// server being probed and leave every earlier start to report a failure
// for a launch that went well. Each caller maps the shared outcome to its
// own answer, so starts that overlap all answer what became of the one
// launch: running with its pid and port, or its failure. A joining start's
// request is not used: the leader's texts decide the record, and only the
// leader sends its events.
//
// Only starts share. A switch, a stop and the launch-time auto-start act on
// their own, and settle against a start as launch.hpp describes.
//
// Blocks for the whole launch (leader and joiners alike): run it on the
// executor, never on the main loop or an I/O thread. Safe from any thread.
#pragma once

#include "commands/runtime/launch.hpp"

namespace zolvar::commands::runtime {

Result<LaunchOutcome> shared_start(AppState& state, const LaunchRequest& request);

}  // namespace zolvar::commands::runtime
