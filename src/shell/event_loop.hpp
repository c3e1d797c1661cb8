// run_shell: the desktop shell's event loop, as start-up sees it.
//
// With a display, a GTK window holds a WebKit view showing the embedded front
// end through the app scheme; page calls arrive on the main loop and go to
// `on_call`, whose responder may answer from any thread (the answer is
// marshalled back onto the main loop). Without a display and with
// `headless`, a plain GLib main loop runs instead, so tasks keep working and
// nothing is shown. Without a display and without `headless`, run_shell
// prints why and returns 101 at once.
//
// `on_ready` runs once on the main loop after the window `main` exists (or
// the headless loop has started). run_shell returns the exit status when the
// loop ends: the status given to AppHandle::exit, 0 when the window closed,
// or 0 after a restart has started the new process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "infra/json.hpp"
#include "shell/app_context.hpp"
#include "shell/app_handle.hpp"

namespace zolvar::infra {
class Executor;
class RaiseListener;
}  // namespace zolvar::infra

namespace zolvar::shell {

struct ShellOptions {
  bool headless = false;
  // Lets WebKitWebDriver drive the window and enables the test-only calls
  // "__zolvar_test_emit", "__zolvar_test_window_icon",
  // "__zolvar_test_heap_in_use", "__zolvar_test_answer_after" and
  // "__zolvar_test_block_main_loop" (the last also from the test call file);
  // only ever set by the test flag --automation.
  bool automation = false;
  // Ends the loop right after `on_ready` (process tests of start-up).
  bool exit_after_start = false;
  // Test flag --test-call-file=PATH: once start-up is complete, each line of
  // PATH, a command name optionally followed by a blank and a JSON object of
  // arguments, is dispatched as if the page had called it, one after another
  // (a line once the previous one was answered). The file is removed first
  // so that a restarted process (same arguments) does not call again. The
  // answers go to stderr.
  std::string test_call_file;
  // The account service's origin: the one origin besides our own that the
  // page's content-security policy lets it connect to (the test stand-in's
  // under --test-origin). Empty: its own origin only.
  std::string service_origin;
  // Test flag --test-origin (automation only, see startup/startup.hpp): the page
  // learns it as window.__ZOLVAR_TEST_ORIGIN__ for the addresses it fetches
  // itself. Empty: the page uses its built-in origin.
  std::string test_origin;
  // The process's arguments, program path first; a restart reuses them.
  std::vector<std::string> argv;
  // The shared executor for blocking work; never null.
  std::shared_ptr<infra::Executor> tasks;
  // Later launches' requests for the window, answered once the loop runs;
  // null: none come.
  std::shared_ptr<infra::RaiseListener> raise_listener;
  // Runs on the main thread once the loop has ended, whatever ended it (the
  // window closed, exit, a signal, a restart), before a restart starts the
  // new process: where the program stops what it started.
  std::function<void()> before_exit;
};

using CallHandler = std::function<void(AppHandle& app, std::string_view name, const Json& args, dispatch::Responder)>;
using ReadyHook = std::function<void(AppHandle& app)>;

int run_shell(const AppContext& context, const ShellOptions& options, CallHandler on_call, ReadyHook on_ready);

}  // namespace zolvar::shell
