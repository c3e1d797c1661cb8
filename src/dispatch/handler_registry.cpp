// The handlers of every command area in one list. Each area exports its list
// from src/commands/<area>/handlers.hpp (namespace zolvar::commands::<area>);
// a table entry whose area is not listed here answers NotImplemented.
#include <vector>

#include "commands/app/handlers.hpp"
#include "commands/auth/handlers.hpp"
#include "commands/chat/handlers.hpp"
#include "commands/extensions/handlers.hpp"
#include "commands/models/handlers.hpp"
#include "commands/runtime/handlers.hpp"
#include "commands/settings/handlers.hpp"
#include "commands/system/handlers.hpp"
#include "commands/updates/handlers.hpp"
#include "dispatch/dispatcher.hpp"

namespace zolvar::dispatch {
namespace {

std::vector<NamedHandler> collect() {
  std::vector<NamedHandler> all;
  for (const auto* area : {&commands::app::app_handlers(), &commands::settings::settings_handlers(),
                           &commands::system::system_handlers(),
                           &commands::updates::updates_handlers(),
                           &commands::models::models_handlers(),
                           &commands::runtime::runtime_handlers(),
                           &commands::chat::chat_handlers(),
                           &commands::extensions::extensions_handlers(),
                           &commands::auth::auth_handlers()})
    all.insert(all.end(), area->begin(), area->end());
  return all;
}

}  // namespace

std::span<const NamedHandler> registered_handlers() {
  static const std::vector<NamedHandler> all = collect();
  return all;
}

}  // namespace zolvar::dispatch
