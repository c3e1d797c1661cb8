#include "commands/runtime/runtime_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "commands/runtime/runtime_log.hpp"
#include "commands/runtime/runtime_state.hpp"
#include "infra/utf8.hpp"
#include "infra/event_sink.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::runtime {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStatusLock = "Runtime status lock";
constexpr std::string_view kChildLock = "Runtime child lock";
constexpr std::string_view kConfigLock = "Config lock";
constexpr size_t kLogLines = 100;

}  // namespace

Result<types::RuntimeStatus> start_runtime(AppState& state, infra::EventSink& events, const RuntimeOptions& options) {
  {
    auto status = ZTRY(read_status(state, kStatusLock));
    if (status.status == types::RuntimeState::Running) return status;
  }
  const LaunchSettings launch = ZTRY(read_launch_settings(state, kConfigLock));
  if (!launch.active_model_id) return fail(ZolvarError::runtime("No active model set. Install and select a model first."));
  const std::string model_id = *launch.active_model_id;

  auto model_path = ZTRY(installed_model_path(*state.db, model_id));
  if (!model_path)
    return fail(ZolvarError::runtime(fmt::format("Model '{}' not found in installed models. Install it first.", model_id)));
  const std::string binary = ZTRY(resolve_binary_path(launch.binary_path, state.paths.runtimes_dir, options.search));

  if (auto s = write_status(state, starting_status(model_id, launch.port), kStatusLock); !s) return fail(s.error());
  events.emit(kStatusChangedEvent, Json{{"modelId", model_id}, {"status", "starting"}});

  auto server = spawn_llama_server(binary, *model_path, launch.host, launch.port, launch.context_size,
                                   runtime_log_path(state.paths));
  if (!server) {
    const std::string os_text = server.error().detail();
    auto s = write_status(state, error_status(model_id, launch.port, "Failed to spawn runtime: " + os_text), kStatusLock);
    if (!s) return fail(s.error());
    return fail(ZolvarError::runtime(fmt::format("Failed to spawn llama-server: {}. Binary path: {}", os_text, binary)));
  }
  const std::uint32_t pid = server->pid;
  // A poisoned slot gives the handle back; dropping it kills the new server.
  if (store_process(state, std::move(server->process))) return fail(poisoned_error(kChildLock));

  if (wait_for_ready(launch.host, launch.port, options.timings.probe_attempts, options.timings)) {
    auto record = running_status(model_id, pid, launch.port);
    auto status = state.runtime_status.lock();
    if (!status) return fail(poisoned_error(kStatusLock));
    **status = record;
    // Under the same hold, so no other write comes between record and event.
    events.emit(kStatusChangedEvent,
             Json{{"modelId", model_id}, {"pid", pid}, {"port", launch.port}, {"status", "running"}});
    return record;
  }

  // Whatever the slot holds now is killed: possibly a server another launch
  // stored meanwhile, since all of them probe the same address.
  auto taken = ZTRY(take_process(state, kChildLock));
  kill_and_wait(taken);
  auto s = write_status(state, error_status(model_id, launch.port, "Runtime failed to become ready within 30 seconds"),
                        kStatusLock);
  if (!s) return fail(s.error());
  return fail(ZolvarError::runtime("Runtime failed to start. Check that the model file exists and the binary is correct."));
}

Result<types::RuntimeStatus> stop_runtime(AppState& state) {
  auto taken = ZTRY(take_process(state, kChildLock));
  kill_and_wait(taken);
  types::RuntimeStatus stopped;
  if (auto s = write_status(state, stopped, kStatusLock); !s) return fail(s.error());
  return stopped;
}

Result<types::RuntimeStatus> get_runtime_status(AppState& state) { return read_status(state, kStatusLock); }

Result<std::vector<std::string>> read_runtime_logs(const ZolvarPaths& paths) {
  const std::string text = ZTRY(read_log_tail(runtime_log_path(paths)));
  return last_lines_newest_first(text, kLogLines);
}

Status set_runtime_binary_path(AppState& state, const std::string& path) {
  // Every system call would stop at the NUL and test (and later run) a
  // different path than the one stored.
  if (path.find('\0') != std::string::npos)
    return fail(ZolvarError::runtime("Invalid binary path: it contains a NUL character"));
  std::error_code ec;
  if (!fs::exists(path, ec)) return fail(ZolvarError::runtime(fmt::format("Binary not found: {}", path)));
  auto config = state.config.write();
  if (!config) return fail(poisoned_error(kConfigLock));
  (*config)->runtime.binary_path = path;
  // Written while the lock is still held; on failure the value stays set.
  return save_config(state, **config);
}

}  // namespace zolvar::commands::runtime
