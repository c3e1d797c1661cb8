// The installation's device identifier.
//
// One random UUID (version 4, lower-case, hyphenated) per database, stored
// as a JSON string in the app_settings row `device_id` on first use and
// never changed or removed by the program. Sent with every sign-in and
// refresh. Any thread may call; the read and the insert of a new identifier
// run under one hold of the connection lock, so two first uses that overlap
// get the same identifier.
#pragma once

#include <string>

#include "infra/db.hpp"

namespace zolvar::core::sync {

// The stored identifier, without the double quotes around it (all leading
// and trailing quote characters are removed; the rest is not decoded), or a
// new one that is stored first. Database failures are returned unchanged;
// a failed store drops the new identifier.
Result<std::string> get_or_create_device_id(Database& db);

}  // namespace zolvar::core::sync
