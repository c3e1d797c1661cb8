// The end of the application on SIGTERM, SIGINT and SIGHUP, also when its
// main loop cannot run (a hang in a library, a call that does not return).
//
// watch_termination_signals() installs, once per process, a handler for the
// three signals that only writes the signal's number to a pipe (nothing
// else runs in signal context), and a watcher thread that reads the pipe:
//  - at the first signal the watcher calls `ask_quit` (the caller asks its
//    main loop to quit, and the usual shutdown stops what was started);
//  - when the process still runs `grace` later, or a second signal comes
//    first, the watcher kills every child process group of ours
//    (kill_child_groups in infra/child_groups.hpp), waits for them up to
//    `child_wait`, and ends the process at once with status 128 + the
//    number of the first signal, without running anything else at exit.
// No signal is blocked or ignored (children would inherit either), and no
// other signal is touched.
//
// A second call changes nothing and succeeds. Failure: the pipe or the
// thread cannot be made (ZolvarError::Io); the signals then keep their
// earlier dispositions.
#pragma once

#include <chrono>
#include <functional>

#include "infra/result.hpp"

namespace zolvar::infra {

struct TerminationTimings {
  std::chrono::milliseconds grace{3000};
  std::chrono::milliseconds child_wait{1000};
};

Status watch_termination_signals(std::function<void()> ask_quit, TerminationTimings timings = {});

}  // namespace zolvar::infra
