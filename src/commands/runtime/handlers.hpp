// The runtime area's entries of the command table: start_runtime,
// stop_runtime, get_runtime_status, read_runtime_logs,
// set_runtime_binary_path and switch_model. Each handler turns its command's
// result into the JSON answer (RuntimeStatus records, a list of lines, or
// null); arguments arrive type-checked by the dispatcher.
#pragma once

#include <vector>

#include "commands/registration.hpp"

namespace zolvar::commands::runtime {

const std::vector<commands::Command>& runtime_commands();

}  // namespace zolvar::commands::runtime
