/*
 * Switches the inference server to another installed model. It checks the model's file, saves the
 * model as active in the configuration, and kills any server in the child slot. It then writes a
 * starting record, announces `switching`, and spawns a server on the new model with the
 * configuration's host, port and context size. A server that answers gets a running record and a
 * `running` event; one that does not stays in the slot with an error record. Each failing step
 * returns at once and leaves earlier changes in place.
 */
#include "commands/models/switch_model.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "commands/runtime/launcher.hpp"
#include "commands/runtime/runtime_state.hpp"
#include "infra/event_sink.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::models {
namespace rt = commands::runtime;

namespace {
// This command names every lock but the configuration's write lock "Lock".
constexpr std::string_view kLock = "Lock";
constexpr std::string_view kConfigLock = "Config lock";
}  // namespace

Status switch_model(AppState& state, infra::EventSink& events, const std::string& model_id,
                    const rt::RuntimeOptions& options) {
  // The lookup answers an error when the store fails, and an empty path when no installed row
  // names the model; each is reported in its own way below.
  auto found = rt::installed_model_path(*state.db, model_id);
  if (!found) return fail(found.error());
  if (!*found) return fail(ZolvarError::model_not_found(model_id));
  const std::string model_path = **found;
  // With the error_code overload, a filesystem error makes exists() answer false, so it is
  // reported as a missing file instead of thrown.
  std::error_code ec;
  if (!std::filesystem::exists(model_path, ec))
    return fail(ZolvarError::runtime(fmt::format("Model file not found: {}. Please reinstall the model.", model_path)));

  {
    auto config = state.config.write();
    if (!config) return fail(poisoned_error(kConfigLock));
    (*config)->active_model_id = model_id;
    // Saved under the same hold; on failure the in-memory value stays.
    if (auto saved = save_config(state, **config); !saved) return saved;
  }

  {
    // The previous server is taken out of the slot first, so it is killed and waited for before
    // any new server is spawned.
    auto old = rt::take_process(state, kLock);
    if (!old) return fail(old.error());
    if (*old) {
      rt::kill_and_wait(*old);
      // Gives the port of the killed server time to become free.
      std::this_thread::sleep_for(options.timings.after_kill_pause);
    }
  }

  // The starting record is written before the settings are read, so a failure up to the spawn
  // returns with that record as it stands.
  if (auto s = rt::write_status(state, rt::starting_status(model_id, std::nullopt), kLock); !s) return s;
  events.emit(rt::kStatusChangedEvent, Json{{"modelId", model_id}, {"status", "switching"}});

  auto launch = rt::read_launch_settings(state, kLock);
  if (!launch) return fail(launch.error());
  auto binary = rt::resolve_binary_path(launch->binary_path, state.paths.runtimes_dir, options.search);
  if (!binary) return fail(binary.error());

  auto server = rt::spawn_llama_server(*binary, model_path, launch->host, launch->port, launch->context_size,
                                       rt::runtime_log_path(state.paths));
  if (!server) return fail(ZolvarError::runtime(fmt::format("Failed to start runtime: {}", server.error().detail())));
  // Copied before the handle moves into the slot; the running record names this pid.
  const std::uint32_t pid = server->pid;
  // A true answer from store_process is reported as the poisoned lock, under the name Lock.
  if (rt::store_process(state, std::move(server->process))) return fail(poisoned_error(kLock));

  const auto& t = options.timings;
  // Probes the host and port just read, up to probe_attempts times with the timings' intervals;
  // the calling thread blocks meanwhile.
  if (rt::wait_for_ready(launch->host, launch->port, t.probe_attempts, t)) {
    auto status = state.runtime_status.lock();
    if (!status) return fail(poisoned_error(kLock));
    **status = rt::running_status(model_id, pid, launch->port);
    events.emit(rt::kStatusChangedEvent, Json{{"modelId", model_id}, {"status", "running"}});
    return {};
  }
  // The server stays in the slot: it may still be loading a large model.
  if (auto s = rt::write_status(state, rt::error_status(model_id, launch->port, "Model failed to load within 30 seconds"),
                                kLock);
      !s)
    return s;
  return fail(ZolvarError::runtime("Model failed to load. It may be too large for your hardware."));
}

}  // namespace zolvar::commands::models
