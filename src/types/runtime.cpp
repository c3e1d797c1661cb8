#include "types/runtime.hpp"

#include "types/model.hpp"

namespace zolvar::types {

std::string_view to_string(RuntimeState state) {
  switch (state) {
    case RuntimeState::Stopped: return "stopped";
    case RuntimeState::Starting: return "starting";
    case RuntimeState::Running: return "running";
    case RuntimeState::Error: return "error";
  }
  return "stopped";
}

OrderedJson RuntimeStatus::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["status"] = std::string(to_string(status));
  j["pid"] = optional_json(pid);
  j["port"] = optional_json(port);
  j["activeModelId"] = optional_json(active_model_id);
  j["startedAt"] = optional_json(started_at);
  j["error"] = optional_json(error);
  return j;
}

}  // namespace zolvar::types
