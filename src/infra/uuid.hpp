// Random (version 4) UUIDs as lower-case hyphenated text, from libuuid.
// Safe from any thread; cannot fail.
#pragma once

#include <string>

namespace zolvar::infra {

// For example "1b4e28ba-2fa1-4d2c-883f-0016d3cca427".
std::string new_uuid_v4();

}  // namespace zolvar::infra
