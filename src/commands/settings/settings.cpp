#include "commands/settings/settings.hpp"

namespace zolvar::commands::settings {

Result<std::optional<types::AppSettings>> read_settings(Database& db) {
  auto stored = db.with_conn([](Connection& conn) -> Result<std::optional<std::string>> {
    auto stmt = conn.prepare("SELECT value_json FROM app_settings WHERE key = 'app_settings'");
    if (!stmt) return fail(std::move(stmt).error());
    auto row = stmt->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) return std::optional<std::string>();
    auto text = stmt->text(0);
    // A value that is not UTF-8 text cannot be a settings record.
    if (!text) return fail(ZolvarError::database_invalid_parameter("value_json is not text"));
    return text;
  });
  if (!stored) return fail(std::move(stored).error());
  if (!*stored) return std::optional<types::AppSettings>();
  auto record = types::read_app_settings_text(**stored);
  if (!record) return fail(ZolvarError::database_invalid_parameter(record.error().describe()));
  return std::optional<types::AppSettings>(std::move(*record));
}

Status write_settings(Database& db, const types::AppSettings& settings) {
  auto text = types::to_text(settings);
  if (!text) return fail(std::move(text).error());
  return db.with_conn([&](Connection& conn) -> Status {
    auto stmt = conn.prepare(
        "INSERT OR REPLACE INTO app_settings (key, value_json, updated_at)\n"
        "         VALUES ('app_settings', ?1, datetime('now'))");
    if (!stmt) return fail(std::move(stmt).error());
    if (auto st = stmt->bind(1, *text); !st) return st;
    return stmt->run();
  });
}

}  // namespace zolvar::commands::settings
