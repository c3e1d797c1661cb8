// The diagnostics commands as the dispatcher calls them: get_hardware_profile
// and run_diagnostics, both synchronous, without arguments, never failing.
// Each call reads this machine afresh (LinuxSystemInfo).
#pragma once

#include <vector>

#include "commands/registration.hpp"

namespace zolvar::commands::system {

const std::vector<commands::Command>& system_commands();

}  // namespace zolvar::commands::system
