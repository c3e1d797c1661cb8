/*
 * Runs every statement on installed_models. Each function prepares its SQL inside a
 * Database::with_conn callback, binds the parameters by position, then steps or runs the statement
 * and converts the columns into the model types. The reads differ in how failures surface.
 * read_installed_models passes step errors on. The summary, path, first-id and known-id reads turn
 * failures into empty results, and keep the poisoned-lock error only where their callers must tell
 * it apart. Full installs use INSERT OR REPLACE, detected files use INSERT OR IGNORE, and metadata
 * and removal use a plain UPDATE and DELETE.
 */
#include "commands/models/installed_store.hpp"

#include <initializer_list>
#include <string_view>

#include "infra/db.hpp"
#include "infra/json.hpp"

namespace zolvar::commands::models {

namespace {

// The column order must match read_row's indices 0 to 9. There is no ORDER BY, so the rows come in
// the table's own order.
constexpr std::string_view kListSql =
    "SELECT id, name, version, size_bytes, description, capabilities_json,\n"
    "hardware_requirements_json, release_date, installed_at, last_used_at\n"
    "FROM installed_models";
// Column indices 0 to 3 are the ones read_installed_summaries reads.
constexpr std::string_view kSummarySql =
    "SELECT id, name, size_bytes, quantization FROM installed_models ORDER BY name";
constexpr std::string_view kPathSql = "SELECT local_path FROM installed_models WHERE id = ?1";
// Yields 0 or 1, read as an integer by is_model_installed.
constexpr std::string_view kExistsSql = "SELECT COUNT(*) > 0 FROM installed_models WHERE id = ?1";
// Without an ORDER BY, which row counts as the first is up to SQLite.
constexpr std::string_view kFirstIdSql = "SELECT id FROM installed_models LIMIT 1";
// Every id and path already registered, read in one statement. Asking the
// store once per file ("WHERE id = ? OR local_path = ?") scans the table for
// the path every time, which grows with the square of the number of models.
constexpr std::string_view kKnownSql = "SELECT id, local_path FROM installed_models";
// The twelfth placeholder is sha256, which replace_installed_row always binds to an empty string.
constexpr std::string_view kReplaceSql =
    "INSERT OR REPLACE INTO installed_models (id, name, version, filename, local_path, "
    "size_bytes, description, capabilities_json, hardware_requirements_json, release_date, "
    "installed_at, sha256) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
// The id is the last placeholder (?4), matching the bind order in update_installed_metadata.
constexpr std::string_view kUpdateSql =
    "UPDATE installed_models SET version = ?1, capabilities_json = ?2, "
    "hardware_requirements_json = ?3 WHERE id = ?4";
constexpr std::string_view kDeleteSql = "DELETE FROM installed_models WHERE id = ?1";
// Only five values are bound. Version, description, time, sha256, format and quantization are
// literals, and datetime('now') is SQLite's UTC text.
constexpr std::string_view kInsertDetectedSql =
    "INSERT OR IGNORE INTO installed_models (id, name, version, filename, local_path, "
    "size_bytes, description, installed_at, sha256, format, quantization)\n"
    "         VALUES (?1, ?2, '1.0.0', ?3, ?4, ?5, 'Auto-detected model', datetime('now'), "
    "'', 'GGUF', 'Q4_K_M')";

// What a stored row without readable requirements lists with (deliberately
// not the catalogue's default).
types::HardwareRequirements stored_default_requirements() { return {8, 5, 4, false, std::nullopt}; }

// A parse that fails without exceptions gives a non-array value, hence an empty list. A single
// non-string item empties the whole list: ["chat", 3] lists as none.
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
  // A NULL last_used is allowed and stays nullopt. A non-NULL value that does not read as text
  // drops the whole row.
  if (!row.is_null(9)) {
    last_used = row.text(9);
    if (!last_used) return std::nullopt;
  }
  if (!id || !name || !version || !size || !description || !capabilities || !requirements || !release || !installed)
    return std::nullopt;

  types::InstalledModel m;
  m.id = std::move(*id);
  m.name = std::move(*name);
  m.version = std::move(*version);
  m.size = static_cast<uint64_t>(*size);
  m.description = std::move(*description);
  m.capabilities = capabilities_from_text(*capabilities);
  auto hw = types::read_hardware_requirements_text(*requirements);
  // Only unreadable requirements fall back to the default; the rest of the row is kept.
  m.hardware_requirements = hw ? *hw : stored_default_requirements();
  m.release_date = std::move(*release);
  m.install_date = std::move(*installed);
  m.last_used_date = std::move(last_used);
  // storage_used is always equal to the stored size.
  m.storage_used = m.size;
  return m;
}

}  // namespace

Result<std::vector<types::InstalledModel>> read_installed_models(Database& db) {
  return db.with_conn([](Connection& conn) -> Result<std::vector<types::InstalledModel>> {
    auto stmt = ZTRY(conn.prepare(kListSql));
    std::vector<types::InstalledModel> models;
    // A failing step ends the whole listing with its error, unlike an unreadable row, which is
    // only skipped.
    while (ZTRY(stmt.step()))
      if (auto m = read_row(stmt)) models.push_back(std::move(*m));
    return models;
  });
}

std::vector<InstalledSummary> read_installed_summaries(Database& db) {
  std::vector<InstalledSummary> list;
  (void)db.with_conn([&](Connection& conn) -> Status {
    auto stmt = ZTRY(conn.prepare(kSummarySql));
    for (;;) {
      auto row = stmt.step();
      if (!row || !*row) return {};
      auto id = stmt.text(0);
      auto name = stmt.text(1);
      const auto size = stmt.integer(2);
      auto quantization = stmt.text(3);
      // A NULL quantization keeps the row with quantization nullopt. A non-NULL value that does
      // not read as text skips the row.
      if (!id || !name || !size || *size < 0 || (!quantization && !stmt.is_null(3))) continue;
      list.push_back({std::move(*id), std::move(*name), static_cast<uint64_t>(*size), std::move(quantization)});
    }
  });
  return list;
}

Result<std::optional<std::string>> installed_model_path(Database& db, const std::string& model_id) {
  return db.with_conn([&](Connection& conn) -> Result<std::optional<std::string>> {
    // Every SQLite failure means the same to the callers as a missing row.
    auto stmt = conn.prepare(kPathSql);
    if (!stmt || !stmt->bind(1, model_id)) return std::optional<std::string>{};
    auto row = stmt->step();
    if (!row || !*row) return std::optional<std::string>{};
    // nullopt when local_path is not text.
    return stmt->text(0);
  });
}

Result<bool> is_model_installed(Database& db, const std::string& model_id) {
  return db.with_conn([&](Connection& conn) -> Result<bool> {
    auto stmt = ZTRY(conn.prepare(kExistsSql));
    if (auto bound = stmt.bind_all(model_id); !bound) return fail(bound.error());
    if (!ZTRY(stmt.step())) return false;
    // value_or(0) treats an unreadable count as not installed.
    return stmt.integer(0).value_or(0) != 0;
  });
}

std::optional<std::string> first_installed_id(Database& db) {
  auto id = db.with_conn([](Connection& conn) -> Result<std::optional<std::string>> {
    auto stmt = ZTRY(conn.prepare(kFirstIdSql));
    if (!ZTRY(stmt.step())) return std::nullopt;
    return stmt.text(0);
  });
  // Every error, including the poisoned lock, collapses to nullopt.
  return id ? *id : std::nullopt;
}

std::optional<KnownModels> known_models(Database& db) {
  KnownModels known;
  auto read = db.with_conn([&](Connection& conn) -> Status {
    auto stmt = ZTRY(conn.prepare(kKnownSql));
    while (ZTRY(stmt.step())) {
      if (auto id = stmt.text(0)) known.ids.insert(std::move(*id));
      if (auto path = stmt.text(1)) known.paths.insert(std::move(*path));
    }
    return {};
  });
  // Only the poisoned lock is kept apart. Any other failure discards the partly filled sets and
  // answers empty ones.
  if (!read && read.error() == Database::poisoned()) return std::nullopt;
  if (!read) return KnownModels{};
  return known;
}

Status replace_installed_row(Database& db, const InstalledRow& row) {
  return db.with_conn([&](Connection& conn) -> Status {
    auto stmt = ZTRY(conn.prepare(kReplaceSql));
    // The size is bound as int64_t, the integer type SQLite stores.
    if (auto bound = stmt.bind_all(row.id, row.name, row.version, row.filename, row.local_path,
                                   static_cast<int64_t>(row.size_bytes), row.description, row.capabilities_json,
                                   row.hardware_requirements_json, row.release_date, row.installed_at, std::string());
        !bound)
      return bound;
    return stmt.run();
  });
}

Status update_installed_metadata(Database& db, const std::string& model_id, const std::string& version,
                                 const std::string& capabilities_json, const std::string& hardware_requirements_json) {
  return db.with_conn([&](Connection& conn) -> Status {
    auto stmt = ZTRY(conn.prepare(kUpdateSql));
    if (auto bound = stmt.bind_all(version, capabilities_json, hardware_requirements_json, model_id); !bound)
      return bound;
    return stmt.run();
  });
}

Result<int64_t> delete_installed_row(Database& db, const std::string& model_id) {
  return db.with_conn([&](Connection& conn) -> Result<int64_t> {
    auto stmt = ZTRY(conn.prepare(kDeleteSql));
    if (auto bound = stmt.bind_all(model_id); !bound) return fail(bound.error());
    if (auto ran = stmt.run(); !ran) return fail(ran.error());
    // Read while the connection lock is still held, so it counts only this DELETE's rows: 0 when
    // no row had the id.
    return conn.changes();
  });
}

void insert_detected_models(Database& db, const std::vector<DetectedModel>& models) {
  if (models.empty()) return;
  (void)db.with_conn([&](Connection& conn) -> Status {
    // Without a transaction when BEGIN fails: each insert stands alone then.
    auto transaction = Transaction::begin(conn);
    for (const auto& m : models) {
      // Prepared once per model. A model whose statement fails to prepare is skipped, and the
      // others still go in.
      auto stmt = conn.prepare(kInsertDetectedSql);
      if (!stmt) continue;
      if (stmt->bind_all(m.id, m.name, m.file_name, m.path_text, m.size_bytes)) (void)stmt->run();
    }
    // The commit status is ignored, so the caller learns nothing either way.
    if (transaction) (void)transaction->commit();
    return {};
  });
}

}  // namespace zolvar::commands::models
