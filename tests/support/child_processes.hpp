// The processes a test started, as the process table shows them: for tests
// that check that no server of ours is left running.
#pragma once

#include <cstdint>
#include <vector>

namespace zolvar::testing {

// The running children of this test process (ended ones not yet reaped, and
// the child watcher of infra/process, are left out), in no particular order.
std::vector<std::uint32_t> running_children();

}  // namespace zolvar::testing
