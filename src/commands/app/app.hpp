// The configuration and application commands over the shared state.
//
// get_config and update_config take AppState.config's lock (read for the
// copy; write for the whole update, file write and rename included) and
// nothing else. update_config changes the file first and memory only after
// the file has been replaced; on any failure both stay as they were.
// get_app_paths, init_app_data take no lock. Callable from any thread.
#pragma once

#include <functional>

#include "infra/json.hpp"
#include "infra/paths.hpp"
#include "infra/result.hpp"
#include "types/config.hpp"

namespace zolvar {
class AppState;
}

namespace zolvar::commands::app {

// A copy of the in-memory configuration. Poisoned lock: Generic
// "Failed to read config lock: poisoned lock: another task failed inside".
Result<types::Config> get_config(AppState& state);

// Deep-merges `patch` into the configuration, reads the result back
// (ConfigInvalid with the reader's message), writes config.json.tmp and
// renames it over config.json (Io), then replaces the in-memory record.
// Poisoned lock: Generic "Failed to write config lock: ...".
Result<types::Config> update_config(AppState& state, const Json& patch);

// {adapters, base, config, indexes, logs, models, runtimes, skills} as text.
OrderedJson app_paths_json(const ZolvarPaths& paths);

struct InitAppDataResult {
  bool config_created = false;
  std::string base_path;
};

// {"configCreated", "basePath"}
OrderedJson to_json(const InitAppDataResult& result);

// Creates the directory tree (through `ensure`, ensure_directory_structure
// in production) and, when the state's config.json is missing, writes the
// default configuration to it directly. Memory and AppState.paths untouched.
Result<InitAppDataResult> init_app_data(
    AppState& state, const std::function<Result<ZolvarPaths>()>& ensure = ensure_directory_structure);

}  // namespace zolvar::commands::app
