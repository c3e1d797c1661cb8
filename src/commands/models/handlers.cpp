#include "commands/models/handlers.hpp"

#include "commands/models/catalogue.hpp"
#include "commands/models/install.hpp"
#include "commands/models/installed.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::models {

namespace {

std::string model_id_of(const Json& args) { return args.at("modelId").get<std::string>(); }

template <class Records>
OrderedJson to_json_array(const Records& records) {
  OrderedJson list = OrderedJson::array();
  for (const auto& r : records) list.push_back(r.to_json());
  return list;
}

commands::CommandResult done(const Status& status) {
  if (!status) return fail(status.error());
  return OrderedJson(nullptr);
}

commands::CommandResult handle_list_models(commands::CommandContext& ctx, const Json&) {
  return to_json_array(list_models(ctx.state->cloud, ctx.state->endpoints.model_registry_url));
}

commands::CommandResult handle_install_model(commands::CommandContext& ctx, const Json& args) {
  AppState& s = *ctx.state;
  ModelsEnv env{s.cloud, s.endpoints, s.paths.models_dir, *s.db, ctx.events};
  return done(install_model(env, model_id_of(args)));
}

commands::CommandResult handle_list_installed_models(commands::CommandContext& ctx, const Json&) {
  auto models = list_installed_models(*ctx.state->db);
  if (!models) return fail(models.error());
  return to_json_array(*models);
}

commands::CommandResult handle_update_model(commands::CommandContext& ctx, const Json& args) {
  return done(update_model(*ctx.state->db, ctx.events, model_id_of(args)));
}

commands::CommandResult handle_uninstall_model(commands::CommandContext& ctx, const Json& args) {
  return done(uninstall_model(*ctx.state, model_id_of(args)));
}

commands::CommandResult handle_set_active_model(commands::CommandContext& ctx, const Json& args) {
  return done(set_active_model(*ctx.state, model_id_of(args)));
}

}  // namespace

const std::vector<commands::NamedHandler>& models_handlers() {
  static const std::vector<commands::NamedHandler> handlers = {
      {"list_models", handle_list_models},
      {"install_model", handle_install_model},
      {"list_installed_models", handle_list_installed_models},
      {"update_model", handle_update_model},
      {"uninstall_model", handle_uninstall_model},
      {"set_active_model", handle_set_active_model},
  };
  return handlers;
}

}  // namespace zolvar::commands::models
