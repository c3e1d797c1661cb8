#include "commands/runtime/handlers.hpp"

#include "commands/models/switch_model.hpp"
#include "commands/runtime/runtime_commands.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::runtime {

namespace {

lib::CommandResult status_json(const Result<types::RuntimeStatus>& status) {
  if (!status) return fail(status.error());
  return status->to_json();
}

lib::CommandResult null_or_error(const Status& status) {
  if (!status) return fail(status.error());
  return OrderedJson(nullptr);
}

lib::CommandResult start(lib::CommandContext& ctx, const Json&) {
  return status_json(start_runtime(*ctx.state, ctx.app));
}

lib::CommandResult stop(lib::CommandContext& ctx, const Json&) { return status_json(stop_runtime(*ctx.state)); }

lib::CommandResult status(lib::CommandContext& ctx, const Json&) {
  return status_json(get_runtime_status(*ctx.state));
}

lib::CommandResult logs(lib::CommandContext& ctx, const Json&) {
  auto lines = read_runtime_logs(ctx.state->paths);
  if (!lines) return fail(lines.error());
  return OrderedJson(*lines);
}

lib::CommandResult set_binary(lib::CommandContext& ctx, const Json& args) {
  return null_or_error(set_runtime_binary_path(*ctx.state, args.at("path").get<std::string>()));
}

lib::CommandResult switch_to(lib::CommandContext& ctx, const Json& args) {
  return null_or_error(models::switch_model(*ctx.state, ctx.app, args.at("modelId").get<std::string>()));
}

}  // namespace

const std::vector<lib::NamedHandler>& runtime_handlers() {
  static const std::vector<lib::NamedHandler> handlers = {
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
