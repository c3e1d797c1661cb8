// The skill-pack commands as the dispatcher calls them: install_skill_pack
// (asynchronous, it downloads) and uninstall_skill_pack and
// get_installed_skill_ids (synchronous). Arguments arrive type-checked.
#pragma once

#include <vector>

#include "commands/registration.hpp"

namespace zolvar::commands::extensions {

const std::vector<commands::Command>& extensions_commands();

}  // namespace zolvar::commands::extensions
