/*
 * Implements the configuration and app-data commands over AppState: copying and patching the
 * in-memory configuration under its lock, rendering the path set as JSON, and creating the data
 * directories plus a default config file. update_config merges, validates, saves and only then
 * swaps the in-memory record, all under one write guard.
 */
#include "commands/app/app.hpp"

#include "infra/file.hpp"
#include "infra/utf8.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::app {
Result<types::Config> get_config(AppState& state) {
  auto guard = state.config.read();
  if (!guard) return fail(poisoned_error("Failed to read config lock"));
  return **guard;
}

Result<types::Config> update_config(AppState& state, const Json& patch) {
  auto guard = state.config.write();
  if (!guard) return fail(poisoned_error("Failed to write config lock"));
  // Merged as an untyped value: the patch's keys in any order.
  Json merged(types::to_json(**guard));
  // The patch is merged into a plain JSON copy of the current record, so keys it leaves out keep
  // their current values.
  types::merge_json(merged, patch);
  // Reading the merged value back is the validation step: a patch that no longer reads as a Config
  // fails here as ConfigInvalid, before anything is written.
  auto next = types::read_config(merged);
  if (!next) return fail(ZolvarError::config_invalid(next.error().describe()));
  // Written before memory changes: a failed save leaves both as they were.
  if (auto st = save_config(state, **guard, *next); !st) return fail(std::move(st).error());
  **guard = *next;
  // The write guard is still held here, so no reader sees the new record before the file has been
  // replaced.
  return std::move(*next);
}

OrderedJson app_paths_json(const ZolvarPaths& paths) {
  using infra::path_to_text;
  // Ascending byte order of the keys, as an untyped object would have them.
  OrderedJson j = OrderedJson::object();
  j["adapters"] = path_to_text(paths.adapters_dir);
  j["base"] = path_to_text(paths.base_dir);
  j["config"] = path_to_text(paths.config_file);
  j["indexes"] = path_to_text(paths.indexes_dir);
  j["logs"] = path_to_text(paths.logs_dir);
  j["models"] = path_to_text(paths.models_dir);
  j["runtimes"] = path_to_text(paths.runtimes_dir);
  j["skills"] = path_to_text(paths.skills_dir);
  return j;
}

OrderedJson to_json(const InitAppDataResult& r) {
  OrderedJson j = OrderedJson::object();
  j["configCreated"] = r.config_created;
  j["basePath"] = r.base_path;
  return j;
}

Result<InitAppDataResult> init_app_data(AppState& state, const std::function<Result<ZolvarPaths>()>& ensure) {
  auto fresh = ensure();
  if (!fresh) return fail(std::move(fresh).error());
  InitAppDataResult result;
  std::error_code ec;
  // An error while checking counts as missing, so the defaults are then written; a file found to
  // exist is left as it is, whatever its contents.
  const bool exists = std::filesystem::exists(state.paths.config_file, ec) && !ec;
  if (!exists) {
    auto text = types::config_to_pretty(types::Config::defaults());
    if (!text) return fail(std::move(text).error());
    if (auto st = infra::write_file(state.paths.config_file, *text, 0644); !st) return fail(std::move(st).error());
    result.config_created = true;
  }
  // The base path comes from the freshly ensured paths, not from state.paths, which this function
  // never changes.
  result.base_path = infra::path_to_text(fresh->base_dir);
  return result;
}

}  // namespace zolvar::commands::app
