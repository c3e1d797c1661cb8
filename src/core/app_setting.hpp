// One row of the app_settings table: a key and the JSON text stored for it.
//
// Both calls run on a Connection, inside the caller's with_conn closure, so
// a read and a write can share one closure. Decoding the text, and what a
// missing or unreadable value means, stay with each caller. Failures are the
// Database errors of SQLite.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "infra/db.hpp"

namespace zolvar::core {

// What app_settings holds under a key.
struct AppSetting {
  bool present = false;              // a row exists
  std::optional<std::string> value;  // its value_json, when that is UTF-8 TEXT
};

// The row of `key`, or one not present when there is none.
Result<AppSetting> read_app_setting(Connection& conn, std::string_view key);

// Stores `value_json` under `key` (INSERT OR REPLACE), with the current time
// as updated_at.
Status write_app_setting(Connection& conn, std::string_view key, std::string_view value_json);

}  // namespace zolvar::core
