// The llama-server launcher shared by every operation that starts the
// inference server: the start and switch commands, the launch-time
// auto-start and the local HTTP API's start route.
//
// - resolve_binary_path: finds the executable (blocks briefly: file tests and
//   one run of `which`).
// - installed_model_path: the model file of an installed model id (from the
//   installed-models store).
// - spawn_llama_server: starts the server with its fixed ten arguments; the
//   returned handle kills the server when released.
// - wait_for_ready: probes GET /v1/models until a 2xx answer or the last
//   attempt; blocks the calling thread for the probe's duration.
//
// All functions are free of shared state and safe from any thread. None of
// them takes a lock of AppState; callers copy what they need out of the
// configuration first.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/models/installed_store.hpp"
#include "infra/process.hpp"
#include "infra/result.hpp"

namespace zolvar {
class Database;
struct ZolvarPaths;
}  // namespace zolvar

namespace zolvar::commands::runtime {

// The waits of launching and probing. The defaults are the production
// figures; tests shorten them.
struct RuntimeTimings {
  std::chrono::milliseconds probe_interval{1000};    // pause before each probe
  std::chrono::milliseconds probe_timeout{2000};     // limit of one probe request
  std::uint32_t probe_attempts = 30;                 // what every launcher passes
  std::chrono::milliseconds auto_start_delay{2000};  // before the auto-start looks
  std::chrono::milliseconds after_kill_pause{500};   // switch: after the old server died
  // How a server's process group is seen to be empty before its end counts
  // as done (infra/process.hpp); empty: what /proc shows. Tests hold a
  // server's end back with it.
  infra::GroupEmptyTest group_empty;
};

// Where resolve_binary_path looks after the configured path and the
// runtimes directory. Production uses the defaults; tests point them at
// their own files.
struct BinarySearch {
  // Run with the single argument "llama-server", looked up on PATH.
  std::string which_program = "which";
  // Tested in order after `which`.
  std::vector<std::filesystem::path> fixed_candidates = {
      "/opt/homebrew/bin/llama-server",
      "/usr/local/bin/llama-server",
      "/opt/homebrew/bin/llama.cpp/llama-server",
  };
};

// The error text when no executable is found anywhere.
inline constexpr const char* kBinaryNotFoundText =
    "llama-server binary not found. Install it via Homebrew (`brew install llama.cpp`) or set "
    "the path in Settings.";

// The first of: `configured` when an entry exists there (returned as given;
// a directory qualifies), <runtimes_dir>/llama.cpp/llama-server, the trimmed
// output of a successful `which llama-server`, the fixed candidates. Fails
// only with ZolvarError::RuntimeError kBinaryNotFoundText.
Result<std::string> resolve_binary_path(const std::optional<std::string>& configured,
                                        const std::filesystem::path& runtimes_dir, const BinarySearch& search = {});

// The store's lookup of an installed model's file (commands/models/installed_store.hpp).
using models::installed_model_path;

// The server's arguments, in order: --model, --host, --port, --ctx-size,
// --threads (4 when `threads` is 0, i.e. the platform could not tell).
std::vector<std::string> launch_arguments(const std::string& model_path, const std::string& host, std::uint16_t port,
                                          std::uint32_t context_size, unsigned threads);

struct LaunchedServer {
  std::unique_ptr<infra::ChildProcess> process;
  std::uint32_t pid = 0;  // 0 when the platform reported none
  // Follows the process after `process` has gone into the slot.
  infra::ChildWatch watch;
};

// runtime.log in the logs directory: where the server's output is appended.
std::filesystem::path runtime_log_path(const ZolvarPaths& paths);

// Starts `binary` with launch_arguments(..., system::server_thread_count()):
// the physical cores, leaving one processing unit free. Output
// of both streams is appended to `log_file` (discarded when nullopt), which
// is first moved aside to "<log_file>.1" when larger than 10 MiB. Fails
// with the operating-system error of the start (ZolvarError::Io; detail()
// is the system's text); nothing is left running then.
// `group_empty` as infra::ChildProcess::spawn takes it.
Result<LaunchedServer> spawn_llama_server(const std::string& binary, const std::string& model_path,
                                          const std::string& host, std::uint16_t port, std::uint32_t context_size,
                                          const std::optional<std::filesystem::path>& log_file,
                                          infra::GroupEmptyTest group_empty = {});

// Probes http://<host>:<port>/v1/models up to `max_attempts` times, each
// after a pause of timings.probe_interval and limited to
// timings.probe_timeout. True at the first 2xx answer (its body is not
// read); false when every attempt failed, at once for 0 attempts.
bool wait_for_ready(const std::string& host, std::uint16_t port, std::uint32_t max_attempts,
                    const RuntimeTimings& timings = {});

// The probe of a server this process has just launched. An answer counts
// only while that server is alive and itself listens on the port: a server
// that ended (say, its port was taken) is no start, even when something
// else on the port answers (an orphan of an earlier run). When it ended by
// itself while `still_in_slot` says its handle is still stored, the probe
// stops at once (Ended); when its handle was taken out or replaced (a stop,
// another launch), the probe stops at the next attempt as NoAnswer.
struct ProbeOutcome {
  enum class Kind { Ready, NoAnswer, Ended } kind = Kind::NoAnswer;
  // For Ended: "llama-server exited with status 1 before it answered; last
  // lines of its log: ..." (the lines of `log_file` joined by " | ").
  std::string ended_text;
};
// `pause`, when given, replaces the pause before each attempt; when it
// answers false (a newer operation came), the probe stops as NoAnswer.
using ProbePause = std::function<bool(std::chrono::milliseconds)>;
ProbeOutcome probe_launched(const infra::ChildWatch& server, const std::function<bool()>& still_in_slot,
                            const std::string& host, std::uint16_t port, std::uint32_t max_attempts,
                            const RuntimeTimings& timings, const std::optional<std::filesystem::path>& log_file,
                            const ProbePause& pause = {});

}  // namespace zolvar::commands::runtime
