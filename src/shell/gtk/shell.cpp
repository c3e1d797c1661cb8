// The desktop shell: the AppHandle over GLib/GTK and run_shell.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

#include <spdlog/spdlog.h>

#include "infra/child_environment.hpp"
#include "infra/executor.hpp"
#include "infra/file.hpp"
#include "infra/raise_channel.hpp"
#include "infra/signal_watch.hpp"
#include "startup/startup.hpp"

#include "commands/chat/token_payload.hpp"
#include "shell/event_loop.hpp"
#include "shell/event_queue.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/web_view.hpp"
#include "shell/uri_rules.hpp"

namespace zolvar::shell {
namespace gtk {
namespace {

constexpr std::chrono::seconds kRaiseWait{3};

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

// The AppHandle of the running shell. It is created once and lives until the
// process ends, because detached tasks may call it at any time; every member
// that touches GTK or the loop marshals itself onto the main loop.
class Shell final : public AppHandle {
 public:
  Shell(const AppContext& context, ShellOptions options, CallHandler on_call)
      : context_(context),
        options_(std::move(options)),
        on_call_(std::move(on_call)),
        loop_(g_main_loop_new(nullptr, FALSE)) {}

  void emit(std::string_view event, const Json& payload) override {
    emit_json_text(event, event_payload_text(payload));
  }

  // Events are queued and the page gets all that arrived by the next turn of
  // the main loop in one call; nothing waits for the page. The delivery is
  // queued even on the main thread, so a command's answer sent meanwhile
  // never overtakes an event emitted before it.
  void emit_json_text(std::string_view event, std::string payload_json) override {
    if (!page_events_.load(std::memory_order_relaxed)) return;
    if (events_.push(event, payload_json)) schedule_delivery();
  }

  void emit_reply_piece(std::string_view event, const infra::ReplyPiece& piece) override {
    if (!page_events_.load(std::memory_order_relaxed)) return;
    if (events_.push_piece(event, piece)) schedule_delivery();
  }

  void end_reply(std::uint64_t stream) override {
    if (!page_events_.load(std::memory_order_relaxed)) return;
    if (events_.end_reply(stream)) schedule_delivery();
  }

  void hide_window(std::string_view label) override {
    if (label != context_.main_window.label) return;
    on_main([this] {
      if (window_) window_->hide();
    });
  }

  void exit(int status) override {
    on_main([this, status] {
      status_ = status;
      g_main_loop_quit(loop_);
    });
  }

  void restart() override {
    on_main([this] {
      restart_ = true;
      g_main_loop_quit(loop_);
    });
  }

  // The build and the install layout both put the application's resources
  // in a "resources" folder beside the executable.
  std::filesystem::path resource_dir() const override {
    auto exe = executable_path();
    return exe.empty() ? exe : exe.parent_path() / "resources";
  }

  void open_url(std::string_view url) override {
    // Only web addresses: the page is never given a way to open a path.
    if (!is_web_url(url)) {
      spdlog::warn("Refused to open {}: only http and https URLs are opened", url);
      return;
    }
    on_main([u = std::string(url)] {
      // The browser gets the user's environment, without what is set for
      // our window's engine alone.
      GAppLaunchContext* launch = g_app_launch_context_new();
      for (const auto& name : infra::window_only_names()) g_app_launch_context_unsetenv(launch, name.c_str());
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(u.c_str(), launch, &error)) {
        spdlog::warn("Failed to open {}: {}", u, error ? error->message : "unknown error");
        if (error) g_error_free(error);
      }
      g_object_unref(launch);
    });
  }

  // Builds the window (when `gui`), runs the loop, and answers the status.
  int run(bool gui, ReadyHook on_ready) {
    if (gui) {
      WebViewHooks hooks;
      hooks.on_call = [this](std::string_view name, const Json& args, std::function<void(std::string)> reply) {
        handle_call(name, args, std::move(reply));
      };
      hooks.open_external = [this](std::string_view url) { open_url(url); };
      hooks.on_closed = [this] { g_main_loop_quit(loop_); };
      window_.emplace(context_, options_.automation, std::move(hooks), options_.service_origin, options_.test_origin);
      page_events_ = true;
    }
    watch_signals();
    // A later launch on the same data directory asks for the window.
    if (options_.raise_listener) options_.raise_listener->serve([this] { return raise_on_main(); });
    queue_on_main([this, on_ready = std::move(on_ready)] {
      if (on_ready) on_ready(*this);
      if (!options_.test_call_file.empty()) run_test_call();
      if (options_.exit_after_start) exit(0);
    });
    g_main_loop_run(loop_);
    window_.reset();
    if (options_.before_exit) options_.before_exit();
    if (restart_) return start_again();
    return status_;
  }

 private:
  void schedule_delivery() {
    queue_on_main([this] { deliver_pending(); });
  }

  // At most one batch is on its way to the page: events that come while the
  // page still runs the last one wait in the queue and go together in the
  // next, so a page that falls behind gets fewer, larger batches instead of
  // a growing backlog of calls. Main loop only.
  void deliver_pending() {
    if (delivering_) return;
    std::string batch = events_.take();
    if (!window_ || batch.empty()) {
      // Everything emitted so far has reached the page (or has nowhere to go).
      release_waiting(std::numeric_limits<std::uint64_t>::max());
      return;
    }
    delivering_ = true;
    const std::uint64_t number = ++batches_sent_;
    window_->deliver_events(std::move(batch), [this, number](const MainWindow::DeliveryReport& report) {
      // Replies the page holds no payload of go whole with their next piece.
      if (!report) {
        events_.page_lacks_all();
      } else if (!report->empty()) {
        events_.page_lacks(*report);
      }
      delivering_ = false;
      release_waiting(number);
      deliver_pending();
    });
  }

  // Runs `work` once every event queued so far has reached the page: at once
  // when none is on its way or waiting. The events are in the batch on its
  // way, and those still queued go in the next one. Main loop only.
  void after_pending_events(std::function<void()> work) {
    const std::uint64_t needed = batches_sent_ + (events_.empty() ? 0 : 1);
    if (needed <= batches_done_) {
      work();
      return;
    }
    waiting_.emplace_back(needed, std::move(work));
  }

  // Notes that the page has run the batches up to number `done` and runs, in
  // order, the work that waited for them.
  void release_waiting(std::uint64_t done) {
    batches_done_ = std::max(batches_done_, std::min(done, batches_sent_));
    while (!waiting_.empty() && (waiting_.front().first <= batches_done_ || done > batches_sent_)) {
      auto work = std::move(waiting_.front().second);
      waiting_.pop_front();
      work();
    }
  }

  // SIGTERM, SIGINT and SIGHUP ask the loop to quit, so the usual shutdown
  // runs; a watcher thread ends the process (and our children) itself when
  // the loop does not get there in time.
  void watch_signals() {
    if (auto watched = infra::watch_termination_signals([this] { exit(0); }); !watched) {
      spdlog::warn("Signals are handled on the main loop only: {}", watched.error().message());
      for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_signal, this);
    }
  }

  static gboolean on_signal(gpointer data) {
    guarded("signal", [&] { static_cast<Shell*>(data)->exit(0); });
    return G_SOURCE_CONTINUE;
  }

  // Called on the raise listener's thread: the window is brought forward on
  // the main loop. Answers whether that happened within kRaiseWait (a loop
  // that is busy or has ended does not keep the asking launch waiting).
  bool raise_on_main() {
    auto done = std::make_shared<std::promise<void>>();
    auto raised = done->get_future();
    queue_on_main([this, done] {
      if (window_) {
        window_->present();
        spdlog::info("Another launch asked for the window: brought to the front");
      } else {
        spdlog::info("Another launch asked for the window: none is shown (headless)");
      }
      done->set_value();
    });
    return raised.wait_for(kRaiseWait) == std::future_status::ready;
  }

  void handle_call(std::string_view name, const Json& args, std::function<void(std::string)> reply) {
    // A command's answer never overtakes an event emitted before it: it goes
    // to the page once the batches that hold those events have been run.
    auto respond = [this, reply](dispatch::Answer a) {
      queue_on_main([this, reply, text = reply_envelope(a.ok, a.value)] {
        after_pending_events([reply, text] { reply(text); });
      });
    };
    const dispatch::Responder answer_now = [reply](dispatch::Answer a) { reply(reply_envelope(a.ok, a.value)); };
    if (test_only_call(name, args, respond, answer_now)) return;
    on_call_(*this, name, args, respond);
  }

  // The calls that exist only under the automation flag; false for every
  // other name (and for these without the flag). `answer_now` answers
  // without waiting for the main loop, for a call that then blocks it.
  bool test_only_call(std::string_view name, const Json& args, const dispatch::Responder& respond,
                      const dispatch::Responder& answer_now) {
    if (!options_.automation) return false;
    if (name == "__zolvar_test_block_main_loop") {
      // Answers at once, then keeps the main loop from running for
      // `seconds` (600 by default), as a hang in a library would.
      answer_now({true, nullptr});
      std::this_thread::sleep_for(std::chrono::seconds(args.value("seconds", 600)));
      return true;
    }
    if (name == "__zolvar_test_heap_in_use") {
      // Test-only (automation flag): the bytes of the C heap's blocks in use
      // (arenas and separately mapped blocks). Unlike the resident size it
      // does not count memory the allocator keeps for reuse, so a leak check
      // can compare it before and after many deliveries.
      const struct mallinfo2 heap = mallinfo2();
      respond({true, OrderedJson(static_cast<std::uint64_t>(heap.uordblks + heap.hblkhd))});
      return true;
    }
    if (name == "__zolvar_test_answer_after") {
      // Test-only (automation flag): answered `ms` milliseconds later from a
      // worker thread, as a slow command is.
      const auto wait = std::chrono::milliseconds(args.value("ms", 0));
      auto started = options_.tasks->submit([wait, respond] {
        std::this_thread::sleep_for(wait);
        respond({true, OrderedJson(wait.count())});
      });
      if (!started) respond({false, OrderedJson(started.error().message())});
      return true;
    }
    if (name == "__zolvar_test_emit") {
      // Test-only (automation flag): `count` events (1 by default) emitted
      // from a worker thread as fast as it can, each payload with its "seq";
      // answered after the last one.
      std::string event = args.value("event", std::string("zolvar-test-event"));
      // With `pieces`, two growing replies (conversations "a" and "b") take
      // them in turn, sent as reply pieces, `pauseMs` (0 by default) apart.
      auto started = options_.tasks->submit([this, event, args, respond] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (args.contains("pieces")) {
          const auto pause = std::chrono::milliseconds(args.value("pauseMs", 0));
          commands::chat::ChatTokenPayloads a("a"), b("b");
          {
            const infra::ReplyEnd end_a(*this, a.stream()), end_b(*this, b.stream());
            for (const auto& piece : args["pieces"]) {
              for (auto* reply : {&a, &b}) {
                reply->append(piece.get<std::string>());
                emit_reply_piece(event, *reply);
              }
              if (pause.count() > 0) std::this_thread::sleep_for(pause);
            }
          }
          respond({true, nullptr});
          return;
        }
        const int count = args.value("count", 1);
        Json payload = args.value("payload", Json::object());
        for (int seq = 0; seq < count; ++seq) {
          if (count > 1) payload["seq"] = seq;
          emit(event, payload);
        }
        respond({true, nullptr});
      });
      if (!started) respond({false, OrderedJson(started.error().message())});
      return true;
    }
    return false;
  }

  // See ShellOptions::test_call_file.
  void run_test_call() {
    // Read through a close-on-exec descriptor, as every file of ours.
    auto text = infra::read_file(options_.test_call_file, 1 << 20);
    if (!text) return;
    auto lines = std::make_shared<std::vector<std::string>>();
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) lines->push_back(std::move(line));
    std::error_code ec;
    std::filesystem::remove(options_.test_call_file, ec);
    run_test_line(lines, 0);
  }

  // Dispatches line `i` ("name" or "name {json arguments}"); once it is
  // answered, the next line follows on the main loop.
  void run_test_line(std::shared_ptr<std::vector<std::string>> lines, std::size_t i) {
    if (i >= lines->size()) return;
    std::string name = (*lines)[i];
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    Json args = Json::object();
    if (const auto blank = name.find(' '); blank != std::string::npos) {
      args = Json::parse(name.substr(blank + 1), nullptr, false);
      name.resize(blank);
      if (!args.is_object()) args = Json::object();
    }
    if (name.empty()) return run_test_line(lines, i + 1);
    dispatch::Responder respond = [this, name, lines, i](dispatch::Answer a) {
      std::fprintf(stderr, "test call %s answered: %s\n", name.c_str(), reply_envelope(a.ok, a.value).c_str());
      queue_on_main([this, lines, i] { run_test_line(lines, i + 1); });
    };
    if (!test_only_call(name, args, respond, respond)) on_call_(*this, name, args, respond);
  }

  int start_again() {
    auto exe = executable_path();
    std::vector<char*> argv;
    for (auto& a : options_.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The new process waits for this one, which the variable names, to end
    // and let go of the instance lock. It gets the user's environment: what
    // is set for the window alone is set again by the new process itself.
    const infra::ChildEnvironment env =
        infra::child_environment({std::string(startup::kRestartedVariable) + "=" + std::to_string(::getpid())});
    // It gets standard input, output and error and nothing else: whatever a
    // library of ours left inheritable (a listening socket above all, which
    // would keep our port from the new process) stays with this one.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    if (exe.empty() || posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), env.envp()) != 0)
      spdlog::error("Restart failed: the executable could not be started again");
    posix_spawn_file_actions_destroy(&actions);
    return 0;
  }

  const AppContext& context_;
  ShellOptions options_;
  CallHandler on_call_;
  GMainLoop* loop_;
  std::optional<MainWindow> window_;      // main loop only
  std::atomic<bool> page_events_{false};  // a window exists to deliver to
  EventQueue events_;
  bool delivering_ = false;  // a batch is on its way to the page; main loop only
  // Batches handed to the page and batches it has run; answers waiting for
  // a batch number, in order. Main loop only.
  std::uint64_t batches_sent_ = 0;
  std::uint64_t batches_done_ = 0;
  std::deque<std::pair<std::uint64_t, std::function<void()>>> waiting_;
  int status_ = 0;        // main loop only
  bool restart_ = false;  // main loop only
};

}  // namespace
}  // namespace gtk

int run_shell(const AppContext& context, const ShellOptions& options, CallHandler on_call, ReadyHook on_ready) {
  bool gui = false;
  if (startup::display_named() || !options.headless) {
    int argc = 0;
    gui = gtk_init_check(&argc, nullptr);
  }
  if (!gui && !options.headless) {
    std::fprintf(stderr,
                 "Failed to run the shell: no graphical display is available "
                 "(set DISPLAY or WAYLAND_DISPLAY, or start with --headless)\n");
    return 101;
  }
  // Lives until the process ends: detached tasks may still hold it.
  auto* shell = new gtk::Shell(context, options, std::move(on_call));
  return shell->run(gui, std::move(on_ready));
}

}  // namespace zolvar::shell
