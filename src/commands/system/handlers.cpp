#include "commands/system/handlers.hpp"

#include "commands/system/diagnostics.hpp"
#include "infra/time.hpp"

namespace zolvar::commands::system {

namespace {

lib::CommandResult handle_get_hardware_profile(lib::CommandContext&, const Json&) {
  return types::to_json(get_hardware_profile(LinuxSystemInfo{}));
}

lib::CommandResult handle_run_diagnostics(lib::CommandContext&, const Json&) {
  return types::to_json(run_diagnostics(LinuxSystemInfo{}, [] { return infra::now_rfc3339(); }));
}

}  // namespace

const std::vector<lib::NamedHandler>& system_handlers() {
  static const std::vector<lib::NamedHandler> handlers = {
      {"get_hardware_profile", &handle_get_hardware_profile},
      {"run_diagnostics", &handle_run_diagnostics},
  };
  return handlers;
}

}  // namespace zolvar::commands::system
