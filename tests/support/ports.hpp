// Ports on 127.0.0.1 for tests.
#pragma once

#include <cstdint>

namespace zolvar::testing {

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();

}  // namespace zolvar::testing
