/*
 * Builds the GET /status reply from the runtime status record, the configured active model and the
 * API version, and registers it as one quick plain GET route.
 */
#include "api/routes/status.hpp"

#include "infra/json.hpp"
#include "state/app_state.hpp"

namespace zolvar::api::routes::status {
std::optional<ApiReply> get_status(const ApiContext& ctx) {
  OrderedJson reply;
  {
    // Status first, then the configuration inside it: both copied together.
    auto status = ctx.state->runtime_status.lock();
    if (!status) return std::nullopt;
    OrderedJson runtime;
    runtime["status"] = types::to_string((*status)->status);
    runtime["port"] = optional_json((*status)->port);
    runtime["activeModelId"] = optional_json((*status)->active_model_id);
    runtime["pid"] = optional_json((*status)->pid);
    // The configuration is read while the status guard is still held, so both come from one
    // moment; either lock failing yields no reply at all, not a partial object.
    auto config = ctx.state->config.read();
    if (!config) return std::nullopt;
    reply["runtime"] = std::move(runtime);
    reply["activeModel"] = optional_json((*config)->active_model_id);
  }
  reply["version"] = kApiVersion;
  return json_reply(reply);
}

RouteGroup routes() {
  RouteGroup group;
  group.push_back(plain_route("/status", "GET", get_status, /*quick=*/true));
  return group;
}

}  // namespace zolvar::api::routes::status
