// The runtime commands of the front end: start, stop and report on the
// llama-server child process, read its log, and configure its executable.
//
// start_runtime and stop_runtime block their calling thread for the launch,
// the probe or the kill and wait (the dispatcher runs them as tasks); the
// others are quick. Every function is safe from any thread and takes the
// runtime-status lock, the child-process lock and the configuration lock one
// at a time, never two together, and none across a launch, probe or wait.
// Starts, stops and switches (also the local API's and the auto-start) run
// one at a time, and the one that came last decides (operations.hpp):
// starts that overlap share one launch and all answer its outcome; a stop
// during a start ends it, and the start answers that a stop ended it.
//
// Events: a start_runtime that leads its launch emits runtime_status_changed
// {modelId, status "starting"} after the starting record is written, and
// {modelId, pid, port, status "running"} under the same status-lock hold
// that writes the running record; a server it started that later ends by
// itself sends {modelId, status "error"} once its record says so (see
// launch.hpp). A start that joined another's launch emits nothing of its
// own. Nothing else emits.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "commands/runtime/launch.hpp"
#include "infra/result.hpp"
#include "types/runtime.hpp"

namespace zolvar {
class AppState;
struct ZolvarPaths;
namespace infra {
class EventSink;
}
}  // namespace zolvar

namespace zolvar::commands::runtime {

// A running record (as it stands once the start's turn came) is answered
// unchanged without launching. Otherwise launches on the configured active
// model and answers the running record
// once the server answers; see the .cpp for each failure's record.
Result<types::RuntimeStatus> start_runtime(AppState& state, infra::EventSink& events,
                                           const RuntimeOptions& options = {});

// Kills the server in the slot (if any), writes the stopped record, waits up
// to `limit` until the server is gone and answers that record (see
// stop_server, also for a server that does not end in time). Succeeds also
// when nothing ran.
Result<types::RuntimeStatus> stop_runtime(AppState& state, std::chrono::milliseconds limit = kStopLimit);

Result<types::RuntimeStatus> get_runtime_status(AppState& state);

// The last 100 lines of runtime.log, newest first, read from its last MiB
// (see runtime_log.hpp; invalid UTF-8 becomes U+FFFD); none when the file
// does not exist. Io error when it cannot be read or is not a regular file.
// Blocking file I/O: the dispatcher runs it as a task.
Result<std::vector<std::string>> read_runtime_logs(const ZolvarPaths& paths);

// Stores `path` as runtime.binaryPath and saves config.json; fails with
// "Binary not found: {}" when nothing exists at `path`, and with "Invalid
// binary path: it contains a NUL character" for a path holding a NUL byte.
Status set_runtime_binary_path(AppState& state, const std::string& path);

}  // namespace zolvar::commands::runtime
