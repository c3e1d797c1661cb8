#include "commands/models/handlers.hpp"

#include "commands/models/catalogue.hpp"
#include "commands/models/install.hpp"
#include "commands/models/installed.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::models {

namespace {

std::string model_id_of(const Json& args) { return args.at("modelId").get<std::string>(); }

commands::CommandResult handle_list_models(commands::CommandContext& ctx, const Json&) {
  return commands::answer_json(list_models(ctx.state->cloud, ctx.state->endpoints.model_registry_url));
}

commands::CommandResult handle_install_model(commands::CommandContext& ctx, const Json& args) {
  AppState& s = *ctx.state;
  ModelsEnv env{s.cloud, s.endpoints, s.paths.models_dir, *s.db, ctx.events};
  return commands::answer(install_model(env, model_id_of(args)));
}

commands::CommandResult handle_list_installed_models(commands::CommandContext& ctx, const Json&) {
  return commands::answer(list_installed_models(*ctx.state->db));
}

commands::CommandResult handle_update_model(commands::CommandContext& ctx, const Json& args) {
  return commands::answer(update_model(*ctx.state->db, ctx.events, model_id_of(args)));
}

commands::CommandResult handle_uninstall_model(commands::CommandContext& ctx, const Json& args) {
  return commands::answer(uninstall_model(*ctx.state, model_id_of(args)));
}

commands::CommandResult handle_set_active_model(commands::CommandContext& ctx, const Json& args) {
  return commands::answer(set_active_model(*ctx.state, model_id_of(args)));
}

// The arguments of this area's commands, in reading order.
using enum commands::ArgKind;
constexpr commands::ArgSpec kModelId[] = {{"modelId", RequiredString}};

}  // namespace

const std::vector<commands::Command>& models_commands() {
  using enum commands::RunMode;
  static const std::vector<commands::Command> commands = {
      {"list_models", commands::kNoArgs, Async, handle_list_models},
      {"install_model", kModelId, Async, handle_install_model},
      {"list_installed_models", commands::kNoArgs, Sync, handle_list_installed_models},
      {"update_model", kModelId, Async, handle_update_model},
      {"uninstall_model", kModelId, Async, handle_uninstall_model},
      {"set_active_model", kModelId, Sync, handle_set_active_model},
  };
  return commands;
}

}  // namespace zolvar::commands::models
