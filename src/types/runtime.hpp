// RuntimeStatus: the one state record of the llama-server child process.
//
// Kept in AppState behind its own lock; commands answer with a copy. Never
// persisted: every launch starts Stopped with every optional absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "infra/json.hpp"

namespace zolvar::types {

enum class RuntimeState { Stopped, Starting, Running, Error };

// "stopped", "starting", "running", "error".
std::string_view to_string(RuntimeState state);

struct RuntimeStatus {
  RuntimeState status = RuntimeState::Stopped;
  std::optional<uint32_t> pid;
  std::optional<uint16_t> port;
  std::optional<std::string> active_model_id;
  std::optional<std::string> started_at;  // RFC 3339, UTC
  std::optional<std::string> error;

  bool operator==(const RuntimeStatus&) const = default;
};

// {"status", "pid", "port", "activeModelId", "startedAt", "error"}, nulls written.
OrderedJson to_json(const RuntimeStatus& status);

}  // namespace zolvar::types
