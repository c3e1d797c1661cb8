#include "commands/runtime/launch.hpp"

#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "commands/runtime/leftover_server.hpp"
#include "state/app_state.hpp"
#include "types/events.hpp"

namespace zolvar::commands::runtime {

namespace {

// Everything up to the end of the probe: true when our server answered;
// otherwise `out.stop` says where the launch stopped.
Result<bool> launch_and_probe(AppState& state, const LaunchRequest& request, LaunchOutcome& out,
                              infra::ChildWatch& watch, Turn* turn) {
  LaunchPlan& plan = out.plan;
  plan.settings = ZTRY(read_launch_settings(state, request.locks.config));

  const auto model_id = request.model_id ? request.model_id : plan.settings.active_model_id;
  if (!model_id) return false;  // NoActiveModel
  plan.model_id = *model_id;

  if (request.model_path) {
    plan.model_path = *request.model_path;
  } else {
    auto found = installed_model_path(*state.db, plan.model_id);
    if (!found && !request.store_error_is_not_installed) return fail(found.error());
    std::optional<std::string> path = found ? std::move(*found) : std::nullopt;
    if (!path) {
      out.stop = LaunchStop::ModelNotInstalled;
      return false;
    }
    plan.model_path = std::move(*path);
  }

  auto binary = resolve_binary_path(plan.settings.binary_path, state.paths.runtimes_dir, request.options.search);
  if (!binary) {
    out.stop = LaunchStop::BinaryNotFound;
    out.detail = binary.error().detail();
    return false;
  }
  plan.binary = std::move(*binary);

  // Nothing is spawned for an operation that has been overtaken already.
  if (turn && turn->superseded()) return false;
  if (request.before_spawn) ZTRY(request.before_spawn(plan));

  const LaunchSettings& s = plan.settings;
  auto server = spawn_llama_server(plan.binary, plan.model_path, s.host, s.port, s.context_size,
                                   runtime_log_path(state.paths), request.options.timings.group_empty);
  if (!server) {
    out.stop = LaunchStop::SpawnFailed;
    out.detail = server.error().detail();
    return false;
  }
  out.pid = server->pid;
  watch = server->watch;
  // A poisoned slot gives the handle back; dropping it kills the new server.
  if (store_process(state, std::move(server->process), s, plan.model_path))
    return fail(poisoned_error(request.locks.child));

  const RuntimeTimings& t = request.options.timings;
  const std::uint32_t pid = out.pid;
  // The probe is over for this launch once its server left the slot or a
  // newer operation came (whose pauses end at once).
  const auto ours = [&] {
    return !(turn && turn->superseded()) && slot_holds(state, pid, request.locks.child).value_or(false);
  };
  ProbePause pause;
  if (turn) pause = [turn](std::chrono::milliseconds d) { return turn->pause(d); };
  const ProbeOutcome probed =
      probe_launched(watch, ours, s.host, s.port, t.probe_attempts, t, runtime_log_path(state.paths), pause);
  switch (probed.kind) {
    case ProbeOutcome::Kind::Ready:
      return true;
    case ProbeOutcome::Kind::Ended:
      out.stop = LaunchStop::Ended;
      out.detail = probed.ended_text;
      // The usual reason: another program holds the port. Say so first.
      if (auto holder = port_taken_text(s.host, s.port)) out.detail = *holder + "; " + out.detail;
      return false;
    case ProbeOutcome::Kind::NoAnswer:
      out.stop = LaunchStop::NotReady;
      return false;
  }
  return false;
}

// The launch's last step (see the header): under one hold of the launches'
// lock, what the slot holds decides the record. Answers our own server when
// it was taken out, for the caller to kill once the hold is over.
Result<std::unique_ptr<infra::ChildProcess>> settle(AppState& state, const LaunchRequest& request, LaunchOutcome& out,
                                                    bool answered, Turn* turn) {
  auto launches = state.runtime_launches.lock();
  if (!launches) return fail(poisoned_error(request.locks.status));
  const bool overtaken = turn && turn->superseded();

  bool own = false;
  std::unique_ptr<infra::ChildProcess> taken;
  {
    auto slot = state.runtime_process.lock();
    if (!slot) return fail(poisoned_error(request.locks.child));
    auto& process = (*slot)->process;
    own = out.pid != 0 && process && process->pid() == out.pid;
    const bool keep = !overtaken && (answered || (request.keep_unready_server && out.stop == LaunchStop::NotReady));
    if (own && !keep) taken = std::move(process);
  }
  if (overtaken) {
    // The newer operation decides the record; it finds the slot empty of
    // ours, and the port free once the caller has waited for the end.
    out.stop = LaunchStop::Superseded;
    return taken;
  }

  auto status = state.runtime_status.lock();
  if (!status) return fail(poisoned_error(request.locks.status));
  if (answered && own) {
    out.running = running_status(out.plan.model_id, out.pid, out.plan.settings.port);
    **status = out.running;
    if (request.on_running) request.on_running(out.plan, out.pid);
    out.stop = LaunchStop::Running;
    return taken;
  }
  // An answer that came once the server had left the slot is no start: that
  // server ended by itself or the exit is ending it.
  if (answered) out.stop = LaunchStop::NotReady;
  if (request.failure_record)
    if (auto record = request.failure_record(out, **status)) **status = std::move(*record);
  return taken;
}

// A running server that ended by itself (see the header): called once, on
// its handle's output thread.
void server_ended(AppState& state, std::uint32_t pid, const std::string& model_id, std::uint16_t port,
                  infra::EventSink* events, const std::string& how) {
  std::unique_ptr<infra::ChildProcess> taken;
  bool announce = false;
  {
    auto launches = state.runtime_launches.lock();
    if (!launches) return;
    {
      auto slot = state.runtime_process.lock();
      if (!slot) return;
      auto& process = (*slot)->process;
      if (!process || process->pid() != pid) return;  // a stop or a later launch took it
      taken = std::move(process);
    }
    auto status = state.runtime_status.lock();
    if (status && (*status)->status == types::RuntimeState::Running && (*status)->pid == pid) {
      **status = error_status(model_id, port, fmt::format("llama-server exited unexpectedly ({})", how));
      announce = true;
    }
  }
  spdlog::warn("llama-server (process {}) exited unexpectedly ({})", pid, how);
  clear_server_record(state.paths, pid);
  if (announce && events) types::emit_event(*events, types::RuntimeStatusChangedEvent{model_id, "error", {}, {}});
  // Released here: what is left of its group is killed, and the child is
  // reaped once the group is empty, in the background.
  taken.reset();
}

}  // namespace

FailureRecord failure_record(FailureTexts texts) {
  return [texts = std::move(texts)](const LaunchOutcome& out,
                                    const types::RuntimeStatus& current) -> std::optional<types::RuntimeStatus> {
    if (texts.only_over_claims && current.status != types::RuntimeState::Starting &&
        current.status != types::RuntimeState::Running)
      return std::nullopt;
    const LaunchPlan& plan = out.plan;
    switch (out.stop) {
      case LaunchStop::SpawnFailed:
        if (!texts.spawn_failed_prefix) return std::nullopt;
        return error_status(plan.model_id, plan.settings.port, *texts.spawn_failed_prefix + out.detail);
      case LaunchStop::Ended:
        return error_status(plan.model_id, plan.settings.port, texts.ended.value_or(out.detail));
      case LaunchStop::NotReady:
        return error_status(plan.model_id, plan.settings.port, texts.not_ready);
      default:
        return std::nullopt;
    }
  };
}

Result<LaunchOutcome> launch_runtime(AppState& state, const LaunchRequest& request, Turn* turn) {
  LaunchOutcome out;
  infra::ChildWatch watch;
  const bool answered = ZTRY(launch_and_probe(state, request, out, watch, turn));
  auto taken = ZTRY(settle(state, request, out, answered, turn));
  if (out.stop == LaunchStop::Running) {
    watch.on_end(
        [&state, pid = out.pid, model_id = out.plan.model_id, port = out.plan.settings.port,
         events = request.events](const std::string& how) { server_ended(state, pid, model_id, port, events, how); });
  }
  if (taken) {
    const std::uint32_t pid = taken->pid();
    if (kill_and_wait(taken)) clear_server_record(state.paths, pid);
  }
  return out;
}

}  // namespace zolvar::commands::runtime
