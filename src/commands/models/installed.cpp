#include "commands/models/installed.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "commands/models/catalogue.hpp"
#include "commands/models/install.hpp"
#include "commands/models/installed_store.hpp"
#include "infra/db.hpp"
#include "infra/event_sink.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::models {

namespace {

// The partial file next to a model file: the last extension replaced by
// "gguf.partial" (or added when there is none).
std::filesystem::path partial_of(std::filesystem::path path) { return path.replace_extension("gguf.partial"); }

void remove_if_present(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec)
    std::filesystem::remove(path, ec);  // failures are ignored: the row is gone already
}

}  // namespace

Result<std::vector<types::InstalledModel>> list_installed_models(Database& db) { return read_installed_models(db); }

Status update_model(Database& db, infra::EventSink& events, const std::string& model_id, const UpdateTimings& timings) {
  emit_model_progress(events, model_id, 0, "updating");
  auto builtin = default_model_registry();
  auto found = std::find_if(builtin.begin(), builtin.end(), [&](const types::Model& m) { return m.id == model_id; });
  if (found == builtin.end()) return fail(ZolvarError::model_not_found(model_id));

  for (uint32_t step = 10; step <= 90; step += 10) {
    std::this_thread::sleep_for(timings.step);
    emit_model_progress(events, model_id, step, "updating");
  }

  std::string capabilities, requirements;
  try {
    capabilities = OrderedJson(found->capabilities).dump();
    requirements = types::to_json(found->hardware_requirements).dump();
  } catch (const std::exception& e) {
    return fail(ZolvarError::json(e.what()));
  }
  Status updated = update_installed_metadata(db, model_id, found->version, capabilities, requirements);
  if (!updated) return updated;

  emit_model_progress(events, model_id, 100, "installed");
  return {};
}

Status uninstall_model(AppState& state, const std::string& model_id) {
  {
    auto config = state.config.read();
    if (!config) return fail(poisoned_error("Config lock"));
    if ((*config)->active_model_id == model_id) return fail(ZolvarError::model_is_active(model_id));
  }

  // Only a poisoned connection lock is an error here; a missing or
  // unreadable path just means there is no file to remove.
  std::optional<std::string> path = ZTRY(installed_model_path(*state.db, model_id));

  const int64_t removed = ZTRY(delete_installed_row(*state.db, model_id));
  if (removed == 0) return fail(ZolvarError::model_not_found(model_id));

  if (path) {
    remove_if_present(*path);
    remove_if_present(partial_of(*path));
  }
  return {};
}

Status set_active_model(AppState& state, const std::string& model_id) {
  auto installed = is_model_installed(*state.db, model_id);
  if (!installed && installed.error() == Database::poisoned()) return fail(installed.error());
  if (!installed || !*installed) return fail(ZolvarError::model_not_found(model_id));

  auto config = state.config.write();
  if (!config) return fail(poisoned_error("Config lock"));
  (*config)->active_model_id = model_id;
  // The change stays in memory even when the file cannot be written.
  return save_config(state, **config);
}

}  // namespace zolvar::commands::models
