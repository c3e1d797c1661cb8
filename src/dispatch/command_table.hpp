// The table of named commands that the page may invoke.
//
// The union of the command areas' lists (commands/registration.hpp), area
// after area, which gives the table's documented order. Each entry gives the
// command's name (snake_case, matched byte for byte), its arguments in the
// order they are read, whether it runs on the main thread (sync) or as a task
// (async), and its handler. Built once on first use and read-only
// afterwards; any thread may read it.
//
// bind_arguments() reads a call's argument object once, with the entry's
// argument record, and answers either the call ready to run or the rejection
// text the page receives for the first argument, in the record's order, that
// cannot be read: a required one that is absent, or one whose value the
// record's reader refuses (its "invalid type: <found>, expected <wanted>"
// text, the found value named as the local HTTP API names it). Members the
// command does not take are ignored.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "commands/registration.hpp"
#include "infra/json.hpp"

namespace zolvar::dispatch {

using commands::ArgKey;
using commands::RunMode;
using CommandSpec = commands::Command;

// All commands, in the table's documented order.
std::span<const CommandSpec> command_table();

// The entry of `table` named exactly `name`, or nullptr.
const CommandSpec* find_command(std::string_view name, std::span<const CommandSpec> table = command_table());

// `args` bound to `spec` (an empty call for an entry without `bind`, which
// the dispatcher answers NOT_IMPLEMENTED), else the rejection text
// "invalid args `<key>` for command `<name>`: <reason>".
tl::expected<commands::BoundCall, std::string> bind_arguments(const CommandSpec& spec, const Json& args);

// The rejection text for a name that is not in the table.
std::string unknown_command_text(std::string_view name);

}  // namespace zolvar::dispatch
