#include "startup/startup.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "api/mod.hpp"
#include "commands/runtime/auto_start.hpp"
#include "commands/runtime/leftover_server.hpp"
#include "infra/db.hpp"
#include "infra/endpoints.hpp"
#include "infra/executor.hpp"
#include "infra/file.hpp"
#include "infra/http_client.hpp"
#include "infra/instance_lock.hpp"
#include "infra/paths.hpp"
#include "infra/raise_channel.hpp"
#include "infra/utf8.hpp"
#include "startup/args.hpp"
#include "startup/setup_app.hpp"
#include "state/app_state.hpp"
#include "types/config.hpp"

namespace zolvar::startup {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

tl::unexpected<StartupFailure> fatal(std::string_view message, std::string_view description) {
  return tl::unexpected(StartupFailure{std::string(message) + ": " + std::string(description)});
}

struct LoadedConfig {
  types::Config config;
  bool file_unread = false;  // config.json exists but did not read as a configuration
};

// Step 3: the configuration in memory; the default file is written when
// config.json does not exist. Only a regular file of reasonable size is
// read: a FIFO would block start-up for ever, a link to a device would be
// read without end.
tl::expected<LoadedConfig, StartupFailure> load_config(const fs::path& file) {
  std::error_code ec;
  (void)fs::symlink_status(file, ec);
  if (ec) {
    auto text = types::config_to_pretty(types::Config::defaults());
    if (!text) return fatal("Failed to serialize default config", text.error().message());
    if (auto written = infra::write_file(file, *text); !written)
      return fatal("Failed to write default config.json", written.error().detail());
    return LoadedConfig{types::Config::defaults(), false};
  }
  auto text = infra::read_file(file, types::kMaxConfigFileBytes);
  if (!text) return fatal("Failed to read config.json", text.error().detail());
  if (!infra::is_valid_utf8(*text)) return fatal("Failed to read config.json", "stream did not contain valid UTF-8");
  auto config = types::read_config_text(*text);
  if (!config) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kInvalidConfigWarning.size()), kInvalidConfigWarning.data());
    spdlog::warn(
        "config.json did not read ({}); running on the defaults, and nothing is saved over the file "
        "until a setting is changed",
        config.error().describe());
    return LoadedConfig{types::Config::defaults(), true};
  }
  return LoadedConfig{std::move(*config), false};
}

// The message a launch ends with (status 0) when another instance runs on
// `base`: what that instance did when asked for its window (`raised`), with
// its process id when known (`holder` > 0, else the process that answered).
StartupFailure running_elsewhere(const fs::path& base, pid_t holder, const Result<infra::RaiseAnswer>& raised) {
  if (holder <= 0 && raised) holder = raised->listener;
  StartupFailure running;
  running.status = 0;
  if (raised && holder > 0 && raised->outcome == infra::RaiseOutcome::Raised) {
    running.text = fmt::format(
        "Zolvar is already running with the data folder {} (process {}); its window was brought to the front.",
        base.string(), holder);
  } else if (raised && holder > 0 && raised->outcome == infra::RaiseOutcome::NoWindow) {
    running.text = fmt::format(
        "Zolvar is already running with the data folder {} (process {}); it runs headless, without a window, so "
        "no window was brought to the front.",
        base.string(), holder);
  } else {
    if (!raised) {
      spdlog::info("The running instance was not asked for its window: {}", raised.error().message());
    } else if (raised->outcome == infra::RaiseOutcome::NotRaised) {
      spdlog::info("The running instance did not bring its window forward");
    }
    running.text = fmt::format("Zolvar is already running with the data folder {}.", base.string());
  }
  return running;
}

// The process that restart_app started (kRestartedVariable names the one it
// replaces, its parent) waits until that process has ended, at most until
// `deadline`: until then the old instance may still answer on the raise
// socket, and its lock file may be one that no longer has its name. A value
// that names no process id of a parent (an older program's "1") waits for
// nothing. Only the parent's end changes getppid(), so the id cannot have
// passed to another program meanwhile.
void wait_for_replaced_process(std::string_view value, Clock::time_point deadline) {
  pid_t replaced = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), replaced);
  if (ec != std::errc() || end != value.data() + value.size() || replaced <= 1) return;
  while (::getppid() == replaced) {
    if (Clock::now() >= deadline) {
      spdlog::warn("The process this restart replaces (process {}) still runs; going on without waiting for it",
                   replaced);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One instance per data directory. A second launch asks the first, through
// the raise socket beside the lock file, to show its window and ends with
// status 0. The launch asks that socket before it acts as the only instance
// (ends the server an earlier run left, auto-starts, clears what interrupted
// installations left), also when it got the lock: the lock file may have
// been removed or renamed while the first ran, whose lock then stays on a
// file of another name or of none. An instance that answers counts as the
// holder of the lock. When the lock file cannot be used at all (a second name for it,
// as a copy made with hard links leaves; another user's file), another
// instance may still run on this folder: one that answers on the raise
// socket, or holds a lock on the file all the same, is treated as the holder
// of the lock. Otherwise the program starts without the lock rather than not
// at all; the caller then leaves every server and installation on this
// folder alone. A restarted process first waits for the one it replaces to
// end, and for the lock, both within kRestartLockWait.
tl::expected<std::shared_ptr<infra::InstanceLock>, StartupFailure> take_instance_lock(const fs::path& base) {
  std::chrono::milliseconds wait{0};
  if (const char* restarted = std::getenv(kRestartedVariable); restarted != nullptr) {
    const auto deadline = Clock::now() + kRestartLockWait;
    wait_for_replaced_process(restarted, deadline);
    ::unsetenv(kRestartedVariable);  // not passed on to our own children
    wait = std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  }
  const fs::path lock_file = base / kInstanceLockName;
  const fs::path socket_file = base / kRaiseSocketName;
  auto acquired = infra::InstanceLock::acquire(lock_file, wait);
  if (!acquired) {
    const std::optional<pid_t> holder = infra::InstanceLock::holder(lock_file);
    auto raised = infra::request_raise(socket_file, kRaiseAnswerWait);
    if (raised || holder) return tl::unexpected(running_elsewhere(base, holder.value_or(0), raised));
    spdlog::warn(
        "Running without the instance lock, so a later launch on this data folder is not kept out: {}. A "
        "llama-server on this data folder is neither ended nor started by this launch unless asked for, since "
        "another instance may be using it.",
        acquired.error().detail());
    return std::shared_ptr<infra::InstanceLock>();
  }
  if (auto* lock = std::get_if<infra::InstanceLock>(&*acquired)) {
    auto raised = infra::request_raise(socket_file, kRaiseAnswerWait);
    if (raised) {
      spdlog::warn(
          "The instance lock {} was free, yet an instance (process {}) answers on {}: the lock file it holds was "
          "removed or renamed while it ran. This launch leaves it and its llama-server alone.",
          lock_file.string(), raised->listener, socket_file.string());
      return tl::unexpected(running_elsewhere(base, 0, raised));
    }
    lock->write_pid();
    return std::make_shared<infra::InstanceLock>(std::move(*lock));
  }
  const pid_t holder = std::get<infra::InstanceLock::Taken>(*acquired).holder;
  return tl::unexpected(running_elsewhere(base, holder, infra::request_raise(socket_file, kRaiseAnswerWait)));
}

// Whether the configuration asks for the launch-time start: auto-start on
// and a model active. A lock made unusable counts as no.
bool auto_start_asked(AppState& state) {
  auto config = state.config.read();
  return config && (*config)->manager.auto_start_runtime && (*config)->active_model_id.has_value();
}

// The holder of the lock listens for later launches. Without the socket the
// program runs on; a later launch then only says that it runs. A process
// without a window says so to a later launch.
std::shared_ptr<infra::RaiseListener> listen_for_raise(const fs::path& base, bool windowless) {
  auto listener = infra::RaiseListener::listen(base / kRaiseSocketName, windowless);
  if (!listener) {
    spdlog::warn("A later launch cannot ask for the window: {}", listener.error().message());
    return nullptr;
  }
  return std::move(*listener);
}

}  // namespace

bool display_named() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

StartupFlags scan_flags(const std::vector<std::string>& args) {
  StartupFlags flags;
  flags.headless = has_flag(args, "--headless");
  flags.launched_from_cli = has_flag(args, "--from-cli");
  flags.automation = has_flag(args, "--automation");
  if (auto origin = flag_value(args, "--test-origin=")) {
    if (!flags.automation)
      std::fprintf(stderr, "Ignoring --test-origin: it applies only with --automation\n");
    else if (!infra::is_loopback_http_origin(*origin))
      std::fprintf(stderr, "Ignoring --test-origin: %s is not a loopback http origin\n", origin->c_str());
    else
      flags.test_origin = std::move(*origin);
  }
  if (auto digits = flag_value(args, "--api-port=")) {
    if (!digits->empty() && digits->size() <= 5 && digits->find_first_not_of("0123456789") == std::string::npos &&
        std::stoul(*digits) <= 65535)
      flags.api_port = static_cast<std::uint16_t>(std::stoul(*digits));
  }
  return flags;
}

tl::expected<Started, StartupFailure> prepare_startup(const std::vector<std::string>& args) {
  Started started;
  started.flags = scan_flags(args);
  // libcurl's global set-up must run before any other thread exists.
  infra::http_global_init();

  auto paths = ensure_directory_structure();
  if (!paths) return fatal("Failed to create ~/.zolvar/ directory structure", paths.error().message());

  auto lock = take_instance_lock(paths->base_dir);
  if (!lock) return tl::unexpected(lock.error());
  started.instance_lock = std::move(*lock);
  if (started.instance_lock)
    started.raise_listener = listen_for_raise(paths->base_dir, started.flags.headless && !display_named());

  auto config = load_config(paths->config_file);
  if (!config) return tl::unexpected(config.error());

  auto db = Database::open(paths->db_file);
  if (!db) return fatal("Failed to open database", db.error().message());

  started.state =
      AppState::create(std::move(*db), std::move(*paths), std::move(config->config),
                       started.flags.test_origin.empty() ? infra::default_endpoints()
                                                         : infra::endpoints_under(started.flags.test_origin));
  if (auto held = started.state->config.write()) (*held)->file_unread = config->file_unread;
  // A server an earlier run left behind would hold the port that the
  // auto-start and the local API's start route are about to use. Without
  // the lock the server that runtime.pid names may be another instance's.
  if (started.instance_lock) commands::runtime::end_leftover_server(started.state->paths);
  started.tasks = std::make_shared<infra::Executor>();
  // The local API's thread starts right after the state exists; a port that
  // cannot be bound costs only the API. Its blocking work runs on `tasks`.
  api::ServerOptions api_options;
  api_options.run_blocking = [tasks = started.tasks](std::function<void()> job) {
    return static_cast<bool>(tasks->submit(std::move(job)));
  };
  api_options.port = started.flags.api_port;
  started.api_events = std::make_shared<infra::EventRelay>();
  api_options.events = started.api_events;
  if (!api::spawn_api_thread(started.state, std::move(api_options)))
    return tl::unexpected(StartupFailure{"failed to spawn thread"});
  return started;
}

void run_startup_hook(const ShellAccess& shell, const Started& started) {
  // The hook spawns the auto-start as a task; the task keeps its own
  // reference to the state while it waits and launches. The shell's event
  // sink lives as long as the process, so it may hear of the server's end.
  // Without the instance lock another instance may run a server on this
  // data folder's port: this one starts none by itself, and says so only
  // when the configuration asks for a start (the auto-start itself is quiet
  // when it is off or no model is active).
  std::function<void()> auto_start = [state = started.state] {
    if (!auto_start_asked(*state)) return;
    spdlog::info(
        "The runtime is not started by itself: this launch runs without the instance lock, and another instance "
        "may be using the data folder");
  };
  if (started.instance_lock) {
    auto_start = [state = started.state, events = &shell.events] {
      commands::runtime::auto_start_runtime(state, {}, {}, events);
    };
  }
  SetupContext ctx =
      SetupContext::for_process(started.state, shell, *started.tasks, started.flags.headless, std::move(auto_start));
  // Without the lock another instance may be installing into this folder.
  ctx.sole_instance = static_cast<bool>(started.instance_lock);
  setup_app(ctx);
}

}  // namespace zolvar::startup
