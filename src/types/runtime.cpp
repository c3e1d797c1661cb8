/*
 * Turns the runtime state record into its JSON answer, with the state as a lowercase word and each
 * optional passed through optional_json.
 */
#include "types/runtime.hpp"

namespace zolvar::types {

std::string_view to_string(RuntimeState state) {
  switch (state) {
    case RuntimeState::Stopped:
      return "stopped";
    case RuntimeState::Starting:
      return "starting";
    case RuntimeState::Running:
      return "running";
    case RuntimeState::Error:
      return "error";
  }
  // Reached only by a value outside the four enumerators, which is then reported as "stopped".
  return "stopped";
}

OrderedJson to_json(const RuntimeStatus& s) {
  return {{"status", std::string(to_string(s.status))},
          {"pid", optional_json(s.pid)},
          {"port", optional_json(s.port)},
          {"activeModelId", optional_json(s.active_model_id)},
          {"startedAt", optional_json(s.started_at)},
          {"error", optional_json(s.error)}};
}

}  // namespace zolvar::types
