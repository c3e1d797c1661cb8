#include "commands/extensions/handlers.hpp"

#include "commands/extensions/skill_store.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::extensions {
namespace {

const std::string& text(const Json& args, const char* key) { return args.at(key).get_ref<const std::string&>(); }

commands::CommandResult handle_install_skill_pack(commands::CommandContext& ctx, const Json& args) {
  SkillPackInstall pack{text(args, "id"),        text(args, "name"),        text(args, "version"),
                        text(args, "skillType"), text(args, "keywords"),    text(args, "systemPrompt"),
                        text(args, "rules"),     text(args, "description"), std::nullopt};
  if (const auto url = args.find("downloadUrl"); url != args.end() && url->is_string()) {
    pack.download_url = url->get<std::string>();
  }
  return commands::answer(install_skill_pack(*ctx.state, pack));
}

commands::CommandResult handle_uninstall_skill_pack(commands::CommandContext& ctx, const Json& args) {
  return commands::answer(uninstall_skill_pack(*ctx.state, text(args, "id")));
}

commands::CommandResult handle_get_installed_skill_ids(commands::CommandContext& ctx, const Json&) {
  return commands::answer(get_installed_skill_ids(*ctx.state));
}

// The arguments of this area's commands, in reading order.
using enum commands::ArgKind;
constexpr commands::ArgSpec kInstallSkill[] = {
    {"id", RequiredString},        {"name", RequiredString},        {"version", RequiredString},
    {"skillType", RequiredString}, {"keywords", RequiredString},    {"systemPrompt", RequiredString},
    {"rules", RequiredString},     {"description", RequiredString}, {"downloadUrl", OptionalString}};
constexpr commands::ArgSpec kId[] = {{"id", RequiredString}};

}  // namespace

const std::vector<commands::Command>& extensions_commands() {
  using enum commands::RunMode;
  static const std::vector<commands::Command> commands = {
      {"install_skill_pack", kInstallSkill, Async, handle_install_skill_pack},
      {"uninstall_skill_pack", kId, Sync, handle_uninstall_skill_pack},
      {"get_installed_skill_ids", commands::kNoArgs, Sync, handle_get_installed_skill_ids},
  };
  return commands;
}

}  // namespace zolvar::commands::extensions
