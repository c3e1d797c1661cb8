/*
 * Keeps the settings record as one text row under a fixed key. Reads fetch the raw text inside
 * with_conn and parse it after with_conn returns; writes serialise first and only then take the
 * connection.
 */
#include "commands/settings/settings.hpp"

#include "core/app_setting.hpp"

namespace zolvar::commands::settings {

namespace {
constexpr std::string_view kKey = "app_settings";
}  // namespace

Result<std::optional<types::AppSettings>> read_settings(Database& db) {
  // Three outcomes leave the lambda: an error, an empty optional for an absent row, or the stored
  // text.
  auto stored = db.with_conn([](Connection& conn) -> Result<std::optional<std::string>> {
    auto row = ZTRY(core::read_app_setting(conn, kKey));
    if (!row.present) return std::optional<std::string>();
    // A value that is not UTF-8 text cannot be a settings record.
    if (!row.value) return fail(ZolvarError::database_invalid_parameter("value_json is not text"));
    return std::move(row.value);
  });
  if (!stored) return fail(std::move(stored).error());
  // No row yet is not an error: the caller gets nullopt.
  if (!*stored) return std::optional<types::AppSettings>();
  auto record = types::read_app_settings_text(**stored);
  // A stored text that no longer reads as AppSettings becomes a database error carrying the
  // reader's description.
  if (!record) return fail(ZolvarError::database_invalid_parameter(record.error().describe()));
  return std::optional<types::AppSettings>(std::move(*record));
}

Status write_settings(Database& db, const types::AppSettings& settings) {
  // Serialising before with_conn means a record that cannot become text fails without touching the
  // store.
  auto text = types::to_text(settings);
  if (!text) return fail(std::move(text).error());
  return db.with_conn([&](Connection& conn) { return core::write_app_setting(conn, kKey, *text); });
}

}  // namespace zolvar::commands::settings
