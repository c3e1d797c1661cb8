// GET /v1/models and POST /v1/models/switch.
//
// list_models: the installed models ordered by name (SQLite's byte order),
// with `active` marking the configured model; rows whose columns do not read
// as their types are left out, and a store failure gives the empty list.
// switch_model: makes an installed model the configured one and rewrites
// config.json (a failed write is not reported: memory holds the new id);
// "Model not found" covers an unknown id and a store failure; a success is
// told to the window as active-model-changed (when the context has a sink).
// Neither starts or stops the inference server. A poisoned configuration
// lock answers none.
#pragma once

#include <optional>

#include <string>

#include "api/router.hpp"

namespace zolvar::api::routes::models {

// Body of POST /v1/models/switch.
struct SwitchModelRequest {
  std::string model_id;
};

const BodyReader<SwitchModelRequest>& switch_model_request_reader();

RouteGroup routes();
std::optional<ApiReply> list_models(const ApiContext& ctx);
std::optional<ApiReply> switch_model(const ApiContext& ctx, const SwitchModelRequest& request);

}  // namespace zolvar::api::routes::models
