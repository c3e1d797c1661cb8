// Finds one handler of the command areas by name, for tests that call a
// handler directly rather than through the dispatcher.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "commands/registration.hpp"

namespace zolvar::testing {

// The handler registered under `name` in the first of `areas` that lists it.
// A name that none lists fails the test and answers nullptr.
commands::CommandHandler find_handler(std::initializer_list<const std::vector<commands::Command>*> areas,
                                      std::string_view name);

}  // namespace zolvar::testing
