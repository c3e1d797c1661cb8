/*
 * Adapts the app commands to the dispatcher. Each handler unpacks the context, calls the typed
 * command and turns its result into a reply. app_commands lists them once in a static table, every
 * entry Sync. Only update_config takes an argument, read by patch_args.
 */
#include "commands/app/handlers.hpp"

#include "commands/app/app.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::app {
namespace {

namespace js = infra::json;

// The one argument of update_config: a patch of any JSON kind, which the
// command itself checks.
struct PatchArgs {
  Json patch;
};
js::Record<PatchArgs> patch_args() {
  // The reader accepts any JSON kind for patch, so a non-object patch reaches update_config
  // unchanged.
  return js::Record<PatchArgs>("struct PatchArgs").required("patch", &PatchArgs::patch, js::any_json());
}

commands::CommandResult handle_init_app_data(commands::CommandContext& ctx) {
  return commands::answer(init_app_data(*ctx.state));
}

commands::CommandResult handle_get_config(commands::CommandContext& ctx) {
  return commands::answer(get_config(*ctx.state));
}

commands::CommandResult handle_update_config(commands::CommandContext& ctx, const PatchArgs& args) {
  return commands::answer(update_config(*ctx.state, args.patch));
}

// Reads state.paths directly, without a lock, because nothing in these commands changes it.
commands::CommandResult handle_get_app_paths(commands::CommandContext& ctx) { return app_paths_json(ctx.state->paths); }

commands::CommandResult handle_is_launched_from_cli(commands::CommandContext& ctx) {
  return OrderedJson(ctx.launched_from_cli);
}

commands::CommandResult handle_close_app(commands::CommandContext& ctx) {
  // Without an exit callback close_app only answers null and the app keeps running.
  if (ctx.exit) ctx.exit(0);
  return OrderedJson(nullptr);
}

}  // namespace

const std::vector<commands::Command>& app_commands() {
  using enum commands::RunMode;
  // Built on the first call by a function-local static; every later call returns the same table.
  static const std::vector<commands::Command> commands = {
      {"init_app_data", commands::kNoArgs, Sync, handle_init_app_data},
      {"get_config", commands::kNoArgs, Sync, handle_get_config},
      {"update_config", patch_args(), Sync, handle_update_config},
      {"get_app_paths", commands::kNoArgs, Sync, handle_get_app_paths},
      {"is_launched_from_cli", commands::kNoArgs, Sync, handle_is_launched_from_cli},
      {"close_app", commands::kNoArgs, Sync, handle_close_app},
  };
  return commands;
}

}  // namespace zolvar::commands::app
