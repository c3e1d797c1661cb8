#include "api/routes/runtime.hpp"

#include "commands/runtime/launch.hpp"
#include "commands/runtime/leftover_server.hpp"
#include "commands/runtime/operations.hpp"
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
  return json_reply(body);
}

}  // namespace

std::optional<ApiReply> start_runtime(const ApiContext& ctx) {
  AppState& state = *ctx.state;
  rt::LaunchRequest request;
  request.options = {ctx.limits.runtime_timings, ctx.limits.binary_search};
  request.locks = {kLock, kLock, kLock};
  request.store_error_is_not_installed = true;
  request.before_spawn = [&](const rt::LaunchPlan& plan) {
    return rt::write_status(state, rt::starting_status(plan.model_id, plan.settings.port), kLock);
  };
  // A server of ours that ended before it answered is recorded as not ready.
  request.failure_record = rt::failure_record(rt::failure_texts(
      "Failed to spawn runtime: ", "Failed to become ready within 30s", "Failed to become ready within 30s"));
  // The window hears when this server later ends by itself.
  request.events = ctx.events.get();
  // A start under way (this route's, the desktop's or the auto-start) is
  // joined, and its outcome answered, rather than launched again.
  auto launched = rt::start_operation(state, request);
  if (!launched) return std::nullopt;
  const rt::LaunchOutcome& out = *launched;
  const rt::LaunchPlan& plan = out.plan;
  switch (out.stop) {
    case rt::LaunchStop::Running: {
      OrderedJson body;
      body["pid"] = out.pid;
      body["port"] = plan.settings.port;
      body["status"] = "running";
      return json_reply(body);
    }
    case rt::LaunchStop::AlreadyRunning:
      return reply("running", "Runtime is already running");
    case rt::LaunchStop::Superseded:
      return reply("error", "Runtime start was ended by " + rt::describe(out.overtaken_by));
    case rt::LaunchStop::NoActiveModel:
      return reply("error", "No active model set");
    case rt::LaunchStop::ModelNotInstalled:
      return reply("error", "Model not found in installed models");
    case rt::LaunchStop::BinaryNotFound:
      return reply("error", "llama-server binary not found");
    case rt::LaunchStop::SpawnFailed:
      return reply("error", "Failed to spawn runtime: " + out.detail);
    case rt::LaunchStop::Ended:
    case rt::LaunchStop::NotReady:
      break;
  }
  return reply("error", "Runtime failed to become ready within 30 seconds");
}

std::optional<ApiReply> stop_runtime(const ApiContext& ctx) {
  auto stopped = rt::stop_operation(*ctx.state, kLock, kLock);
  // A server that did not end in time is answered; a poisoned lock ends the
  // request without a reply, as every route does.
  if (!stopped && stopped.error().kind() == ErrorKind::RuntimeError) return reply("error", stopped.error().detail());
  if (!stopped) return std::nullopt;
  return reply("stopped", "Runtime stopped");
}

RouteGroup routes() {
  RouteGroup group;
  group.push_back(plain_route("/runtime/start", "POST", start_runtime));
  group.push_back(plain_route("/runtime/stop", "POST", stop_runtime));
  return group;
}

}  // namespace zolvar::api::routes::runtime
