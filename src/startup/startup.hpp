// The start-up sequence up to the event loop.
//
// prepare_startup() runs on the main thread before the shell exists: it scans
// the arguments for --headless and --from-cli, creates the data directory
// tree, reads (or first writes) config.json, opens the database and builds
// the one shared AppState. A failure that must end the program comes back as
// a StartupFailure whose text is "<message>: <error>"; the caller prints it
// to standard error and exits with its status. Before anything is read,
// the data directory's instance lock is taken: when another instance holds
// it, that instance is asked through its raise socket to bring its window to
// the front, and start-up ends with a message and status 0 that says what
// the running instance did (brought its window forward, or has none because
// it runs headless without a display); the holder of the lock listens on
// that socket (Started::raise_listener). A launch that gets the lock asks
// the socket too before it goes on as the only instance: an instance whose
// lock file was removed or renamed still answers there, and the launch ends
// as beside a held lock. When the lock file cannot be used (a second name
// for it, another user's file), an instance that answers on that socket or
// holds a lock on the file all the same counts as running; otherwise
// start-up goes on without the lock, and then neither ends the server that
// runtime.pid names nor auto-starts one, since another instance may be using
// this data folder's server, and the start-up hook leaves partial downloads
// and staging folders alone. A process that restart_app started first waits
// for the one it replaces to end. An invalid
// config.json is not a failure: the warning line is printed here and the
// defaults are used, the file left as it was.
//
// run_startup_hook() is the hook the shell calls once on its main loop after
// the window `main` exists.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <cstdint>
#include <optional>

#include <tl/expected.hpp>

#include "infra/event_relay.hpp"
#include "startup/setup_app.hpp"

namespace zolvar {
class AppState;
}
namespace zolvar::infra {
class InstanceLock;
class RaiseListener;
}  // namespace zolvar::infra

namespace zolvar::startup {

inline constexpr int kStartupFailureStatus = 101;
inline constexpr std::string_view kInvalidConfigWarning = "Warning: config.json is invalid, using defaults";

struct StartupFlags {
  bool headless = false;
  bool launched_from_cli = false;
  // "--automation": the window may be driven by WebDriver.
  bool automation = false;
  // Test flags only: with --automation, "--test-origin=ORIGIN" puts every
  // built-in address (account service, model registry, model downloads, the
  // page's skill-pack registry) under ORIGIN, which must be a loopback http
  // origin. Empty when not given, not in automation mode, or refused.
  std::string test_origin;
  // Test flag: "--api-port=N" moves the local API off manager.apiPort for
  // this run (0: any free port), so tests never take the real port.
  std::optional<std::uint16_t> api_port;
};

// Exact, case-sensitive matches anywhere among the arguments (the program
// path included); an argument with a value attached does not count. A
// --test-origin that is refused is reported on standard error and ignored.
StartupFlags scan_flags(const std::vector<std::string>& args);

// Whether the environment names a graphical display (DISPLAY or
// WAYLAND_DISPLAY set and not empty). A process started with --headless
// builds its (hidden) window only when one is named.
bool display_named();

struct Started {
  StartupFlags flags;
  std::shared_ptr<AppState> state;
  // The one executor for blocking work, shared by the dispatcher, the
  // start-up hook and the local API.
  std::shared_ptr<infra::Executor> tasks;
  // Held until the process ends; null when the lock file could not be used.
  std::shared_ptr<infra::InstanceLock> instance_lock;
  // Where later launches ask for the window; the shell answers them. Null
  // without the lock or when the socket could not be made.
  std::shared_ptr<infra::RaiseListener> raise_listener;
  // The local API's events for the window: the shell attaches itself to it
  // once it runs; events sent before that are dropped.
  std::shared_ptr<infra::EventRelay> api_events;
};

struct StartupFailure {
  std::string text;  // "<fixed message>: <error description>"
  // The exit status: kStartupFailureStatus, or 0 when another instance
  // already runs on this data directory (not a failure: that instance was
  // asked to bring its window to the front).
  int status = kStartupFailureStatus;
};

// The lock file of the data directory (one instance per data directory).
inline constexpr const char* kInstanceLockName = "instance.lock";
// The socket beside it on which the holder takes requests for its window, and
// how long a later launch waits to connect and again for the answer.
inline constexpr const char* kRaiseSocketName = "instance.sock";
inline constexpr std::chrono::milliseconds kRaiseAnswerWait{5000};
// Set in the environment of the process that restart_app starts, to the id
// of the process it replaces (its parent): it waits up to kRestartLockWait
// for that process to end and let go of the lock before it goes on.
inline constexpr const char* kRestartedVariable = "ZOLVAR_RESTARTED";
inline constexpr std::chrono::milliseconds kRestartLockWait{10000};

tl::expected<Started, StartupFailure> prepare_startup(const std::vector<std::string>& args);

// Called once on the main loop once the window `main` exists.
void run_startup_hook(const ShellAccess& shell, const Started& started);

}  // namespace zolvar::startup
