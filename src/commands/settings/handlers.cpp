/*
 * Binds the settings commands to the dispatcher. A static table pairs each command name with its
 * argument reader, run mode and handler, and each handler passes the Result of the matching
 * settings.hpp function straight to commands::answer.
 */
#include "commands/settings/handlers.hpp"

#include "commands/settings/settings.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::settings {
namespace {

namespace js = infra::json;

// The one argument of write_settings, read as the settings record is read
// everywhere else.
struct SettingsArgs {
  types::AppSettings settings;
};
// Makes `settings` required and reads it with app_settings_reader, so handle_write_settings only
// ever receives a record already read as AppSettings.
js::Record<SettingsArgs> settings_args() {
  return js::Record<SettingsArgs>("struct SettingsArgs")
      .required("settings", &SettingsArgs::settings, types::app_settings_reader());
}

commands::CommandResult handle_read_settings(commands::CommandContext& ctx) {
  return commands::answer(read_settings(*ctx.state->db));
}

commands::CommandResult handle_write_settings(commands::CommandContext& ctx, const SettingsArgs& args) {
  return commands::answer(write_settings(*ctx.state->db, args.settings));
}

}  // namespace

const std::vector<commands::Command>& settings_commands() {
  using enum commands::RunMode;
  // Built once on the first call and returned by reference from then on.
  static const std::vector<commands::Command> commands = {
      {"read_settings", commands::kNoArgs, Sync, handle_read_settings},
      {"write_settings", settings_args(), Sync, handle_write_settings},
  };
  return commands;
}

}  // namespace zolvar::commands::settings
