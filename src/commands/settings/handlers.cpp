#include "commands/settings/handlers.hpp"

#include "commands/settings/settings.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::settings {
namespace {

commands::CommandResult handle_read_settings(commands::CommandContext& ctx, const Json&) {
  auto record = read_settings(*ctx.state->db);
  if (!record) return fail(std::move(record).error());
  if (!*record) return OrderedJson(nullptr);
  return (*record)->to_json();
}

commands::CommandResult handle_write_settings(commands::CommandContext& ctx, const Json& args) {
  const auto it = args.find("settings");
  if (it == args.end()) return fail(ZolvarError::json("missing field `settings`"));
  auto record = types::read_app_settings(*it);
  if (!record) return fail(ZolvarError::json(record.error().describe()));
  if (auto st = write_settings(*ctx.state->db, *record); !st) return fail(std::move(st).error());
  return OrderedJson(nullptr);
}

}  // namespace

const std::vector<commands::NamedHandler>& settings_handlers() {
  static const std::vector<commands::NamedHandler> handlers = {
      {"read_settings", &handle_read_settings},
      {"write_settings", &handle_write_settings},
  };
  return handlers;
}

}  // namespace zolvar::commands::settings
