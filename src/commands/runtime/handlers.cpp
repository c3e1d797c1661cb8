#include "commands/runtime/handlers.hpp"

#include "commands/models/switch_model.hpp"
#include "commands/runtime/runtime_commands.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::runtime {

namespace {

commands::CommandResult status_json(const Result<types::RuntimeStatus>& status) {
  if (!status) return fail(status.error());
  return status->to_json();
}

commands::CommandResult null_or_error(const Status& status) {
  if (!status) return fail(status.error());
  return OrderedJson(nullptr);
}

commands::CommandResult start(commands::CommandContext& ctx, const Json&) {
  return status_json(start_runtime(*ctx.state, ctx.events));
}

commands::CommandResult stop(commands::CommandContext& ctx, const Json&) { return status_json(stop_runtime(*ctx.state)); }

commands::CommandResult status(commands::CommandContext& ctx, const Json&) {
  return status_json(get_runtime_status(*ctx.state));
}

commands::CommandResult logs(commands::CommandContext& ctx, const Json&) {
  auto lines = read_runtime_logs(ctx.state->paths);
  if (!lines) return fail(lines.error());
  return OrderedJson(*lines);
}

commands::CommandResult set_binary(commands::CommandContext& ctx, const Json& args) {
  return null_or_error(set_runtime_binary_path(*ctx.state, args.at("path").get<std::string>()));
}

commands::CommandResult switch_to(commands::CommandContext& ctx, const Json& args) {
  return null_or_error(models::switch_model(*ctx.state, ctx.events, args.at("modelId").get<std::string>()));
}

}  // namespace

const std::vector<commands::NamedHandler>& runtime_handlers() {
  static const std::vector<commands::NamedHandler> handlers = {
      {"start_runtime", start},
      {"stop_runtime", stop},
      {"get_runtime_status", status},
      {"read_runtime_logs", logs},
      {"set_runtime_binary_path", set_binary},
      {"switch_model", switch_to},
  };
  return handlers;
}

}  // namespace zolvar::commands::runtime
