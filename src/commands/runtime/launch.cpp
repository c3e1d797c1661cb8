#include "commands/runtime/launch.hpp"

#include "commands/runtime/leftover_server.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::runtime {

Result<LaunchOutcome> launch_runtime(AppState& state, const LaunchRequest& request) {
  LaunchOutcome out;
  LaunchPlan& plan = out.plan;
  plan.settings = ZTRY(read_launch_settings(state, request.locks.config));

  const auto model_id = request.model_id ? request.model_id : plan.settings.active_model_id;
  if (!model_id) return out;  // NoActiveModel
  plan.model_id = *model_id;

  if (request.model_path) {
    plan.model_path = *request.model_path;
  } else {
    auto found = installed_model_path(*state.db, plan.model_id);
    if (!found && !request.store_error_is_not_installed) return fail(found.error());
    std::optional<std::string> path = found ? std::move(*found) : std::nullopt;
    if (!path) {
      out.stop = LaunchStop::ModelNotInstalled;
      return out;
    }
    plan.model_path = std::move(*path);
  }

  auto binary = resolve_binary_path(plan.settings.binary_path, state.paths.runtimes_dir, request.options.search);
  if (!binary) {
    out.stop = LaunchStop::BinaryNotFound;
    out.detail = binary.error().detail();
    return out;
  }
  plan.binary = std::move(*binary);

  if (request.before_spawn) ZTRY(request.before_spawn(plan));

  const LaunchSettings& s = plan.settings;
  auto server =
      spawn_llama_server(plan.binary, plan.model_path, s.host, s.port, s.context_size, runtime_log_path(state.paths));
  if (!server) {
    out.stop = LaunchStop::SpawnFailed;
    out.detail = server.error().detail();
    return out;
  }
  out.pid = server->pid;
  record_server(state.paths, out.pid, s.port, plan.model_path);
  const infra::ChildWatch watch = server->watch;
  // A poisoned slot gives the handle back; dropping it kills the new server.
  if (store_process(state, std::move(server->process))) return fail(poisoned_error(request.locks.child));

  const RuntimeTimings& t = request.options.timings;
  const std::uint32_t pid = out.pid;
  const auto in_slot = [&] { return slot_holds(state, pid, request.locks.child).value_or(false); };
  const ProbeOutcome probed =
      probe_launched(watch, in_slot, s.host, s.port, t.probe_attempts, t, runtime_log_path(state.paths));
  if (probed.kind == ProbeOutcome::Kind::Ended) {
    // Our server is gone: its handle leaves the slot (a server another
    // launch stored meanwhile stays), and an answer on the port, if any,
    // was not ours.
    auto taken = ZTRY(take_own_process(state, pid, request.locks.child));
    kill_and_wait(taken.own);
    out.stop = LaunchStop::Ended;
    out.detail = probed.ended_text;
    // The usual reason: another program holds the port. Say so first.
    if (auto holder = port_taken_text(s.host, s.port)) out.detail = *holder + "; " + out.detail;
    return out;
  }
  if (probed.kind == ProbeOutcome::Kind::NoAnswer) {
    out.stop = LaunchStop::NotReady;
    return out;
  }
  if (request.running_only_while_held && !ZTRY(slot_holds(state, out.pid, request.locks.child))) {
    out.stop = LaunchStop::NotReady;
    return out;
  }
  auto status = state.runtime_status.lock();
  if (!status) return fail(poisoned_error(request.locks.status));
  out.running = running_status(plan.model_id, out.pid, s.port);
  **status = out.running;
  if (request.on_running) request.on_running(plan, out.pid);
  out.stop = LaunchStop::Running;
  return out;
}

}  // namespace zolvar::commands::runtime
