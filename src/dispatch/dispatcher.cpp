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

using commands::BoundCall;

Answer rejection(const ZolvarError& error) { return {false, error.payload()}; }

// The answer to an exception that escaped command `name`; called only from
// inside a catch block.
Answer escaped(std::string_view name) {
  try {
    throw;
  } catch (const std::exception& e) {
    spdlog::error("Command {} failed: {}", name, e.what());
    return rejection(ZolvarError::generic(fmt::format("command {} failed: {}", name, e.what())));
  } catch (...) {
    spdlog::error("Command {} failed with an unknown exception", name);
    return rejection(ZolvarError::generic(fmt::format("command {} failed", name)));
  }
}

// The call with its arguments read, or the answer that refuses it; never
// throws.
tl::expected<BoundCall, Answer> bind_call(const CommandSpec& spec, const Json& args) {
  try {
    auto bound = bind_arguments(spec, args);
    if (!bound) return tl::unexpected(Answer{false, OrderedJson(std::move(bound).error())});
    return std::move(*bound);
  } catch (...) {
    return tl::unexpected(escaped(spec.name));
  }
}

// Runs a bound call; never throws.
Answer run_bound(std::string_view name, const BoundCall& call, CommandContext& ctx) {
  if (!call) return rejection(ZolvarError::not_implemented(std::string(name)));
  try {
    CommandResult result = call(ctx);
    if (!result) return rejection(result.error());
    return {true, std::move(*result)};
  } catch (...) {
    return escaped(name);
  }
}

}  // namespace

bool dispatch_command(const CommandContext& ctx, std::string_view name, const Json& args, Responder respond,
                      std::span<const CommandSpec> table) {
  const CommandSpec* spec = find_command(name, table);
  if (!spec) return false;
  // Bound here, so that a bad argument is refused before any task starts.
  auto bound = bind_call(*spec, args);
  if (!bound) {
    respond(std::move(bound).error());
    return true;
  }
  if (spec->mode == RunMode::Sync) {
    CommandContext local = ctx;
    respond(run_bound(spec->name, *bound, local));
    return true;
  }
  if (!ctx.tasks) {
    respond(rejection(ZolvarError::generic(fmt::format("command {} failed: no task executor", spec->name))));
    return true;
  }
  // The task owns copies of everything it needs; nothing waits for it. The
  // responder is shared so that a task that cannot start is still answered.
  auto shared = std::make_shared<Responder>(std::move(respond));
  Status started = ctx.tasks->submit([name = spec->name, call = std::move(*bound), ctx, shared] {
    CommandContext local = ctx;
    (*shared)(run_bound(name, call, local));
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
