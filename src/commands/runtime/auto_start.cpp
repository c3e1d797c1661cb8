#include "commands/runtime/auto_start.hpp"

#include <thread>

#include <spdlog/spdlog.h>

#include "commands/runtime/operations.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::runtime {

namespace {

constexpr const char* kNotReadyText = "llama-server failed to become ready within 30s";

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

void auto_start_runtime(std::shared_ptr<AppState> state, const RuntimeTimings& timings, const BinarySearch& search,
                        infra::EventSink* events) {
  std::this_thread::sleep_for(timings.auto_start_delay);
  if (!state || !wanted(*state) || already_running(*state)) return;
  spdlog::info("Auto-starting llama-server runtime...");

  // The launch copies the settings again: the configuration may have
  // changed meanwhile. Lock and store failures end the task quietly; with a
  // poisoned child slot the new server is killed instead of being left to
  // run unrecorded.
  LaunchRequest request;
  request.options.timings = timings;
  request.options.search = search;
  // Its server is ended when it does not answer, and the record stays as it
  // is unless it claims a server: a record that another launch left saying
  // `starting` or `running` would otherwise outlive every server of ours.
  request.failure_record = failure_record(failure_texts("", std::nullopt, kNotReadyText, /*only_over_claims=*/true));
  request.events = events;
  // A start under way (the window's, a program's through the local API)
  // is joined instead of launched again, and one that comes meanwhile joins
  // this one.
  auto launched = start_operation(*state, request);
  if (!launched) return;
  switch (launched->stop) {
    case LaunchStop::Running:
      spdlog::info("llama-server started successfully on port {}", launched->plan.settings.port);
      return;
    case LaunchStop::BinaryNotFound:
      spdlog::info("llama-server binary not found, skipping auto-start");
      return;
    case LaunchStop::SpawnFailed:
    case LaunchStop::Ended:
      spdlog::warn("Failed to auto-start llama-server: {}", launched->detail);
      return;
    case LaunchStop::NotReady:
      spdlog::warn("{}", kNotReadyText);
      return;
    case LaunchStop::Superseded:
      spdlog::info("The auto-start of llama-server was ended by {}", describe(launched->overtaken_by));
      return;
    case LaunchStop::NoActiveModel:
    case LaunchStop::ModelNotInstalled:
    case LaunchStop::AlreadyRunning:
      return;
  }
}

}  // namespace zolvar::commands::runtime
