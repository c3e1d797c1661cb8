// The configuration and application commands as the dispatcher calls them:
// init_app_data, get_config, update_config (argument `patch`, any value),
// get_app_paths, is_launched_from_cli and close_app. All synchronous.
#pragma once

#include <vector>

#include "commands/registration.hpp"

namespace zolvar::commands::app {

const std::vector<commands::Command>& app_commands();

}  // namespace zolvar::commands::app
