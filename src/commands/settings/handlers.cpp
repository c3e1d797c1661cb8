#include "commands/settings/handlers.hpp"

#include "commands/settings/settings.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::settings {
namespace {

commands::CommandResult handle_read_settings(commands::CommandContext& ctx, const Json&) {
  auto record = read_settings(*ctx.state->db);
  if (!record) return fail(std::move(record).error());
  if (!*record) return OrderedJson(nullptr);
  return types::to_json(**record);
}

commands::CommandResult handle_write_settings(commands::CommandContext& ctx, const Json& args) {
  const auto it = args.find("settings");
  if (it == args.end()) return fail(ZolvarError::json("missing field `settings`"));
  auto record = types::read_app_settings(*it);
  if (!record) return fail(ZolvarError::json(record.error().describe()));
  if (auto st = write_settings(*ctx.state->db, *record); !st) return fail(std::move(st).error());
  return OrderedJson(nullptr);
}

// The arguments of this area's commands, in reading order.
using enum commands::ArgKind;
constexpr commands::ArgSpec kSettings[] = {{"settings", Settings}};

}  // namespace

const std::vector<commands::Command>& settings_commands() {
  using enum commands::RunMode;
  static const std::vector<commands::Command> commands = {
      {"read_settings", commands::kNoArgs, Sync, handle_read_settings},
      {"write_settings", kSettings, Sync, handle_write_settings},
  };
  return commands;
}

}  // namespace zolvar::commands::settings
