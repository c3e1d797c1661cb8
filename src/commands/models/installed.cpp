#include "commands/models/installed.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "commands/models/catalogue.hpp"
#include "commands/models/install.hpp"
#include "commands/runtime/launcher.hpp"
#include "infra/db.hpp"
#include "infra/event_sink.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::models {

namespace {

// What a stored row without readable requirements lists with (deliberately
// not the catalogue's default).
types::HardwareRequirements stored_default_requirements() { return {8, 5, 4, false, std::nullopt}; }

std::vector<std::string> capabilities_from_text(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  std::vector<std::string> list;
  if (!parsed.is_array()) return list;
  for (const auto& item : parsed) {
    if (!item.is_string()) return {};
    list.push_back(item.get<std::string>());
  }
  return list;
}

// One row of the listing statement; none when any column does not read.
std::optional<types::InstalledModel> read_row(const Statement& row) {
  auto id = row.text(0), name = row.text(1), version = row.text(2);
  auto size = row.integer(3);
  auto description = row.text(4), capabilities = row.text(5), requirements = row.text(6);
  auto release = row.text(7), installed = row.text(8);
  std::optional<std::string> last_used;
  if (!row.is_null(9)) {
    last_used = row.text(9);
    if (!last_used) return std::nullopt;
  }
  if (!id || !name || !version || !size || !description || !capabilities || !requirements ||
      !release || !installed)
    return std::nullopt;

  types::InstalledModel m;
  m.id = std::move(*id);
  m.name = std::move(*name);
  m.version = std::move(*version);
  m.size = static_cast<uint64_t>(*size);
  m.description = std::move(*description);
  m.capabilities = capabilities_from_text(*capabilities);
  auto hw = types::read_hardware_requirements_text(*requirements);
  m.hardware_requirements = hw ? *hw : stored_default_requirements();
  m.release_date = std::move(*release);
  m.install_date = std::move(*installed);
  m.last_used_date = std::move(last_used);
  m.storage_used = m.size;
  return m;
}

// The partial file next to a model file: the last extension replaced by
// "gguf.partial" (or added when there is none).
std::filesystem::path partial_of(std::filesystem::path path) {
  return path.replace_extension("gguf.partial");
}

void remove_if_present(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found &&
      !ec)
    std::filesystem::remove(path, ec);  // failures are ignored: the row is gone already
}

}  // namespace

Result<std::vector<types::InstalledModel>> list_installed_models(Database& db) {
  return db.with_conn([](Connection& conn) -> Result<std::vector<types::InstalledModel>> {
    auto stmt = ZTRY(conn.prepare(
        "SELECT id, name, version, size_bytes, description, capabilities_json,\n"
        "hardware_requirements_json, release_date, installed_at, last_used_at\n"
        "FROM installed_models"));
    std::vector<types::InstalledModel> models;
    while (ZTRY(stmt.step()))
      if (auto m = read_row(stmt)) models.push_back(std::move(*m));
    return models;
  });
}

Status update_model(Database& db, infra::EventSink& events, const std::string& model_id,
                    const UpdateTimings& timings) {
  emit_model_progress(events, model_id, 0, "updating");
  auto builtin = default_model_registry();
  auto found = std::find_if(builtin.begin(), builtin.end(),
                            [&](const types::Model& m) { return m.id == model_id; });
  if (found == builtin.end()) return fail(ZolvarError::model_not_found(model_id));

  for (uint32_t step = 10; step <= 90; step += 10) {
    std::this_thread::sleep_for(timings.step);
    emit_model_progress(events, model_id, step, "updating");
  }

  std::string capabilities, requirements;
  try {
    capabilities = OrderedJson(found->capabilities).dump();
    requirements = found->hardware_requirements.to_json().dump();
  } catch (const std::exception& e) {
    return fail(ZolvarError::json(e.what()));
  }
  Status updated = db.with_conn([&](Connection& conn) -> Status {
    auto stmt = ZTRY(conn.prepare(
        "UPDATE installed_models SET version = ?1, capabilities_json = ?2, "
        "hardware_requirements_json = ?3 WHERE id = ?4"));
    if (auto bound = stmt.bind_all(found->version, capabilities, requirements, model_id); !bound)
      return bound;
    return stmt.run();
  });
  if (!updated) return updated;

  emit_model_progress(events, model_id, 100, "installed");
  return {};
}

Status uninstall_model(AppState& state, const std::string& model_id) {
  {
    auto config = state.config.read();
    if (!config) return fail(poisoned_error("Config lock"));
    if ((*config)->active_model_id == model_id)
      return fail(ZolvarError::model_is_active(model_id));
  }

  // Only a poisoned connection lock is an error here; a missing or
  // unreadable path just means there is no file to remove.
  std::optional<std::string> path = ZTRY(runtime::installed_model_path(*state.db, model_id));

  const int64_t removed = ZTRY(state.db->with_conn([&](Connection& conn) -> Result<int64_t> {
    auto stmt = ZTRY(conn.prepare("DELETE FROM installed_models WHERE id = ?1"));
    if (auto bound = stmt.bind_all(model_id); !bound) return fail(bound.error());
    if (auto ran = stmt.run(); !ran) return fail(ran.error());
    return conn.changes();
  }));
  if (removed == 0) return fail(ZolvarError::model_not_found(model_id));

  if (path) {
    remove_if_present(*path);
    remove_if_present(partial_of(*path));
  }
  return {};
}

Status set_active_model(AppState& state, const std::string& model_id) {
  auto installed = state.db->with_conn([&](Connection& conn) -> Result<bool> {
    auto stmt = ZTRY(conn.prepare("SELECT COUNT(*) > 0 FROM installed_models WHERE id = ?1"));
    if (auto bound = stmt.bind_all(model_id); !bound) return fail(bound.error());
    if (!ZTRY(stmt.step())) return false;
    return stmt.integer(0).value_or(0) != 0;
  });
  if (!installed && installed.error() == Database::poisoned()) return fail(installed.error());
  if (!installed || !*installed) return fail(ZolvarError::model_not_found(model_id));

  auto config = state.config.write();
  if (!config) return fail(poisoned_error("Config lock"));
  (*config)->active_model_id = model_id;
  // The change stays in memory even when the file cannot be written.
  return save_config(state, **config);
}

}  // namespace zolvar::commands::models
