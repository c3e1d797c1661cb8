// Finds one command of the command areas by name, for tests that call a
// command directly rather than through the dispatcher, and calls it the way
// the dispatcher does: the call's arguments are bound once, then the bound
// call runs on the calling thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "commands/registration.hpp"

namespace zolvar::testing {

// A direct call of one command with the call's argument object.
using CommandCall = std::function<commands::CommandResult(commands::CommandContext& ctx, const Json& args)>;

// The call of `command`. Arguments that it refuses fail the test, and the
// call then answers a ZolvarError naming the argument; a command without a
// handler fails the same way.
CommandCall call_of(const commands::Command& command);

// call_of the command registered under `name` in the first of `areas` that
// lists it. A name that none lists fails the test and answers a call that
// fails.
CommandCall find_call(std::initializer_list<const std::vector<commands::Command>*> areas, std::string_view name);

}  // namespace zolvar::testing
