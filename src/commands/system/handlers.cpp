#include "commands/system/handlers.hpp"

#include "commands/system/diagnostics.hpp"
#include "infra/time.hpp"

namespace zolvar::commands::system {

namespace {

commands::CommandResult handle_get_hardware_profile(commands::CommandContext&, const Json&) {
  return types::to_json(get_hardware_profile(LinuxSystemInfo{}));
}

commands::CommandResult handle_run_diagnostics(commands::CommandContext&, const Json&) {
  return types::to_json(run_diagnostics(LinuxSystemInfo{}, [] { return infra::now_rfc3339(); }));
}

}  // namespace

const std::vector<commands::NamedHandler>& system_handlers() {
  static const std::vector<commands::NamedHandler> handlers = {
      {"get_hardware_profile", &handle_get_hardware_profile},
      {"run_diagnostics", &handle_run_diagnostics},
  };
  return handlers;
}

}  // namespace zolvar::commands::system
