// The runtime parts of AppState as the launchers use them: the status record,
// the child-process slot and the launch settings copied out of the
// configuration.
//
// Each function takes exactly one AppState lock (stop_server: the launches'
// lock first, then the others one at a time), for a copy or a write only,
// and releases it before returning; none waits on the network.
// A poisoned lock gives ZolvarError::Generic "<prefix>: poisoned lock: ...",
// with the prefix the calling operation uses for that lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "infra/process.hpp"
#include "infra/result.hpp"
#include "types/runtime.hpp"

namespace zolvar {
class AppState;
}

namespace zolvar::commands::runtime {

// What a launch copies out of the configuration under one read-lock hold.
struct LaunchSettings {
  std::optional<std::string> active_model_id;
  std::optional<std::string> binary_path;
  std::string host;
  std::uint16_t port = 0;
  std::uint32_t context_size = 0;
};

Result<LaunchSettings> read_launch_settings(AppState& state, std::string_view lock_prefix);

Result<types::RuntimeStatus> read_status(AppState& state, std::string_view lock_prefix);

// Replaces the whole record.
Status write_status(AppState& state, types::RuntimeStatus status, std::string_view lock_prefix);

// How long a stop waits for its server's end (the group killed, empty and
// reaped) before it answers an error, and how long the exit waits.
inline constexpr std::chrono::milliseconds kStopLimit{5000};
inline constexpr std::chrono::milliseconds kExitStopLimit{4000};

// Puts `process` into the slot and then, outside the slot's lock, records it
// in runtime.pid (leftover_server.hpp) while the slot still holds it, so
// that the file names the server the slot holds; the handle it replaces is
// released after the lock, which kills that server without waiting for it.
// Answers nullptr when stored, or `process` itself when the slot's lock is
// poisoned or the slot was closed at exit (the caller decides whether to
// drop it).
std::unique_ptr<infra::ChildProcess> store_process(AppState& state, std::unique_ptr<infra::ChildProcess> process,
                                                   const LaunchSettings& settings, const std::string& model_path);

// At exit: every runtime operation gives way (operations.hpp), the slot is
// closed for good (a handle stored later is refused, so its server is
// killed at once) and the server it holds is killed, waiting for
// its end up to `limit`; a server that has not ended by then is left to the
// kernel and the exit goes on. Never fails; a poisoned slot is entered all
// the same.
void stop_runtime_at_exit(AppState& state, std::chrono::milliseconds limit = kExitStopLimit);

// Empties the slot and answers what it held (possibly nothing).
Result<std::unique_ptr<infra::ChildProcess>> take_process(AppState& state, std::string_view lock_prefix);

// Whether the slot still holds the server with process id `pid`.
Result<bool> slot_holds(AppState& state, std::uint32_t pid, std::string_view lock_prefix);

// The stop itself, run in an operation's turn (operations.hpp: a stop, or
// the switch that ends the old server): takes the server out of the slot
// and writes the stopped record in one hold of
// AppState::runtime_launches, then kills the server and waits, up to
// `limit`, until it has ended. Answers the stopped record, also when nothing
// ran. A poisoned slot fails (with `child_lock`) before anything changes; a
// poisoned status lock fails (with `status_lock`) once the server is gone. A
// server whose end cannot be confirmed within `limit` fails with
// ZolvarError::RuntimeError not_ended_text (its end goes on in the
// background) and leaves the error record of that text, unless another
// record was written meanwhile; once the background end has finished, that
// record becomes the stopped one (again unless another was written) and
// runtime.pid no longer names the server. `stopped_pid`, when given, is set
// to the process id of the server taken out (0 when the slot was empty).
Result<types::RuntimeStatus> stop_server(AppState& state, std::string_view child_lock, std::string_view status_lock,
                                         std::chrono::milliseconds limit = kStopLimit,
                                         std::uint32_t* stopped_pid = nullptr);

// "llama-server (process 1234) did not end within 5 seconds of being
// killed; it is still being ended"
std::string not_ended_text(std::uint32_t pid, std::chrono::milliseconds limit);

// Kills the taken server and waits, up to `limit`, until it has ended; true
// when it did (and for none).
bool kill_and_wait(std::unique_ptr<infra::ChildProcess>& process, std::chrono::milliseconds limit = kStopLimit);

// Records the writers of this subsystem produce.
types::RuntimeStatus starting_status(const std::string& model_id, std::optional<std::uint16_t> port);
types::RuntimeStatus running_status(const std::string& model_id, std::uint32_t pid, std::uint16_t port);
types::RuntimeStatus error_status(const std::string& model_id, std::uint16_t port, std::string error);

}  // namespace zolvar::commands::runtime
