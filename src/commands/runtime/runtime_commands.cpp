/*
 * Implements the front end's runtime commands on top of the shared operations. start_runtime fills
 * a LaunchRequest with this file's lock names, the failure texts and callbacks that write the
 * starting record and send events, hands it to start_operation, and turns each LaunchStop into the
 * running record or its own error text. stop_runtime and get_runtime_status only pass this file's
 * lock names on. read_runtime_logs splits the log's tail into lines, and set_runtime_binary_path
 * checks a path and saves it under the configuration's write lock.
 */
#include "commands/runtime/runtime_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "commands/runtime/leftover_server.hpp"
#include "commands/runtime/operations.hpp"
#include "commands/runtime/runtime_log.hpp"
#include "commands/runtime/runtime_state.hpp"
#include "infra/event_sink.hpp"
#include "infra/utf8.hpp"
#include "state/app_state.hpp"
#include "types/events.hpp"

namespace zolvar::commands::runtime {
namespace fs = std::filesystem;

namespace {

// These names only label errors: each helper is given the name of the lock it takes and puts it at
// the front of its poisoned-lock error.
constexpr std::string_view kStatusLock = "Runtime status lock";
constexpr std::string_view kChildLock = "Runtime child lock";
constexpr std::string_view kConfigLock = "Config lock";
// The most lines read_runtime_logs answers, newest first.
constexpr size_t kLogLines = 100;

}  // namespace

Result<types::RuntimeStatus> start_runtime(AppState& state, infra::EventSink& events, const RuntimeOptions& options) {
  LaunchRequest request;
  request.options = options;
  request.locks = {kConfigLock, kStatusLock, kChildLock};
  // A failed status write returns before the event, so no "starting" event is ever sent without
  // its record.
  request.before_spawn = [&](const LaunchPlan& plan) -> Status {
    ZTRY(write_status(state, starting_status(plan.model_id, plan.settings.port), kStatusLock));
    types::emit_event(events, types::RuntimeStatusChangedEvent{plan.model_id, "starting", {}, {}});
    return {};
  };
  // The pid and port are sent only here, once the server answers, never with "starting".
  request.on_running = [&](const LaunchPlan& plan, std::uint32_t pid) {
    types::emit_event(events, types::RuntimeStatusChangedEvent{plan.model_id, "running", pid, plan.settings.port});
  };
  request.failure_record = failure_record(
      failure_texts("Failed to spawn runtime: ", std::nullopt, "Runtime failed to become ready within 30 seconds"));
  // Stored as a pointer to the caller's sink, which the callbacks above also capture by reference.
  request.events = &events;
  // A start under way is joined rather than launched again.
  LaunchOutcome out = ZTRY(start_operation(state, request));
  // For a start that joined another's launch, this is the leader's plan, so the texts below name
  // the model and binary that launch used.
  const LaunchPlan& plan = out.plan;
  // Only Running and AlreadyRunning succeed. Each other stop gets its own text; for example, a
  // start overtaken by a stop answers "The start was ended by a stop before the server answered".
  switch (out.stop) {
    case LaunchStop::Running:
    case LaunchStop::AlreadyRunning:
      return out.running;
    case LaunchStop::NoActiveModel:
      return fail(ZolvarError::runtime("No active model set. Install and select a model first."));
    case LaunchStop::ModelNotInstalled:
      return fail(ZolvarError::runtime(
          fmt::format("Model '{}' not found in installed models. Install it first.", plan.model_id)));
    case LaunchStop::BinaryNotFound:
      return fail(ZolvarError::runtime(out.detail));
    case LaunchStop::SpawnFailed:
      return fail(ZolvarError::runtime(
          fmt::format("Failed to spawn llama-server: {}. Binary path: {}", out.detail, plan.binary)));
    case LaunchStop::Ended:
      return fail(ZolvarError::runtime(fmt::format("Runtime failed to start: {}", out.detail)));
    case LaunchStop::Superseded:
      return fail(ZolvarError::runtime(
          fmt::format("The start was ended by {} before the server answered", describe(out.overtaken_by))));
    // NotReady has no case text and falls through to the general message after the switch.
    case LaunchStop::NotReady:
      break;
  }
  return fail(
      ZolvarError::runtime("Runtime failed to start. Check that the model file exists and the binary is correct."));
}

Result<types::RuntimeStatus> stop_runtime(AppState& state, std::chrono::milliseconds limit) {
  return stop_operation(state, kChildLock, kStatusLock, limit);
}

Result<types::RuntimeStatus> get_runtime_status(AppState& state) { return read_status(state, kStatusLock); }

Result<std::vector<std::string>> read_runtime_logs(const ZolvarPaths& paths) {
  // A missing log gives "", which splits into no lines at all.
  const std::string text = ZTRY(read_log_tail(runtime_log_path(paths)));
  return last_lines_newest_first(text, kLogLines);
}

Status set_runtime_binary_path(AppState& state, const std::string& path) {
  // Every system call would stop at the NUL and test (and later run) a
  // different path than the one stored.
  if (path.find('\0') != std::string::npos)
    return fail(ZolvarError::runtime("Invalid binary path: it contains a NUL character"));
  std::error_code ec;
  // With the error_code overload a failed check does not throw: it reads as false and is reported
  // as "Binary not found".
  if (!fs::exists(path, ec)) return fail(ZolvarError::runtime(fmt::format("Binary not found: {}", path)));
  auto config = state.config.write();
  // A poisoned configuration lock fails before anything is stored.
  if (!config) return fail(poisoned_error(kConfigLock));
  (*config)->runtime.binary_path = path;
  // Written while the lock is still held; on failure the value stays set.
  return save_config(state, **config);
}

}  // namespace zolvar::commands::runtime
