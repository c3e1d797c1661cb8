/*
 * Registers the runtime area's six commands. Each handler takes the shared AppState from the
 * context, calls its command's function, and turns the typed result into the JSON answer through
 * commands::answer. switch_model and set_runtime_binary_path each take one string argument, which
 * is read by a strict record before the handler runs; the others take none.
 */
#include "commands/runtime/handlers.hpp"

#include "commands/models/handlers.hpp"
#include "commands/runtime/runtime_commands.hpp"
#include "commands/runtime/switch_model.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::runtime {

namespace {

commands::CommandResult handle_start_runtime(commands::CommandContext& ctx) {
  return commands::answer(start_runtime(*ctx.state, ctx.events));
}

commands::CommandResult handle_stop_runtime(commands::CommandContext& ctx) {
  return commands::answer(stop_runtime(*ctx.state));
}

commands::CommandResult handle_get_runtime_status(commands::CommandContext& ctx) {
  return commands::answer(get_runtime_status(*ctx.state));
}

commands::CommandResult handle_read_runtime_logs(commands::CommandContext& ctx) {
  return commands::answer(read_runtime_logs(ctx.state->paths));
}

namespace js = infra::json;

// The arguments of this area's commands.
struct PathArgs {
  std::string path;
};
js::Record<PathArgs> path_args() {
  // The key "path" is required: a call without it, or with a non-string value, is rejected before
  // the handler runs.
  return js::Record<PathArgs>("struct PathArgs").required("path", &PathArgs::path, js::string_value());
}

using models::model_id_args;
using models::ModelIdArgs;

commands::CommandResult handle_set_runtime_binary_path(commands::CommandContext& ctx, const PathArgs& args) {
  return commands::answer(set_runtime_binary_path(*ctx.state, args.path));
}

commands::CommandResult handle_switch_model(commands::CommandContext& ctx, const ModelIdArgs& args) {
  return commands::answer(switch_model(*ctx.state, ctx.events, args.model_id));
}

}  // namespace

const std::vector<commands::Command>& runtime_commands() {
  using enum commands::RunMode;
  // A function-local static, so it is built once on the first call and the returned reference
  // stays valid. get_runtime_status and set_runtime_binary_path run on the caller's thread; the
  // rest run as tasks.
  static const std::vector<commands::Command> commands = {
      {"switch_model", model_id_args(), Async, handle_switch_model},
      {"start_runtime", commands::kNoArgs, Async, handle_start_runtime},
      {"stop_runtime", commands::kNoArgs, Async, handle_stop_runtime},
      {"get_runtime_status", commands::kNoArgs, Sync, handle_get_runtime_status},
      {"read_runtime_logs", commands::kNoArgs, Async, handle_read_runtime_logs},
      {"set_runtime_binary_path", path_args(), Sync, handle_set_runtime_binary_path},
  };
  return commands;
}

}  // namespace zolvar::commands::runtime
