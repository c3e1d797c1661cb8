// The machine check behind the commands get_hardware_profile and
// run_diagnostics.
//
// Both take a fresh snapshot from the given SystemInfo at every call and keep
// nothing. They never fail. The minimums are fixed: 8 GB of memory, 20 GB
// free on the largest volume and 4 logical processors; a graphics processor
// is optional and never decides the verdict. "GB" here means whole units of
// 2^30 bytes, rounded down.
#pragma once

#include <functional>
#include <string>

#include "commands/system/system_info.hpp"
#include "types/system.hpp"

namespace zolvar::commands::system {

// The profile of one snapshot: memory and the largest volume's free space in
// whole GiB (a value beyond 32 bits keeps its low 32 bits), the number of
// logical processors and the first one's brand ("Unknown CPU" when none is
// listed). No graphics processor is probed.
types::HardwareProfile profile_from_snapshot(const SystemSnapshot& snapshot);

types::HardwareProfile get_hardware_profile(const SystemInfo& info);

// The four components (ram, disk, cpu, gpu) for a profile.
std::vector<types::ComponentCheckResult> check_components(const types::HardwareProfile& profile);

// Builds the profile from its own snapshot, then the components, then asks
// `now` for the timestamp (RFC 3339 UTC text).
types::SystemCheckResult run_diagnostics(const SystemInfo& info, const std::function<std::string()>& now);

}  // namespace zolvar::commands::system
