// ChildProcess: a child process started with posix_spawn.
//
// Owned through std::unique_ptr. Releasing the handle sends the process
// SIGKILL at once and does not wait: the ended process is reaped by a
// background thread, by its own id (never waitpid(-1), which would steal the
// exit of children that other parts of the program wait for). Where a caller
// needs the process gone before it goes on, it calls kill_and_wait() first.
//
// Both output streams are piped and drained continuously by a thread of the
// handle into an optional log file (appended), so a chatty child never blocks
// on a full pipe. The child inherits no file descriptor above 2 (listening
// sockets and the database of this process must not outlive it in the child),
// starts with default signal dispositions and an empty signal mask, and
// otherwise inherits standard input, the working directory and the
// environment. All members are safe to call from any thread.
//
// Failure: spawn() reports the operating-system error of the start as
// ZolvarError::Io whose detail() is the system's text (e.g. "No such file or
// directory"); nothing is left running then.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infra/result.hpp"

namespace zolvar::infra {

struct SpawnOptions {
  std::filesystem::path program;  // used as given; no search of PATH
  std::vector<std::string> args;  // without argv[0]
  // Where stdout and stderr are appended; nullopt discards them. A log file
  // that cannot be opened also discards them: the launch does not fail.
  std::optional<std::filesystem::path> log_file;
};

class ChildWatch;

class ChildProcess {
 public:
  static Result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& options);
  // Sends SIGKILL unless the process was reaped already; reaping and the end
  // of the output thread happen in the background.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::uint32_t pid() const;
  // Sends SIGKILL and waits until the process has been reaped and its output
  // written. A process that had ended already is only reaped.
  void kill_and_wait();
  // True once the process has ended (reaps it if so); never blocks.
  bool has_exited();
  // A follower of this process that outlives the handle (see ChildWatch).
  ChildWatch watch() const;

  struct Impl;

 private:
  explicit ChildProcess(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Follows a child process whose handle lives elsewhere (the runtime's slot):
// whether it has ended and how. Copyable; safe from any thread.
class ChildWatch {
 public:
  ChildWatch() = default;
  // nullopt while the process runs (or for a default watch). Once it has
  // ended: "exited with status N" or "was ended by signal N"; the process is
  // reaped and its output written to the log before this answers.
  std::optional<std::string> ended() const;
  // Whether the process itself holds a socket listening on TCP `port` (any
  // address), as /proc shows it; true when /proc cannot tell (so the answer
  // never rests on it alone). Tells our server's answer from that of another
  // process on the same port.
  bool listens_on(std::uint16_t port) const;

 private:
  friend class ChildProcess;
  explicit ChildWatch(std::shared_ptr<ChildProcess::Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<ChildProcess::Impl> impl_;
};

// What a finished program printed, and how it ended.
struct CapturedRun {
  // The exit status when the program exited normally; -1 when a signal
  // ended it.
  int exit_status = -1;
  std::string standard_output;
  std::string standard_error;
};

// Runs `program`, looked up on PATH when it holds no '/', with `args`,
// captures both output streams and waits for it to end. Blocks the caller.
// Fails with ZolvarError::Io when the program cannot be started.
Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args);

// Logical processors available to this process (sched_getaffinity); 0 when
// the platform cannot tell.
unsigned available_parallelism();

}  // namespace zolvar::infra
