#include "dispatch/dispatcher.hpp"

#include <exception>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "dispatch/command_table.hpp"
#include "infra/executor.hpp"

namespace zolvar::dispatch {
namespace {

Answer rejection(const ZolvarError& error) { return {false, error.payload()}; }

// Checks the arguments and runs the handler; never throws.
Answer run_command(const CommandSpec& spec, CommandHandler handler, CommandContext& ctx, const Json& args) {
  if (auto bad = check_arguments(spec, args)) return {false, OrderedJson(*bad)};
  if (!handler) return rejection(ZolvarError::not_implemented(std::string(spec.name)));
  try {
    CommandResult result = handler(ctx, args);
    if (!result) return rejection(result.error());
    return {true, std::move(*result)};
  } catch (const std::exception& e) {
    spdlog::error("Command {} failed: {}", spec.name, e.what());
    return rejection(ZolvarError::generic(fmt::format("command {} failed: {}", spec.name, e.what())));
  } catch (...) {
    spdlog::error("Command {} failed with an unknown exception", spec.name);
    return rejection(ZolvarError::generic(fmt::format("command {} failed", spec.name)));
  }
}

}  // namespace

bool dispatch_command(const CommandContext& ctx, std::string_view name, const Json& args, Responder respond,
                      std::span<const CommandSpec> table) {
  const CommandSpec* spec = find_command(name, table);
  if (!spec) return false;
  CommandHandler handler = spec->handler;
  if (spec->mode == RunMode::Sync) {
    CommandContext local = ctx;
    respond(run_command(*spec, handler, local, args));
    return true;
  }
  if (!ctx.tasks) {
    respond(rejection(ZolvarError::generic(fmt::format("command {} failed: no task executor", spec->name))));
    return true;
  }
  // The task owns copies of everything it needs; nothing waits for it. The
  // responder is shared so that a task that cannot start is still answered.
  auto shared = std::make_shared<Responder>(std::move(respond));
  Status started = ctx.tasks->submit([spec, handler, ctx, args, shared] {
    CommandContext local = ctx;
    (*shared)(run_command(*spec, handler, local, args));
  });
  if (!started)
    (*shared)(rejection(ZolvarError::generic(
        fmt::format("command {} could not be started: {}", spec->name, started.error().detail()))));
  return true;
}

void answer_call(const CommandContext& ctx, std::string_view name, const Json& args, Responder respond,
                 std::span<const CommandSpec> table) {
  auto shared = std::make_shared<Responder>(std::move(respond));
  if (!dispatch_command(
          ctx, name, args, [shared](Answer a) { (*shared)(std::move(a)); }, table))
    (*shared)({false, OrderedJson(unknown_command_text(name))});
}

}  // namespace zolvar::dispatch
