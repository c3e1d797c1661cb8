// GET /v1/status: the runtime's status record and the configured model.
#pragma once

#include <optional>

#include "api/router.hpp"
#include "infra/version.hpp"

namespace zolvar::api::routes::status {

inline constexpr std::string_view kApiVersion = kVersion;

RouteGroup routes();
// {"runtime":{"status","port","activeModelId","pid"},"activeModel","version"};
// none when the status or configuration lock is unusable.
std::optional<ApiReply> get_status(const ApiContext& ctx);

}  // namespace zolvar::api::routes::status
