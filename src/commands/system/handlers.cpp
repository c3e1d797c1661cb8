/*
 * Binds the two diagnostics commands to the dispatcher. Each call builds a fresh LinuxSystemInfo,
 * so every answer reflects the machine at that moment, and the result is sent as JSON.
 */
#include "commands/system/handlers.hpp"

#include "commands/system/diagnostics.hpp"
#include "infra/time.hpp"

namespace zolvar::commands::system {

namespace {

commands::CommandResult handle_get_hardware_profile(commands::CommandContext&) {
  return commands::answer_json(get_hardware_profile(LinuxSystemInfo{}));
}

commands::CommandResult handle_run_diagnostics(commands::CommandContext&) {
  // The clock is passed as a lambda, so the timestamp is taken after the profile has been read.
  return commands::answer_json(run_diagnostics(LinuxSystemInfo{}, [] { return infra::now_rfc3339(); }));
}

}  // namespace

const std::vector<commands::Command>& system_commands() {
  using enum commands::RunMode;
  static const std::vector<commands::Command> commands = {
      {"run_diagnostics", commands::kNoArgs, Sync, handle_run_diagnostics},
      {"get_hardware_profile", commands::kNoArgs, Sync, handle_get_hardware_profile},
  };
  return commands;
}

}  // namespace zolvar::commands::system
