// The models area's entries of the command table: list_models,
// install_model, list_installed_models, update_model, uninstall_model and
// set_active_model (switch_model is the runtime area's). Each handler reads
// its type-checked `modelId`, runs the command on the shared state and
// answers its JSON (a list of records, or null).
#pragma once

#include <string>
#include <vector>

#include "commands/registration.hpp"

namespace zolvar::commands::models {

const std::vector<commands::Command>& models_commands();

// The one argument of the commands that name a model; the runtime area's
// switch_model takes it too.
struct ModelIdArgs {
  std::string model_id;
};
infra::json::Record<ModelIdArgs> model_id_args();

}  // namespace zolvar::commands::models
