// The starting of child processes that never outlive this one (the parts of
// infra/process.hpp and infra/child_groups.hpp that make the new process).
//
// start_on_spawner runs a job on the one spawner thread: the kernel's death
// signal (PR_SET_PDEATHSIG) follows the *thread* that started a child, so
// every child is started by a thread that lives as long as the process and
// blocks every signal (no handler can run in a child that shares its
// memory). clone_start, only on that thread, starts a program as
// posix_spawn does: the child shares the parent's memory until it execs and
// the caller is suspended until then, so a failed exec is reported at once
// and a large parent is not copied.
//
// Failure: the operating-system error of the start (ZolvarError::Io);
// nothing is left running then. start_on_spawner is safe from any thread.
#pragma once

#include <sys/types.h>

#include <functional>

#include "infra/result.hpp"

namespace zolvar::infra {

// What a child started by clone_start needs. Everything is prepared by the
// parent beforehand: between clone and exec the child may only make system
// calls.
struct StartPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdin_fd = -1;   // put on 0 when set
  int stdout_fd = -1;  // put on 1 when set
  int stderr_fd = -1;  // put on 2 when set
  // SIGKILL to the child when this process ends.
  bool die_with_parent = true;
  pid_t parent = 0;
  volatile int error = 0;  // errno of the step that failed in the child
};

// Starts `plan` in a process group of its own that it leads, with default
// signal dispositions, an empty signal mask and no descriptor above 2. Only
// on the spawner thread.
Result<pid_t> clone_start(StartPlan& plan);

// Runs `job` on the spawner thread and answers its result.
Result<pid_t> start_on_spawner(std::function<Result<pid_t>()> job);

}  // namespace zolvar::infra
