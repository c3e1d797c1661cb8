#include "api/routes/runtime.hpp"

#include "commands/runtime/launcher.hpp"
#include "commands/runtime/runtime_state.hpp"
#include "infra/json.hpp"
#include "state/app_state.hpp"

namespace zolvar::api::routes::runtime {
namespace {

namespace rt = commands::runtime;

constexpr std::string_view kLock = "Runtime lock";

ApiReply reply(const std::string& status, const std::optional<std::string>& message) {
  OrderedJson body;
  if (message) body["message"] = *message;
  body["status"] = status;
  return ApiReply::json(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

bool holds_own(AppState& state, std::uint32_t pid, bool& poisoned) {
  auto slot = state.runtime_process.lock();
  if (!slot) {
    poisoned = true;
    return false;
  }
  return **slot && (**slot)->pid() == pid;
}

}  // namespace

std::optional<ApiReply> start_runtime(const ApiContext& ctx) {
  AppState& state = *ctx.state;
  auto current = rt::read_status(state, kLock);
  if (!current) return std::nullopt;
  if (current->status == types::RuntimeState::Running)
    return reply("running", "Runtime is already running");

  auto settings = rt::read_launch_settings(state, "Config lock");
  if (!settings) return std::nullopt;
  if (!settings->active_model_id) return reply("error", "No active model set");
  const std::string model_id = *settings->active_model_id;

  const auto model_path = rt::installed_model_path(*state.db, model_id);
  if (!model_path || !*model_path) return reply("error", "Model not found in installed models");

  const auto binary = rt::resolve_binary_path(settings->binary_path, state.paths.runtimes_dir,
                                              ctx.limits.binary_search);
  if (!binary) return reply("error", "llama-server binary not found");

  if (!rt::write_status(state, rt::starting_status(model_id, settings->port), kLock))
    return std::nullopt;

  auto launched = rt::spawn_llama_server(*binary, **model_path, settings->host, settings->port,
                                         settings->context_size, rt::runtime_log_path(state.paths));
  if (!launched) {
    const std::string text = "Failed to spawn runtime: " + launched.error().detail();
    if (!rt::write_status(state, rt::error_status(model_id, settings->port, text), kLock))
      return std::nullopt;
    return reply("error", text);
  }
  const std::uint32_t pid = launched->pid;
  if (rt::store_process(state, std::move(launched->process))) return std::nullopt;

  const bool ready = rt::wait_for_ready(settings->host, settings->port,
                                        ctx.limits.runtime_timings.probe_attempts,
                                        ctx.limits.runtime_timings);
  bool poisoned = false;
  if (ready && holds_own(state, pid, poisoned)) {
    if (!rt::write_status(state, rt::running_status(model_id, pid, settings->port), kLock))
      return std::nullopt;
    OrderedJson body;
    body["pid"] = pid;
    body["port"] = settings->port;
    body["status"] = "running";
    return ApiReply::json(body.dump());
  }
  if (poisoned) return std::nullopt;

  // Only our own server is ended. A later start that replaced it owns the
  // slot and the record now; after a stop (the slot empty) the start still
  // ends by recording its failure.
  bool replaced = false;
  std::unique_ptr<infra::ChildProcess> own;
  {
    auto slot = state.runtime_process.lock();
    if (!slot) return std::nullopt;
    if (**slot && (**slot)->pid() == pid) {
      own = std::move(**slot);
    } else {
      replaced = static_cast<bool>(**slot);
    }
  }
  rt::kill_and_wait(own);
  if (!replaced &&
      !rt::write_status(state, rt::error_status(model_id, settings->port, "Failed to become ready within 30s"),
                        kLock))
    return std::nullopt;
  return reply("error", "Runtime failed to become ready within 30 seconds");
}

std::optional<ApiReply> stop_runtime(const ApiContext& ctx) {
  auto taken = rt::take_process(*ctx.state, kLock);
  if (!taken) return std::nullopt;
  rt::kill_and_wait(*taken);
  if (!rt::write_status(*ctx.state, types::RuntimeStatus{}, kLock)) return std::nullopt;
  return reply("stopped", "Runtime stopped");
}

RouteGroup routes() {
  RouteGroup group;
  group.push_back({"/runtime/start", "POST", BodyKind::None,
                   [](const ApiContext& ctx, const ApiRequest&) { return start_runtime(ctx); }});
  group.push_back({"/runtime/stop", "POST", BodyKind::None,
                   [](const ApiContext& ctx, const ApiRequest&) { return stop_runtime(ctx); }});
  return group;
}

}  // namespace zolvar::api::routes::runtime
