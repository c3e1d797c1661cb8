// The settings record over the store: one row of app_settings, key
// 'app_settings', holding the compact JSON text of AppSettings.
//
// Both functions run one statement inside Database::with_conn; they may be
// called from any thread.
#pragma once

#include <optional>

#include "infra/db.hpp"
#include "types/settings.hpp"

namespace zolvar::commands::settings {

// The stored record, or nullopt before the first write. A stored text that
// no longer reads as AppSettings gives the Database error "Invalid parameter
// name: <reader's message>".
Result<std::optional<types::AppSettings>> read_settings(Database& db);

// Replaces the row with `settings` and the current time.
Status write_settings(Database& db, const types::AppSettings& settings);

}  // namespace zolvar::commands::settings
