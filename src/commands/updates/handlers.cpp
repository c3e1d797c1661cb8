/*
 * Turns the four update operations into dispatcher handlers and lists them in one table. Each
 * handler ignores the context's arguments and runs its operation on the task thread.
 * check_for_update answers with the UpdateInfo record; the other three answer with a default
 * OrderedJson.
 */
#include "commands/updates/handlers.hpp"

#include "commands/updates/updates.hpp"

namespace zolvar::commands::updates {

namespace {

commands::CommandResult handle_check_for_update(commands::CommandContext&) {
  return commands::answer_json(check_for_update());
}

commands::CommandResult handle_download_update(commands::CommandContext&) {
  download_update(UpdateTimings{});
  return OrderedJson();
}

commands::CommandResult handle_install_update(commands::CommandContext&) {
  install_update(UpdateTimings{});
  return OrderedJson();
}

commands::CommandResult handle_restart_app(commands::CommandContext& ctx) {
  // The shell's restart callback comes from the context, and the parking lambda then blocks this
  // task so that the call is never answered.
  restart_app(ctx.restart, [] { park_forever(); });
  return OrderedJson();  // not reached in production: park_forever never returns
}

}  // namespace

const std::vector<commands::Command>& updates_commands() {
  using enum commands::RunMode;
  // Built on the first call; being static, the returned reference stays valid for the rest of the
  // program.
  static const std::vector<commands::Command> commands = {
      {"check_for_update", commands::kNoArgs, Async, handle_check_for_update},
      {"download_update", commands::kNoArgs, Async, handle_download_update},
      {"install_update", commands::kNoArgs, Async, handle_install_update},
      {"restart_app", commands::kNoArgs, Async, handle_restart_app},
  };
  return commands;
}

}  // namespace zolvar::commands::updates
