// GET /v1/status: the runtime's status record and the configured model.
#pragma once

#include <optional>

#include "api/router.hpp"

namespace zolvar::api::routes::status {

inline constexpr const char* kApiVersion = "0.1.0";

RouteGroup routes();
// {"runtime":{"status","port","activeModelId","pid"},"activeModel","version"};
// none when the status or configuration lock is unusable.
std::optional<ApiReply> get_status(const ApiContext& ctx);

}  // namespace zolvar::api::routes::status
