// GET /v1/skills: the installed skill packs (id, name, keywords, localPath),
// in the store's row order; the empty list on any store failure.
#pragma once

#include <optional>

#include "api/router.hpp"

namespace zolvar::api::routes::skills {

RouteGroup routes();
std::optional<ApiReply> list_skills(const ApiContext& ctx);

}  // namespace zolvar::api::routes::skills
