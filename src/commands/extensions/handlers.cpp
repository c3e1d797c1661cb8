/*
 * Binds the three skill-pack store operations to command names for the dispatcher. Each entry
 * pairs a name with an argument record, a run mode and a handler. The handler passes the typed
 * arguments and the context's shared AppState to skill_store and wraps the outcome with
 * commands::answer. The table is built on the first call and returned by reference afterwards.
 */
#include "commands/extensions/handlers.hpp"

#include "commands/extensions/skill_store.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::extensions {
namespace {

namespace js = infra::json;

// The arguments of this area's commands, in reading order: a skill pack to
// install is read straight into its record.
js::Record<SkillPackInstall> install_skill_args() {
  // Every field except downloadUrl must be present as a JSON string. The keywords field stays JSON
  // text here and is stored unparsed. Without downloadUrl, install_skill_pack only writes the row.
  return js::Record<SkillPackInstall>("struct SkillPackInstall")
      .required("id", &SkillPackInstall::id, js::string_value())
      .required("name", &SkillPackInstall::name, js::string_value())
      .required("version", &SkillPackInstall::version, js::string_value())
      .required("skillType", &SkillPackInstall::skill_type, js::string_value())
      .required("keywords", &SkillPackInstall::keywords, js::string_value())
      .required("systemPrompt", &SkillPackInstall::system_prompt, js::string_value())
      .required("rules", &SkillPackInstall::rules, js::string_value())
      .required("description", &SkillPackInstall::description, js::string_value())
      .optional("downloadUrl", &SkillPackInstall::download_url, commands::optional_string());
}

struct IdArgs {
  std::string id;
};
js::Record<IdArgs> id_args() {
  return js::Record<IdArgs>("struct IdArgs").required("id", &IdArgs::id, js::string_value());
}

// The handlers dereference ctx.state without a check, so the dispatcher must pass a context whose
// state is set.
commands::CommandResult handle_install_skill_pack(commands::CommandContext& ctx, const SkillPackInstall& pack) {
  return commands::answer(install_skill_pack(*ctx.state, pack));
}

commands::CommandResult handle_uninstall_skill_pack(commands::CommandContext& ctx, const IdArgs& args) {
  return commands::answer(uninstall_skill_pack(*ctx.state, args.id));
}

commands::CommandResult handle_get_installed_skill_ids(commands::CommandContext& ctx) {
  return commands::answer(get_installed_skill_ids(*ctx.state));
}

}  // namespace

const std::vector<commands::Command>& extensions_commands() {
  using enum commands::RunMode;
  // Install runs Async because it may download and unpack. Uninstall and the id listing run Sync
  // on the caller's thread.
  static const std::vector<commands::Command> commands = {
      {"install_skill_pack", install_skill_args(), Async, handle_install_skill_pack},
      {"uninstall_skill_pack", id_args(), Sync, handle_uninstall_skill_pack},
      {"get_installed_skill_ids", commands::kNoArgs, Sync, handle_get_installed_skill_ids},
  };
  return commands;
}

}  // namespace zolvar::commands::extensions
