// The table of named commands that the page may invoke.
//
// Each entry gives the command's name (snake_case, matched byte for byte),
// its arguments in the order they are read, and whether it runs on the main
// thread (sync) or as its own task (async). The table is fixed at compile
// time and read-only; any thread may read it.
//
// check_arguments() validates a call's argument object against an entry and
// answers the rejection text the page receives for the first argument that
// cannot be read; members the command does not take are ignored.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "infra/json.hpp"

namespace zolvar::dispatch {

enum class ArgKind {
  RequiredString,  // present and a JSON string
  OptionalString,  // absent, null or a JSON string
  AnyValue,        // present, any JSON value (the `patch` of update_config)
  Settings,        // present and readable as AppSettings
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

enum class RunMode { Sync, Async };

struct CommandSpec {
  std::string_view name;
  std::span<const ArgSpec> args;
  RunMode mode;
};

// All commands, in the table's documented order.
std::span<const CommandSpec> command_table();

// The entry named exactly `name`, or nullptr.
const CommandSpec* find_command(std::string_view name);

// nullopt when `args` satisfies `spec`, else the rejection text
// "invalid args `<key>` for command `<name>`: <reason>".
std::optional<std::string> check_arguments(const CommandSpec& spec, const Json& args);

// The rejection text for a name that is not in the table.
std::string unknown_command_text(std::string_view name);

}  // namespace zolvar::dispatch
