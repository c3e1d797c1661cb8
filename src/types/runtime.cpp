#include "types/runtime.hpp"

#include "types/model.hpp"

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
  return "stopped";
}

OrderedJson RuntimeStatus::to_json() const {
  return {{"status", std::string(to_string(status))},
          {"pid", optional_json(pid)},
          {"port", optional_json(port)},
          {"activeModelId", optional_json(active_model_id)},
          {"startedAt", optional_json(started_at)},
          {"error", optional_json(error)}};
}

}  // namespace zolvar::types
