/*
 * Reads and writes one app_settings row through statements prepared on the caller's connection.
 */
#include "core/app_setting.hpp"

namespace zolvar::core {

Result<AppSetting> read_app_setting(Connection& conn, std::string_view key) {
  auto stmt = ZTRY(conn.prepare("SELECT value_json FROM app_settings WHERE key = ?1"));
  ZTRY(stmt.bind(1, key));
  // When step() yields no row, the key is absent, so the result has present false and no value.
  if (!ZTRY(stmt.step())) return AppSetting{};
  return AppSetting{true, stmt.text(0)};
}

Status write_app_setting(Connection& conn, std::string_view key, std::string_view value_json) {
  auto stmt =
      ZTRY(conn.prepare("INSERT OR REPLACE INTO app_settings (key, value_json, updated_at)\n"
                        "    VALUES (?1, ?2, datetime('now'))"));
  ZTRY(stmt.bind_all(key, value_json));
  return stmt.run();
}

}  // namespace zolvar::core
