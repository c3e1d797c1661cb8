/*
 * Loads the device identifier from app_settings, or creates and stores one, inside a single
 * with_conn closure.
 */
#include "core/sync.hpp"

#include "core/app_setting.hpp"
#include "infra/json.hpp"
#include "infra/uuid.hpp"

namespace zolvar::core::sync {

namespace {

constexpr std::string_view kKey = "device_id";

Result<std::optional<std::string>> read_device_id(Connection& conn) {
  auto row = ZTRY(read_app_setting(conn, kKey));
  if (!row.present) return std::optional<std::string>();
  // A row whose value_json is not text fails; it is not overwritten with a new identifier.
  if (!row.value) return fail(ZolvarError::database("device_id: value_json is not text"));
  return std::move(row.value);
}

// For example, a stored "abc" with its JSON quotes becomes abc, and a value made only of quotes
// becomes empty.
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
    // Stored as JSON text, so the next read gets the quoted form that strip_quotes removes.
    ZTRY(write_app_setting(conn, kKey, Json(id).dump()));
    return id;
  });
}

}  // namespace zolvar::core::sync
