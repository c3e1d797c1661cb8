// launch_runtime: the one procedure that starts the inference server, used by
// start_runtime, switch_model, the launch-time auto-start and the local API's
// start route.
//
// In order: copy the launch settings out of the configuration; take the model
// (the one asked for, or the configured active model) and its file (the one
// given, or the installed model's path); resolve the executable; call the
// caller's `before_spawn`; spawn the server; put its handle into the child
// slot (replacing, and so killing, whatever was there); probe until it
// answers; write the running record and call `on_running` under that same
// status-lock hold, so no other write comes between record and event.
//
// The outcome says where the launch stopped, and each caller maps it to its
// own texts, events and status records; nothing here emits or writes an
// error record. After NotReady the server stays in the slot unless someone
// else took it out or replaced it meanwhile (a large model may still be
// loading): a caller that wants it gone takes it out itself.
// Failure (the Result's error) is only a poisoned lock, the database's
// poisoned-lock error (unless `store_error_is_not_installed`), or what
// `before_spawn` answers; with a poisoned child slot the new server is
// killed before the error is answered.
//
// Blocks the calling thread for the probe (up to probe_attempts times the
// probe interval and time-out): run it on the executor, never on the main
// loop or an I/O thread. Takes the AppState locks one at a time, never two
// together, and none across the spawn or the probe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/runtime/launcher.hpp"
#include "commands/runtime/runtime_state.hpp"
#include "infra/result.hpp"
#include "types/runtime.hpp"

namespace zolvar {
class AppState;
}

namespace zolvar::commands::runtime {

// What the launchers may be given instead of the production defaults.
struct RuntimeOptions {
  RuntimeTimings timings;
  BinarySearch search;
};

// The names a poisoned lock is reported under; each caller has its own.
struct LaunchLockNames {
  std::string_view config = "Config lock";
  std::string_view status = "Runtime status lock";
  std::string_view child = "Runtime child lock";
};

// What is known once the settings, the model and the executable are found.
struct LaunchPlan {
  LaunchSettings settings;
  std::string model_id;
  std::string model_path;
  std::string binary;
};

struct LaunchRequest {
  std::optional<std::string> model_id;    // nullopt: the configured active model
  std::optional<std::string> model_path;  // nullopt: the installed model's local path
  RuntimeOptions options;
  LaunchLockNames locks;
  // Runs after the executable is found, before the spawn (for example to
  // write the starting record); an error ends the launch with that error.
  std::function<Status(const LaunchPlan&)> before_spawn;
  // Runs under the status-lock hold that wrote the running record.
  std::function<void(const LaunchPlan&, std::uint32_t pid)> on_running;
  // The database's poisoned-lock error of the model lookup counts as
  // ModelNotInstalled instead of failing the launch.
  bool store_error_is_not_installed = false;
  // A server that answers the probe after it has left the child slot (a
  // stop took it out, or a later launch replaced it) ends as NotReady, and
  // no running record is written. Without it the record is written
  // whatever the slot holds by then.
  bool running_only_while_held = false;
};

enum class LaunchStop {
  Running,            // the server answered; `running` holds the record written
  NoActiveModel,      // no model asked for and none configured
  ModelNotInstalled,  // no installed row (or no text path) for the model
  BinaryNotFound,     // `detail` holds the resolver's text
  SpawnFailed,        // `detail` holds the system's text; nothing runs
  NotReady,           // every probe failed (or, with running_only_while_held,
                      // the server had left the slot when it answered)
  Ended,              // the server ended by itself before it answered (an
                      // answer from another process on the port does not
                      // count); `detail` holds its exit and last log lines;
                      // its handle has left the slot
};

struct LaunchOutcome {
  LaunchStop stop = LaunchStop::NoActiveModel;
  LaunchPlan plan;  // filled as far as the launch got
  std::uint32_t pid = 0;
  types::RuntimeStatus running;
  std::string detail;
};

Result<LaunchOutcome> launch_runtime(AppState& state, const LaunchRequest& request);

}  // namespace zolvar::commands::runtime
