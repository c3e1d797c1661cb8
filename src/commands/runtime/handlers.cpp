#include "commands/runtime/handlers.hpp"

#include "commands/models/switch_model.hpp"
#include "commands/runtime/runtime_commands.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::runtime {

namespace {

commands::CommandResult start(commands::CommandContext& ctx, const Json&) {
  return commands::answer(start_runtime(*ctx.state, ctx.events));
}

commands::CommandResult stop(commands::CommandContext& ctx, const Json&) {
  return commands::answer(stop_runtime(*ctx.state));
}

commands::CommandResult status(commands::CommandContext& ctx, const Json&) {
  return commands::answer(get_runtime_status(*ctx.state));
}

commands::CommandResult logs(commands::CommandContext& ctx, const Json&) {
  return commands::answer(read_runtime_logs(ctx.state->paths));
}

commands::CommandResult set_binary(commands::CommandContext& ctx, const Json& args) {
  return commands::answer(set_runtime_binary_path(*ctx.state, args.at("path").get<std::string>()));
}

commands::CommandResult switch_to(commands::CommandContext& ctx, const Json& args) {
  return commands::answer(models::switch_model(*ctx.state, ctx.events, args.at("modelId").get<std::string>()));
}

// The arguments of this area's commands, in reading order.
using enum commands::ArgKind;
constexpr commands::ArgSpec kModelId[] = {{"modelId", RequiredString}};
constexpr commands::ArgSpec kPath[] = {{"path", RequiredString}};

}  // namespace

const std::vector<commands::Command>& runtime_commands() {
  using enum commands::RunMode;
  static const std::vector<commands::Command> commands = {
      {"switch_model", kModelId, Async, switch_to},          {"start_runtime", commands::kNoArgs, Async, start},
      {"stop_runtime", commands::kNoArgs, Async, stop},      {"get_runtime_status", commands::kNoArgs, Sync, status},
      {"read_runtime_logs", commands::kNoArgs, Async, logs}, {"set_runtime_binary_path", kPath, Sync, set_binary},
  };
  return commands;
}

}  // namespace zolvar::commands::runtime
