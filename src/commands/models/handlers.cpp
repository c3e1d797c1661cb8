/*
 * Registers the six model commands with the dispatcher and adapts each one to its implementation.
 * Each handler takes what it needs from the context's AppState and event sink, then calls the
 * catalogue, install or installed-model functions. list_models answers through answer_json with
 * its model vector; the others answer through answer.
 */
#include "commands/models/handlers.hpp"

#include "commands/models/catalogue.hpp"
#include "commands/models/install.hpp"
#include "commands/models/installed.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::models {

namespace js = infra::json;

// Reads one required string member, modelId. All four commands that act on a single model share
// this record.
js::Record<ModelIdArgs> model_id_args() {
  return js::Record<ModelIdArgs>("struct ModelIdArgs").required("modelId", &ModelIdArgs::model_id, js::string_value());
}

namespace {

commands::CommandResult handle_list_models(commands::CommandContext& ctx) {
  return commands::answer_json(list_models(ctx.state->cloud, ctx.state->endpoints.model_registry_url));
}

commands::CommandResult handle_install_model(commands::CommandContext& ctx, const ModelIdArgs& args) {
  AppState& s = *ctx.state;
  // install_model gets only the cloud client, endpoints, models folder, database and event sink,
  // bundled as a ModelsEnv built fresh for each call.
  ModelsEnv env{s.cloud, s.endpoints, s.paths.models_dir, *s.db, ctx.events};
  return commands::answer(install_model(env, args.model_id));
}

commands::CommandResult handle_list_installed_models(commands::CommandContext& ctx) {
  return commands::answer(list_installed_models(*ctx.state->db));
}

commands::CommandResult handle_update_model(commands::CommandContext& ctx, const ModelIdArgs& args) {
  // update_model receives the database and the event sink directly rather than the whole AppState.
  return commands::answer(update_model(*ctx.state->db, ctx.events, args.model_id));
}

commands::CommandResult handle_uninstall_model(commands::CommandContext& ctx, const ModelIdArgs& args) {
  return commands::answer(uninstall_model(*ctx.state, args.model_id));
}

commands::CommandResult handle_set_active_model(commands::CommandContext& ctx, const ModelIdArgs& args) {
  return commands::answer(set_active_model(*ctx.state, args.model_id));
}

}  // namespace

const std::vector<commands::Command>& models_commands() {
  using enum commands::RunMode;
  // The four Async commands run as tasks on the shared executor and are refused when the context
  // has none. list_installed_models and set_active_model run on the caller's thread.
  static const std::vector<commands::Command> commands = {
      {"list_models", commands::kNoArgs, Async, handle_list_models},
      {"install_model", model_id_args(), Async, handle_install_model},
      {"list_installed_models", commands::kNoArgs, Sync, handle_list_installed_models},
      {"update_model", model_id_args(), Async, handle_update_model},
      {"uninstall_model", model_id_args(), Async, handle_uninstall_model},
      {"set_active_model", model_id_args(), Sync, handle_set_active_model},
  };
  return commands;
}

}  // namespace zolvar::commands::models
