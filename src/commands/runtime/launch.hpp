// launch_runtime: the one procedure that starts the inference server, used by
// start_runtime, switch_model, the launch-time auto-start and the local API's
// start route.
//
// In order: copy the launch settings out of the configuration; take the model
// (the one asked for, or the configured active model) and its file (the one
// given, or the installed model's path); resolve the executable; call the
// caller's `before_spawn`; spawn the server; put its handle into the child
// slot (replacing, and so killing, whatever was there); probe until it
// answers, it ends, or its handle leaves the slot (a stop, a later launch);
// then settle.
//
// The launch runs in its operation's turn (operations.hpp), so no other
// start, switch or stop changes the slot or the record meanwhile. Settling
// decides the record, under AppState::runtime_launches, against a server
// that ends by itself at the same moment:
// - A newer operation overtook the launch (`turn` says so; the probe's
//   pauses end at once then): its own server is taken out of the slot,
//   killed and waited for, and the record is left to the newer operation
//   (Superseded).
// - Our server answered and is still in the slot: the running record is
//   written and `on_running` called under that status-lock hold.
// - Our server is in the slot but did not answer: it is taken out (and
//   killed and waited for before the call returns), unless
//   `keep_unready_server` keeps a server that is merely slow; the record is
//   the caller's `failure_record`.
// - Our server is not in the slot (it ended by itself, the exit closed the
//   slot, or the launch never got that far): the record is the caller's
//   `failure_record`.
// Only our own server is ever taken out or killed here.
//
// A server that settled as running is followed afterwards: when it ends by
// itself while its handle is still in the slot (a crash, the out-of-memory
// killer, a user's kill), its handle leaves the slot (so the rest of its
// group is killed, and the child reaped once the group is empty), the
// running record that names it becomes `error` with "llama-server exited
// unexpectedly (exited with status N)" or "(was ended by signal N)",
// runtime.pid is removed, and `events` (when given) is sent
// runtime_status_changed {modelId, status "error"}. Nothing restarts it.
//
// The outcome says where the launch stopped, and each caller maps it to its
// own texts and events. Failure (the Result's error) is only a poisoned lock,
// the database's poisoned-lock error (unless `store_error_is_not_installed`),
// or what `before_spawn` answers; with a poisoned child slot the new server
// is killed before the error is answered.
//
// Blocks the calling thread for the probe (up to probe_attempts times the
// probe interval and time-out): run it on the executor, never on the main
// loop or an I/O thread. Takes the AppState locks one at a time, never two
// together (runtime_launches excepted, which is taken first), and none
// across the spawn, the probe or a kill. Without a turn (tests of the
// launch itself) nothing overtakes it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/runtime/launcher.hpp"
#include "commands/runtime/runtime_state.hpp"
#include "commands/runtime/turns.hpp"
#include "infra/event_sink.hpp"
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

struct LaunchOutcome;

// The record a launch that did not end Running, and was not overtaken,
// leaves (see the settling above), given the outcome and the record as it
// stands; nullopt leaves the record as it stands.
using FailureRecord =
    std::function<std::optional<types::RuntimeStatus>(const LaunchOutcome&, const types::RuntimeStatus& current)>;

// What the launchers' failure records say; each launcher has its own texts.
struct FailureTexts {
  // A failed spawn: this prefix before the system's text; nullopt leaves
  // the record as it stands.
  std::optional<std::string> spawn_failed_prefix;
  // A server that ended before it answered: this text; nullopt: the
  // server's own account (its exit and last log lines).
  std::optional<std::string> ended;
  // Every probe failed.
  std::string not_ready;
  // Only a record that claims a server (`starting` or `running`) is
  // replaced; any other stays as it stands.
  bool only_over_claims = false;
};

// The `error` record of the texts for SpawnFailed, Ended and NotReady (with
// the launch's model id and port), nullopt for every other stop.
FailureRecord failure_record(FailureTexts texts);
inline FailureTexts failure_texts(std::optional<std::string> spawn_failed_prefix, std::optional<std::string> ended,
                                  std::string not_ready, bool only_over_claims = false) {
  FailureTexts texts;
  texts.spawn_failed_prefix = std::move(spawn_failed_prefix);
  texts.ended = std::move(ended);
  texts.not_ready = std::move(not_ready);
  texts.only_over_claims = only_over_claims;
  return texts;
}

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
  // The record a launch that did not end Running, and was not overtaken,
  // leaves (see the settling above), given the outcome and the record as it
  // stands; nullopt leaves the record as it stands. Empty: nullopt.
  FailureRecord failure_record;
  // Told when a server that settled as running later ends by itself; may
  // be null. Must outlive the server's handle.
  infra::EventSink* events = nullptr;
  // The database's poisoned-lock error of the model lookup counts as
  // ModelNotInstalled instead of failing the launch.
  bool store_error_is_not_installed = false;
  // A server of ours that did not answer in time stays in the slot (it may
  // still be loading a large model) instead of being killed.
  bool keep_unready_server = false;
};

enum class LaunchStop {
  Running,            // the server answered; `running` holds the record written
  NoActiveModel,      // no model asked for and none configured
  ModelNotInstalled,  // no installed row (or no text path) for the model
  BinaryNotFound,     // `detail` holds the resolver's text
  SpawnFailed,        // `detail` holds the system's text; nothing runs
  NotReady,           // every probe failed, or the server left the slot
                      // (a stop, a later launch) before it counted as ready
  Ended,              // the server ended by itself before it answered (an
                      // answer from another process on the port does not
                      // count); `detail` holds its exit and last log lines;
                      // its handle has left the slot
  Superseded,         // a newer operation overtook it (`overtaken_by`); its
                      // server is gone and the record is the newer one's
  AlreadyRunning,     // a start found the record running (`running`); nothing
                      // was launched
};

struct LaunchOutcome {
  LaunchStop stop = LaunchStop::NoActiveModel;
  LaunchPlan plan;        // filled as far as the launch got
  std::uint32_t pid = 0;  // 0 until a server was spawned
  types::RuntimeStatus running;
  std::string detail;
  Overtaker overtaken_by;  // for Superseded
};

// `turn`: the turn of the operation the launch belongs to; null: none.
Result<LaunchOutcome> launch_runtime(AppState& state, const LaunchRequest& request, Turn* turn = nullptr);

}  // namespace zolvar::commands::runtime
