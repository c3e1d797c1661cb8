#include "core/sync.hpp"

#include "infra/json.hpp"
#include "infra/uuid.hpp"

namespace zolvar::core::sync {

namespace {

Result<std::optional<std::string>> read_device_id(Connection& conn) {
  auto stmt = ZTRY(conn.prepare("SELECT value_json FROM app_settings WHERE key = 'device_id'"));
  if (!ZTRY(stmt.step())) return std::optional<std::string>();
  auto text = stmt.text(0);
  if (!text) return fail(ZolvarError::database("device_id: value_json is not text"));
  return text;
}

Status store_device_id(Connection& conn, const std::string& json_text) {
  auto stmt =
      ZTRY(conn.prepare("INSERT OR REPLACE INTO app_settings (key, value_json, updated_at)\n"
                        "    VALUES ('device_id', ?1, datetime('now'))"));
  ZTRY(stmt.bind(1, json_text));
  return stmt.run();
}

std::string strip_quotes(std::string value) {
  std::size_t begin = 0, end = value.size();
  while (begin < end && value[begin] == '"') ++begin;
  while (end > begin && value[end - 1] == '"') --end;
  return value.substr(begin, end - begin);
}

}  // namespace

Result<std::string> get_or_create_device_id(Database& db) {
  return db.with_conn([](Connection& conn) -> Result<std::string> {
    if (auto stored = ZTRY(read_device_id(conn))) return strip_quotes(std::move(*stored));
    std::string id = infra::new_uuid_v4();
    ZTRY(store_device_id(conn, Json(id).dump()));
    return id;
  });
}

}  // namespace zolvar::core::sync
