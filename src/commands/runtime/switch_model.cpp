#include "commands/runtime/switch_model.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "commands/runtime/launch.hpp"
#include "commands/runtime/operations.hpp"
#include "commands/runtime/runtime_commands.hpp"
#include "commands/runtime/runtime_state.hpp"
#include "infra/event_sink.hpp"
#include "state/app_state.hpp"
#include "types/events.hpp"

namespace zolvar::commands::runtime {

namespace {
// This command names every lock but the configuration's write lock "Lock".
constexpr std::string_view kLock = "Lock";
constexpr std::string_view kConfigLock = "Config lock";
}  // namespace

Status switch_model(AppState& state, infra::EventSink& events, const std::string& model_id,
                    const RuntimeOptions& options) {
  auto found = installed_model_path(*state.db, model_id);
  if (!found) return fail(found.error());
  if (!*found) return fail(ZolvarError::model_not_found(model_id));
  const std::string model_path = **found;
  std::error_code ec;
  if (!std::filesystem::exists(model_path, ec))
    return fail(ZolvarError::runtime(fmt::format("Model file not found: {}. Please reinstall the model.", model_path)));

  const auto activate = [&](ConfigCell& config) -> Status {
    config.active_model_id = model_id;
    // Saved under the same hold; on failure the in-memory value stays.
    return save_config(state, config);
  };
  const auto body = [&](Turn& turn) -> Result<LaunchOutcome> {
    // The old server goes as a stop ends it. One that is not confirmed gone
    // may still hold the port: the switch stops here (with the stop's error
    // record) rather than start a server that cannot bind.
    std::uint32_t old_pid = 0;
    (void)ZTRY(stop_server(state, kLock, kLock, kStopLimit, &old_pid));
    // Gives the port of the killed server time to become free; a newer
    // operation cuts the pause short and the switch gives way.
    if (old_pid != 0 && !turn.pause(options.timings.after_kill_pause)) {
      LaunchOutcome out;
      out.stop = LaunchStop::Superseded;
      return out;
    }

    ZTRY(write_status(state, starting_status(model_id, std::nullopt), kLock));
    types::emit_event(events, types::RuntimeStatusChangedEvent{model_id, "switching", {}, {}});

    LaunchRequest request;
    request.model_id = model_id;
    request.model_path = model_path;
    request.options = options;
    request.locks = {kLock, kLock, kLock};
    // A server that is slow to answer may still be loading a large model.
    request.keep_unready_server = true;
    request.on_running = [&](const LaunchPlan&, std::uint32_t) {
      types::emit_event(events, types::RuntimeStatusChangedEvent{model_id, "running", {}, {}});
    };
    // A failed spawn leaves the starting record.
    request.failure_record =
        failure_record(failure_texts(std::nullopt, std::nullopt, "Model failed to load within 30 seconds"));
    request.events = &events;
    return launch_runtime(state, request, &turn);
  };
  const LaunchOutcome out = ZTRY(switch_operation(state, model_id, activate, body, kConfigLock));
  switch (out.stop) {
    case LaunchStop::Running:
      return {};
    case LaunchStop::BinaryNotFound:
      return fail(ZolvarError::runtime(out.detail));
    case LaunchStop::SpawnFailed:
      return fail(ZolvarError::runtime(fmt::format("Failed to start runtime: {}", out.detail)));
    case LaunchStop::Ended:
      return fail(ZolvarError::runtime(fmt::format("Model failed to load: {}", out.detail)));
    case LaunchStop::Superseded:
      return fail(ZolvarError::runtime(
          fmt::format("The switch to '{}' was ended by {}", model_id, describe(out.overtaken_by))));
    case LaunchStop::NoActiveModel:
    case LaunchStop::AlreadyRunning:     // not reached: only a start answers it
    case LaunchStop::ModelNotInstalled:  // not reached: model and file are given
    case LaunchStop::NotReady:
      break;
  }
  return fail(ZolvarError::runtime("Model failed to load. It may be too large for your hardware."));
}

}  // namespace zolvar::commands::runtime
