/*
 * Builds the command table by joining each area's command list, looks entries up by exact name,
 * and turns a call's JSON arguments into a bound call or a rejection text. command_table() builds
 * the list once, in a function-local static, so every span it returns, including find_command's
 * default table, refers to the same vector for the rest of the program. bind_arguments leaves the
 * reading of arguments to the entry's own bind function and only formats its ArgRejection.
 */
#include "dispatch/command_table.hpp"

#include <vector>

#include <fmt/format.h>

#include "commands/app/handlers.hpp"
#include "commands/auth/handlers.hpp"
#include "commands/chat/handlers.hpp"
#include "commands/extensions/handlers.hpp"
#include "commands/models/handlers.hpp"
#include "commands/runtime/handlers.hpp"
#include "commands/settings/handlers.hpp"
#include "commands/system/handlers.hpp"
#include "commands/updates/handlers.hpp"

namespace zolvar::dispatch {
namespace {

std::vector<CommandSpec> collect() {
  std::vector<CommandSpec> all;
  // Areas are appended in this order, which becomes the table's order; because find_command
  // returns the first match, a name repeated in two areas resolves to the earlier one.
  for (const auto* area :
       {&commands::app::app_commands(), &commands::settings::settings_commands(), &commands::system::system_commands(),
        &commands::updates::updates_commands(), &commands::models::models_commands(),
        &commands::runtime::runtime_commands(), &commands::chat::chat_commands(),
        &commands::extensions::extensions_commands(), &commands::auth::auth_commands()})
    all.insert(all.end(), area->begin(), area->end());
  return all;
}

}  // namespace

std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> table = collect();
  return table;
}

const CommandSpec* find_command(std::string_view name, std::span<const CommandSpec> table) {
  for (const auto& spec : table)
    if (spec.name == name) return &spec;
  return nullptr;
}

tl::expected<commands::BoundCall, std::string> bind_arguments(const CommandSpec& spec, const Json& args) {
  // An entry without a bind function gets an empty BoundCall rather than a rejection.
  if (!spec.bind) return commands::BoundCall();
  auto bound = spec.bind(args);
  if (bound) return std::move(*bound);
  const commands::ArgRejection& bad = bound.error();
  // A missing key for command "open" named "path" gives "invalid args `path` for command `open`:
  // command open missing required key path".
  const std::string reason =
      bad.invalid ? *bad.invalid : fmt::format("command {} missing required key {}", spec.name, bad.key);
  return tl::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", bad.key, spec.name, reason));
}

std::string unknown_command_text(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace zolvar::dispatch
