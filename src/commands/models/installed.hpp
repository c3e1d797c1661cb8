// The installed models: list, update, uninstall, activate.
//
// Every statement runs inside one Database::with_conn call and holds no other
// lock meanwhile; the configuration lock is taken only around the comparison
// (uninstall) or the change and its file write (set_active_model). There is
// no transaction between a check and the write that follows it.
// update_model blocks its thread for its nine pauses (it runs as a task);
// the others are quick.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "infra/result.hpp"
#include "types/model.hpp"

namespace zolvar {
class AppState;
class Database;
}  // namespace zolvar
namespace zolvar::infra {
class EventSink;
}

namespace zolvar::commands::models {

// Every readable row of installed_models, in the table's own order; rows
// whose columns do not read are left out. Fails only with Database.
Result<std::vector<types::InstalledModel>> list_installed_models(Database& db);

struct UpdateTimings {
  // The pause before each of the progress steps 10 to 90.
  std::chrono::milliseconds step = std::chrono::milliseconds(200);
};

// Refreshes version, capabilities and hardware requirements of an installed
// built-in model, with "updating" progress events. Not a built-in id:
// ModelNotFound after the first event. No row: nothing changes, success.
Status update_model(Database& db, infra::EventSink& events, const std::string& model_id,
                    const UpdateTimings& timings = {});

// Removes the row and then the model file and a leftover partial file.
// The active model is refused with ModelIsActive; no row: ModelNotFound.
Status uninstall_model(AppState& state, const std::string& model_id);

// Makes an installed model the active one and rewrites config.json.
Status set_active_model(AppState& state, const std::string& model_id);

}  // namespace zolvar::commands::models
