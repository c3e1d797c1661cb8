#include "commands/runtime/auto_start.hpp"

#include <thread>

#include <spdlog/spdlog.h>

#include "commands/runtime/runtime_state.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::runtime {

namespace {

// Whether the configuration asks for a start at all. A poisoned lock counts
// as no.
bool wanted(AppState& state) {
  auto config = state.config.read();
  return config && (*config)->manager.auto_start_runtime && (*config)->active_model_id.has_value();
}

// A poisoned status lock counts as not running.
bool already_running(AppState& state) {
  auto status = state.runtime_status.lock();
  return status && (*status)->status == types::RuntimeState::Running;
}

}  // namespace

void auto_start_runtime(std::shared_ptr<AppState> state, infra::EventSink& /*events*/, const RuntimeTimings& timings,
                        const BinarySearch& search) {
  std::this_thread::sleep_for(timings.auto_start_delay);
  if (!state || !wanted(*state) || already_running(*state)) return;
  spdlog::info("Auto-starting llama-server runtime...");

  // A second, separate copy: the configuration may have changed meanwhile.
  auto launch = read_launch_settings(*state, "Config lock");
  if (!launch) return;
  const std::string model_id = launch->active_model_id.value_or("");
  auto model_path = installed_model_path(*state->db, model_id);
  if (!model_path || !*model_path) return;

  auto binary = resolve_binary_path(launch->binary_path, state->paths.runtimes_dir, search);
  if (!binary) {
    spdlog::info("llama-server binary not found, skipping auto-start");
    return;
  }
  auto server = spawn_llama_server(*binary, **model_path, launch->host, launch->port, launch->context_size,
                                   runtime_log_path(state->paths));
  if (!server) {
    spdlog::warn("Failed to auto-start llama-server: {}", server.error().detail());
    return;
  }
  const std::uint32_t pid = server->pid;
  // With a poisoned slot the task keeps the handle; the server ends with it.
  std::unique_ptr<infra::ChildProcess> kept = store_process(*state, std::move(server->process));

  if (wait_for_ready(launch->host, launch->port, timings.probe_attempts, timings)) {
    (void)write_status(*state, running_status(model_id, pid, launch->port), "Runtime status lock");
    spdlog::info("llama-server started successfully on port {}", launch->port);
    return;
  }
  spdlog::warn("llama-server failed to become ready within 30s");
}

}  // namespace zolvar::commands::runtime
