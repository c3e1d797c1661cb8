#include "shell/program.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "commands/runtime/runtime_state.hpp"
#include "dispatch/dispatcher.hpp"
#include "infra/child_environment.hpp"
#include "infra/file.hpp"
#include "shell/app_context.hpp"
#include "shell/event_loop.hpp"
#include "startup/args.hpp"
#include "startup/startup.hpp"
#include "state/app_state.hpp"

namespace zolvar::shell {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<AppContext> context;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = build_app_context();
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

// The context is built on its own thread with a large stack; the caller waits.
std::optional<AppContext> build_context_on_thread(bool& thread_failed) {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  thread_failed = pthread_create(&thread, &attr, build_context_thread, &job) != 0;
  pthread_attr_destroy(&attr);
  if (thread_failed) return std::nullopt;
  pthread_join(thread, nullptr);
  return job.context;
}

[[noreturn]] void end_process(int status) {
  // Detached tasks may still run: end without static destructors.
  std::fflush(nullptr);
  std::_Exit(status);
}

// Every way out once the state exists: the llama-server this process
// started is killed and waited for first, so it never outlives us (it is
// not our process group's business to end it, and an orphan would answer
// the next start's probe in place of that start's own server).
[[noreturn]] void quit(const startup::Started& started, int status) {
  commands::runtime::stop_runtime_at_exit(*started.state);
  end_process(status);
}

}  // namespace

int run(int argc, char** argv) {
  // Before any thread: nothing the launching program left open passes on to
  // the window's processes, the server or a restarted instance.
  if (auto marked = infra::mark_inherited_close_on_exec(); !marked)
    std::fprintf(stderr, "Inherited descriptors stay inheritable: %s\n", marked.error().message().c_str());
  // The page's script engine collects only its young objects while the page
  // is idle, so what one long streamed reply left behind (the text nodes and
  // strings of every frame drawn while it grew) waits for a full collection
  // that may never come: the page's process grew by about 40 MB with every
  // 1 MB reply. With every collection a full one it stays where it was after
  // the first, at no measurable cost to streaming or typing (the page's live
  // heap is a few tens of MB). The engine reads this when its process starts;
  // the window's processes inherit it, and a value the user set is kept.
  // Every other program we start gets the environment without it
  // (infra/child_environment.hpp). Set here, before any thread exists, since
  // other threads read the environment.
  infra::set_for_window_only("JSC_useGenerationalGC", "false");
  std::vector<std::string> args(argv, argv + argc);

  auto started = startup::prepare_startup(args);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().text.c_str());
    end_process(started.error().status);
  }

  bool thread_failed = false;
  auto context = build_context_on_thread(thread_failed);
  if (thread_failed) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    quit(*started, startup::kStartupFailureStatus);
  }
  if (!context) {
    std::fprintf(stderr, "The application context failed during its creation\n");
    quit(*started, startup::kStartupFailureStatus);
  }

  ShellOptions options;
  options.headless = started->flags.headless;
  options.automation = started->flags.automation;
  options.exit_after_start = startup::has_flag(args, "--exit-after-start");
  options.test_call_file = startup::flag_value(args, "--test-call-file=").value_or("");
  options.service_origin = started->state->endpoints.account_origin;
  options.test_origin = started->flags.test_origin;
  options.argv = args;
  options.tasks = started->tasks;
  options.raise_listener = started->raise_listener;

  const startup::Started shared = *started;
  options.before_exit = [shared] { commands::runtime::stop_runtime_at_exit(*shared.state); };
  auto on_call = [shared](AppHandle& app, std::string_view name, const Json& call_args, dispatch::Responder respond) {
    commands::CommandContext ctx{shared.state,
                                 app,
                                 shared.flags.launched_from_cli,
                                 [&app](int status) { app.exit(status); },
                                 [&app] { app.restart(); },
                                 shared.tasks.get()};
    dispatch::answer_call(ctx, name, call_args, std::move(respond));
  };
  auto on_ready = [shared](AppHandle& app) {
    // The shell lives until the process ends, so it stays attached.
    if (shared.api_events) shared.api_events->attach(app);
    startup::ShellAccess access{app, [&app](std::string_view label) { app.hide_window(label); }, app.resource_dir()};
    startup::run_startup_hook(access, shared);
  };

  int status = 0;
  try {
    status = run_shell(*context, options, on_call, on_ready);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to run the shell: %s\n", e.what());
    status = startup::kStartupFailureStatus;
  }
  quit(shared, status);
}

}  // namespace zolvar::shell
