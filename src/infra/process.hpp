// ChildProcess: a child process that never outlives this one.
//
// Owned through std::unique_ptr. Releasing the handle sends the process
// SIGKILL at once and does not wait: the ended process is reaped by a
// background thread, by its own id (never waitpid(-1), which would steal the
// exit of children that other parts of the program wait for). Where a caller
// needs the process gone before it goes on, it calls kill_and_wait() first.
//
// The child leads a process group of its own, and every kill goes to the
// whole group: a wrapper script that runs the real program as its own child
// (no `exec`), `timeout`, or a launcher is ended together with everything it
// started in that group. The kernel kills the child when this process dies
// (PR_SET_PDEATHSIG, SIGKILL), and a small watcher process (/bin/sh reading
// a socket that only this process holds) kills the groups that are still
// registered when the socket reads end of file, so that a `kill -9` of this
// process or a crash also ends the grandchildren. Because the death signal
// follows the *thread* that started the child, every child is started by one
// dedicated spawner thread that lives as long as the process.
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

#include <sys/types.h>

#include <chrono>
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

  // Also the id of the process group the child leads.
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
  // Whether a process of the child's group (the child itself, or a program
  // a wrapper started) holds a socket listening on TCP `port` (any address),
  // as /proc shows it; true when /proc cannot tell (so the answer never
  // rests on it alone). Tells our server's answer from that of another
  // process on the same port.
  bool listens_on(std::uint16_t port) const;

 private:
  friend class ChildProcess;
  explicit ChildWatch(std::shared_ptr<ChildProcess::Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<ChildProcess::Impl> impl_;
};

// Every process group of ours that may still have members (see
// ChildProcess), for an exit that cannot wait for the owners of the handles.
// Sends each group SIGKILL and waits up to `limit` until none of their
// processes is left running. Takes only a lock of its own, held briefly:
// safe while other threads hang, also while one of them holds a handle.
void kill_child_groups(std::chrono::milliseconds limit);

// Whether process group `pgid` is one that a live ChildProcess (or one
// still being reaped) leads: a process of that group is ours.
bool is_child_group(pid_t pgid);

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
