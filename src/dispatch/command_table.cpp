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

#include "types/settings.hpp"

namespace zolvar::dispatch {
namespace {

using enum ArgKind;

std::vector<CommandSpec> collect() {
  std::vector<CommandSpec> all;
  for (const auto* area :
       {&commands::app::app_commands(), &commands::settings::settings_commands(), &commands::system::system_commands(),
        &commands::updates::updates_commands(), &commands::models::models_commands(),
        &commands::runtime::runtime_commands(), &commands::chat::chat_commands(),
        &commands::extensions::extensions_commands(), &commands::auth::auth_commands()})
    all.insert(all.end(), area->begin(), area->end());
  return all;
}

// How a JSON value is named in a type mismatch.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string missing_reason(const CommandSpec& spec, std::string_view key) {
  return fmt::format("command {} missing required key {}", spec.name, key);
}

// The reason `value` is not a valid `arg`, or nullopt when it is.
std::optional<std::string> reject_reason(const CommandSpec& spec, const ArgSpec& arg, const Json* value) {
  switch (arg.kind) {
    case RequiredString:
      if (!value) return missing_reason(spec, arg.key);
      if (!value->is_string()) return fmt::format("invalid type: {}, expected a string", describe(*value));
      return std::nullopt;
    case OptionalString:
      if (!value || value->is_null() || value->is_string()) return std::nullopt;
      return fmt::format("invalid type: {}, expected a string or null", describe(*value));
    case AnyValue:
      if (!value) return missing_reason(spec, arg.key);
      return std::nullopt;
    case Settings: {
      if (!value) return missing_reason(spec, arg.key);
      if (!value->is_object()) return fmt::format("invalid type: {}, expected struct AppSettings", describe(*value));
      auto read = types::read_app_settings(*value);
      if (!read) return read.error().describe();
      return std::nullopt;
    }
  }
  return std::nullopt;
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

std::optional<std::string> check_arguments(const CommandSpec& spec, const Json& args) {
  for (const auto& arg : spec.args) {
    const Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(std::string(arg.key));
      if (it != args.end()) value = &*it;
    }
    if (auto reason = reject_reason(spec, arg, value))
      return fmt::format("invalid args `{}` for command `{}`: {}", arg.key, spec.name, *reason);
  }
  return std::nullopt;
}

std::string unknown_command_text(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace zolvar::dispatch
