// What every command handler of the dispatcher receives.
//
// The dispatcher (src/lib/dispatcher.*) owns the table of named commands: it
// matches the name, checks the arguments against the table's argument specs
// (required strings present and strings, optional strings absent/null/string,
// `patch` present, `settings` readable as AppSettings) and only then calls the
// handler. A handler therefore reads its arguments without re-checking their
// JSON types. Synchronous handlers run on the main thread, asynchronous ones
// on their own task thread; either way the handler returns its result and
// the dispatcher answers the page once.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "infra/json.hpp"
#include "infra/result.hpp"
#include "shell/app_handle.hpp"

namespace zolvar {
class AppState;
}

namespace zolvar::lib {

struct CommandContext {
  std::shared_ptr<AppState> state;
  shell::AppHandle& app;
  // Whether the process was started with the flag --from-cli.
  bool launched_from_cli = false;
};

// A handler's answer: the JSON result (null for commands without a value),
// written compactly by the dispatcher, or the error that rejects the call.
using CommandResult = Result<OrderedJson>;
using CommandHandler = CommandResult (*)(CommandContext& ctx, const Json& args);

// Each command area exports its handlers as a list of these (for example
// commands/models/handlers.hpp: `const std::vector<NamedHandler>&
// models_handlers();`); the dispatcher's table looks handlers up by name.
struct NamedHandler {
  std::string_view name;
  CommandHandler handler;
};

}  // namespace zolvar::lib
