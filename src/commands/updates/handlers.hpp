// The update commands as the dispatcher calls them. All four are
// asynchronous (each call on its own task thread), take no arguments and
// never fail; restart_app never answers.
#pragma once

#include <vector>

#include "commands/command_context.hpp"

namespace zolvar::commands::updates {

const std::vector<commands::NamedHandler>& updates_handlers();

}  // namespace zolvar::commands::updates
