/*
 * Lists the installed skill packs as a JSON array of objects with id, name, keywords and
 * localPath, in the order the store returns them. No lock is checked here, so the route always
 * answers with a reply.
 */
#include "api/routes/skills.hpp"

#include "commands/extensions/skill_store.hpp"
#include "infra/json.hpp"

namespace zolvar::api::routes::skills {

std::optional<ApiReply> list_skills(const ApiContext& ctx) {
  OrderedJson list = OrderedJson::array();
  for (const auto& pack : commands::extensions::get_installed_skill_packs_data(*ctx.state)) {
    OrderedJson item;
    item["id"] = pack.id;
    item["name"] = pack.name;
    item["keywords"] = pack.keywords;
    item["localPath"] = pack.local_path;
    list.push_back(std::move(item));
  }
  return json_reply(list);
}

RouteGroup routes() {
  RouteGroup group;
  group.push_back(plain_route("/skills", "GET", list_skills));
  return group;
}

}  // namespace zolvar::api::routes::skills
