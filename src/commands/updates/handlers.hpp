// The update commands as the dispatcher calls them. All four are
// asynchronous (each call on its own task thread), take no arguments and
// never fail; restart_app never answers.
#pragma once

#include <vector>

#include "commands/registration.hpp"

namespace zolvar::commands::updates {

const std::vector<commands::Command>& updates_commands();

}  // namespace zolvar::commands::updates
