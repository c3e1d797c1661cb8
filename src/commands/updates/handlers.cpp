#include "commands/updates/handlers.hpp"

#include "commands/updates/updates.hpp"

namespace zolvar::commands::updates {

namespace {

commands::CommandResult handle_check_for_update(commands::CommandContext&, const Json&) {
  return to_json(check_for_update());
}

commands::CommandResult handle_download_update(commands::CommandContext&, const Json&) {
  download_update(UpdateTimings{});
  return OrderedJson();
}

commands::CommandResult handle_install_update(commands::CommandContext&, const Json&) {
  install_update(UpdateTimings{});
  return OrderedJson();
}

commands::CommandResult handle_restart_app(commands::CommandContext& ctx, const Json&) {
  restart_app(ctx.restart, [] { park_forever(); });
  return OrderedJson();  // not reached in production: park_forever never returns
}

}  // namespace

const std::vector<commands::NamedHandler>& updates_handlers() {
  static const std::vector<commands::NamedHandler> handlers = {
      {"check_for_update", &handle_check_for_update},
      {"download_update", &handle_download_update},
      {"install_update", &handle_install_update},
      {"restart_app", &handle_restart_app},
  };
  return handlers;
}

}  // namespace zolvar::commands::updates
