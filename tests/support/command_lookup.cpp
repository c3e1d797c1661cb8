/*
 * Turns a command-table entry into a callable for tests: find_call picks the first entry with the
 * name across the areas, and call_of's call binds the arguments, then runs the bound call on the
 * calling thread.
 */
#include "support/command_lookup.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zolvar::testing {

// The lambda keeps `command` by reference, so the table entry must outlive the returned call.
CommandCall call_of(const commands::Command& command) {
  return [&command](commands::CommandContext& ctx, const Json& args) -> commands::CommandResult {
    const std::string name(command.name);
    if (!command.bind) {
      ADD_FAILURE() << "command " << name << " has no handler";
      return fail(ZolvarError::not_implemented(name));
    }
    auto bound = command.bind(args);
    if (!bound) {
      ADD_FAILURE() << "command " << name << " refused its argument " << bound.error().key;
      return fail(ZolvarError::generic("refused argument " + bound.error().key));
    }
    return (*bound)(ctx);
  };
}

CommandCall find_call(std::initializer_list<const std::vector<commands::Command>*> areas, std::string_view name) {
  for (const auto* area : areas)
    for (const auto& command : *area)
      if (command.name == name) return call_of(command);
  ADD_FAILURE() << "no command " << name;
  // The name is copied, since the caller's string_view may not outlive the returned call.
  return [name = std::string(name)](commands::CommandContext&, const Json&) -> commands::CommandResult {
    return fail(ZolvarError::generic("no command " + name));
  };
}

}  // namespace zolvar::testing
