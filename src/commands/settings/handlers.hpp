// The settings commands as the dispatcher calls them: read_settings (no
// arguments; the record or null) and write_settings (argument `settings`,
// already checked by the dispatcher; answers null). Both synchronous.
#pragma once

#include <vector>

#include "commands/command_context.hpp"

namespace zolvar::commands::settings {

const std::vector<commands::NamedHandler>& settings_handlers();

}  // namespace zolvar::commands::settings
