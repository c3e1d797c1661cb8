// The shared runtime for asynchronous tasks: one detached thread per task,
// no limit and no ordering (tasks block on the network, on sleeps and on
// child processes). An exception escaping a task is caught at the task's
// root and logged, so it never reaches std::terminate. Any thread may spawn.
#pragma once

#include <functional>

namespace zolvar::shell {

void spawn_task(std::function<void()> task);

}  // namespace zolvar::shell
