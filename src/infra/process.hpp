// ChildProcess: a child process that never outlives this one.
//
// Owned through std::unique_ptr. Releasing the handle sends the process
// group SIGKILL at once and does not wait: the rest of the end (the group
// empty, the leader reaped) is finished by a background thread. Where a
// caller needs the process gone before it goes on, it calls kill_and_wait()
// first, which waits for that end up to a limit of its own.
//
// The child leads a process group of its own, and every kill goes to the
// whole group: a wrapper script that runs the real program as its own child
// (no `exec`), `timeout`, or a launcher is ended together with everything it
// started in that group. The group's id is ours only while its leader is
// unreaped, so the leader is reaped only once no member of the group is left
// (its exit status is read without reaping it, with waitid(WNOWAIT)), and the
// group is let go from the registry of infra/child_groups.hpp just before;
// after that nothing here signals the id again. A leader that will not end,
// or a group that will not empty, is never reaped: its zombie keeps the id
// reserved, so waiting on it longer is never unsafe. After a `kill -9` of
// this process the watcher of infra/child_groups.hpp ends the groups. Every
// child is started by the one spawner thread (infra/child_spawner.hpp).
//
// Both output streams are piped and drained continuously by a thread of the
// handle into an optional log file (appended), so a chatty child never blocks
// on a full pipe. The same thread notices when the child ends and tells the
// listener of ChildWatch::on_end. The child inherits no file descriptor above
// 2 (listening sockets and the database of this process must not outlive it
// in the child), starts with default signal dispositions and an empty signal
// mask, and otherwise inherits standard input and the working directory; its
// environment is the user's (infra/child_environment.hpp). All members are
// safe to call from any thread.
//
// Failure: spawn() reports the operating-system error of the start as
// ZolvarError::Io whose detail() is the system's text (e.g. "No such file or
// directory"); nothing is left running then.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infra/child_groups.hpp"
#include "infra/result.hpp"

namespace zolvar::infra {

struct SpawnOptions {
  std::filesystem::path program;  // used as given; no search of PATH
  std::vector<std::string> args;  // without argv[0]
  // Where stdout and stderr are appended; nullopt discards them. A log file
  // that cannot be opened also discards them: the launch does not fail.
  std::optional<std::filesystem::path> log_file;
};

// Whether process group `pgid` has no member left that has not ended. Empty:
// what /proc shows (live_group_members). Tests give a stand-in to hold a
// group "not yet empty" for as long as they like.
using GroupEmptyTest = std::function<bool(pid_t pgid)>;

// How long kill_and_wait waits unless told otherwise.
inline constexpr std::chrono::milliseconds kDefaultEndLimit{5000};

class ChildWatch;

class ChildProcess {
 public:
  static Result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& options, GroupEmptyTest group_empty = {});
  // Sends the group SIGKILL unless it was let go already; the rest of its
  // end and of the output thread happen in the background.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Also the id of the process group the child leads.
  std::uint32_t pid() const;
  // Sends the group SIGKILL and waits, up to `limit`, until the child has
  // ended, no process of its group is left, the child is reaped and its
  // output written. True when that end came in time; false when it did not:
  // the end is then finished in the background (the group stays registered
  // and the child unreaped until it comes).
  bool kill_and_wait(std::chrono::milliseconds limit = kDefaultEndLimit);
  // True once the child itself has ended; reaps nothing, never blocks.
  bool has_exited();
  // Calls `listener` once the end is complete (the child ended, no process
  // of its group left, the child reaped): on the thread that completes it,
  // with no lock of this module held, or at once when it is complete
  // already. Unlike ChildWatch::on_end it is kept when the handle is
  // released, so the owner of a kill_and_wait that did not end in time
  // hears when the end finished in the background; it must not rely on the
  // handle then. A later call replaces an earlier listener.
  void on_released(std::function<void()> listener);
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
  // ended: "exited with status N" or "was ended by signal N"; what it wrote
  // is in the log before this answers. Reaps nothing (the handle does).
  std::optional<std::string> ended() const;
  // Calls `listener` once, with the text ended() gives, when the child has
  // ended; at once when it has ended already. It runs on the handle's output
  // thread (or the caller's), with no lock of this module held, and may
  // release the handle. A later call replaces an earlier listener; the
  // listener is dropped unheard when the handle is released first.
  void on_end(std::function<void(const std::string& how)> listener) const;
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
