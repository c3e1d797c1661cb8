// What every command handler receives, and the shape of a handler.
//
// The dispatcher (src/dispatch) matches a call's name and reads its
// arguments before it calls a handler; a command with arguments receives
// them as its typed record (commands/registration.hpp). Synchronous handlers
// run on the caller's thread (the shell's main loop), asynchronous ones on a task of the
// shared executor; either way the handler returns its result and the
// dispatcher answers the page once.
//
// Commands reach the world above them only through this context: events go
// to `events`, and the two commands that end the application call `exit` or
// `restart`. The context is copied into every task, so everything it refers
// to must outlive the calls made with it.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "infra/event_sink.hpp"
#include "infra/json.hpp"
#include "infra/result.hpp"

namespace zolvar {
class AppState;
}
namespace zolvar::infra {
class Executor;
}

namespace zolvar::commands {

struct CommandContext {
  std::shared_ptr<AppState> state;
  infra::EventSink& events;
  // Whether the process was started with the flag --from-cli.
  bool launched_from_cli = false;
  // Ends the event loop and the process with a status (close_app). Empty
  // where there is no application to end (the call then does nothing).
  std::function<void(int status)> exit;
  // Starts the same executable again and ends this one (restart_app). Empty:
  // the call does nothing.
  std::function<void()> restart;
  // The shared executor for blocking work: the dispatcher runs asynchronous
  // commands here. Null: asynchronous commands are refused with an error.
  infra::Executor* tasks = nullptr;
};

// A handler's answer: the JSON result (null for commands without a value),
// written compactly by the dispatcher, or the error that rejects the call.
using CommandResult = Result<OrderedJson>;

}  // namespace zolvar::commands
