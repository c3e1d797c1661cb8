#include "commands/extensions/handlers.hpp"

#include "commands/extensions/skill_store.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::extensions {
namespace {

const std::string& text(const Json& args, const char* key) { return args.at(key).get_ref<const std::string&>(); }

commands::CommandResult handle_install_skill_pack(commands::CommandContext& ctx, const Json& args) {
  SkillPackInstall pack{text(args, "id"),       text(args, "name"),         text(args, "version"),
                        text(args, "skillType"), text(args, "keywords"),    text(args, "systemPrompt"),
                        text(args, "rules"),    text(args, "description"), std::nullopt};
  if (const auto url = args.find("downloadUrl"); url != args.end() && url->is_string()) {
    pack.download_url = url->get<std::string>();
  }
  if (Status s = install_skill_pack(*ctx.state, pack); !s) return fail(s.error());
  return OrderedJson(nullptr);
}

commands::CommandResult handle_uninstall_skill_pack(commands::CommandContext& ctx, const Json& args) {
  if (Status s = uninstall_skill_pack(*ctx.state, text(args, "id")); !s) return fail(s.error());
  return OrderedJson(nullptr);
}

commands::CommandResult handle_get_installed_skill_ids(commands::CommandContext& ctx, const Json&) {
  auto ids = get_installed_skill_ids(*ctx.state);
  if (!ids) return fail(ids.error());
  return OrderedJson(*ids);
}

}  // namespace

const std::vector<commands::NamedHandler>& extensions_handlers() {
  static const std::vector<commands::NamedHandler> handlers = {
      {"install_skill_pack", &handle_install_skill_pack},
      {"uninstall_skill_pack", &handle_uninstall_skill_pack},
      {"get_installed_skill_ids", &handle_get_installed_skill_ids},
  };
  return handlers;
}

}  // namespace zolvar::commands::extensions
