// dispatch_command: the one entry through which the page's calls reach the
// backend's commands.
//
// A call is a command name, one JSON object of arguments and a Responder that
// settles the page's pending promise exactly once. The dispatcher matches the
// name against the command table (command_table.hpp), reads the arguments
// once on the calling thread (binding them to the command), and runs the
// bound call: synchronous commands on the calling thread (the shell's main
// loop) before dispatch_command returns, asynchronous ones each as a task of
// the context's executor, answering from that task's thread. A task that
// cannot be started is answered at once with a GENERIC_ERROR, so no call is
// ever left unanswered. The shell's Responder is the one that marshals an
// answer back onto its main loop, so a Responder may be called from any
// thread.
//
// Answers: a handler's value resolves the call (compact JSON); its ZolvarError
// rejects with the ErrorPayload object; an argument error rejects with a
// plain JSON string on the calling thread, before dispatch_command returns
// and before any handler or task runs, for asynchronous commands too. An
// exception escaping a handler (or the reading of its arguments) is caught
// here and answered as a GENERIC_ERROR. A table entry without a handler
// answers NotImplemented.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "commands/command_context.hpp"
#include "dispatch/command_table.hpp"
#include "infra/json.hpp"

namespace zolvar::dispatch {

using commands::CommandContext;
using commands::CommandResult;

struct Answer {
  bool ok = false;    // true: resolve with `value`; false: reject with it
  OrderedJson value;  // the result, the ErrorPayload object or a plain string
};

using Responder = std::function<void(Answer)>;

// Returns false (and does not call `respond`) when `name` is not in the
// table; otherwise the call is answered through `respond` exactly once.
// `table` is the list of commands the name is looked up in.
bool dispatch_command(const CommandContext& ctx, std::string_view name, const Json& args, Responder respond,
                      std::span<const CommandSpec> table = command_table());

// dispatch_command, rejecting a name that is not in the table with the
// plain text "Command <name> not found". What the shell's bridge calls.
void answer_call(const CommandContext& ctx, std::string_view name, const Json& args, Responder respond,
                 std::span<const CommandSpec> table = command_table());

}  // namespace zolvar::dispatch
