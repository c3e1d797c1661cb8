// The settings commands as the dispatcher calls them: read_settings (no
// arguments; the record or null) and write_settings (argument `settings`,
// already checked by the dispatcher; answers null). Both synchronous.
#pragma once

#include <vector>

#include "commands/registration.hpp"

namespace zolvar::commands::settings {

const std::vector<commands::Command>& settings_commands();

}  // namespace zolvar::commands::settings
