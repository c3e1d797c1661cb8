// Executor: the one place where blocking work runs (a whole chat reply, a
// runtime start that waits up to half a minute, a download), so that neither
// the shell's main loop nor the local API's I/O threads ever wait on it.
//
// Every task gets a worker thread of its own at once: tasks block on the
// network, on sleeps and on child processes, so queueing one behind another
// would stall it. A worker that has finished waits a short while for the
// next task before it ends, so bursts of calls do not start a thread each.
// Nothing waits for tasks by default: an Executor may go before its tasks
// have ended (they keep what they need alive themselves).
//
// Failure: submit() answers an error when no worker is free and no thread can
// be started (the process limit is reached); the task is then not run and is
// released on the calling thread, so a caller can always answer its own
// caller. An exception escaping a task is caught at the worker's root and
// logged; the worker goes on. All members may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "infra/result.hpp"

namespace zolvar::infra {

class Executor {
 public:
  // Starts a thread that runs `body`; answers an error when the thread cannot
  // be started. Replaceable so that a test can make thread starts fail.
  using ThreadStarter = std::function<Status(std::function<void()> body)>;

  // `starter`: empty for a detached std::thread per start. `idle_wait`: how
  // long a finished worker waits for another task.
  explicit Executor(ThreadStarter starter = {}, std::chrono::milliseconds idle_wait = std::chrono::seconds(10));
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs `task` on a worker thread; see the failure contract above.
  Status submit(std::function<void()> task);

  // Blocks until every task submitted so far (and every task those submit)
  // has ended. For tests and orderly shutdown; never call it from a task.
  void wait_idle();

  // Tasks running or waiting for their worker right now.
  std::size_t pending() const;
  // Exceptions caught at worker roots since the executor was made.
  std::size_t failed_tasks() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zolvar::infra
