// The handlers of every command area in one list. Each area exports its list
// from src/commands/<area>/handlers.hpp (namespace zolvar::commands::<area>);
// a table entry whose area is not listed here answers NotImplemented.
#include <vector>

#include "commands/system/handlers.hpp"
#include "lib/dispatcher.hpp"

namespace zolvar::lib {
namespace {

std::vector<NamedHandler> collect() {
  std::vector<NamedHandler> all;
  for (const auto* area : {&commands::system::system_handlers()})
    all.insert(all.end(), area->begin(), area->end());
  return all;
}

}  // namespace

std::span<const NamedHandler> registered_handlers() {
  static const std::vector<NamedHandler> all = collect();
  return all;
}

}  // namespace zolvar::lib
