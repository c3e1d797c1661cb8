// The process groups of our children that may still have members, and the
// watcher that ends them when this process dies without doing it itself.
//
// Each child of infra/process.hpp leads a process group of its own, whose id
// is the child's. A group is registered from its start until its handle lets
// it go, which happens only once the leader has ended and no member is left,
// and *before* the leader is reaped: while a group is registered its leader
// is unreaped (a zombie at worst), so its id cannot belong to anybody else,
// and a signal to a registered group reaches only our processes.
//
// The watcher is a small process (/bin/sh reading a socket that only this
// process holds). It learns "+<group> <start time>" and "-<group>" lines and,
// once its input ends (this process is gone), kills every group still listed
// whose leader is still the process that started then (same start time in
// /proc): a leader reaped meanwhile by someone else leaves an id that may be
// somebody else's, and such a group is left alone. While the watcher runs,
// children are started without the kernel's death signal, so that after a
// `kill -9` of this process the leader is still there when the watcher
// signals its group; without a watcher they get the death signal instead.
//
// All members are safe from any thread; each takes only the registry's own
// lock, held briefly.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <set>
#include <vector>

#include "infra/file.hpp"

namespace zolvar::infra {

class ChildGroups {
 public:
  static ChildGroups& instance();

  // On the spawner thread, before a child is started: starts the watcher on
  // first use and answers whether one runs.
  bool watcher_running();
  // On the spawner thread, right after `pgid`'s leader was started.
  void add(pid_t pgid);
  // Before the leader of `pgid` is reaped; nothing of ours signals the group
  // afterwards.
  void remove(pid_t pgid);
  bool contains(pid_t pgid);
  // SIGKILL to every registered group (each provably ours while the lock is
  // held); answers the groups signalled.
  std::vector<pid_t> kill_all();

 private:
  ChildGroups() = default;
  void start_watcher();
  void tell_watcher(const std::string& line);

  std::mutex mutex_;
  std::set<pid_t> groups_;
  UniqueFd watcher_;  // our end of the watcher's input; empty when there is none
  bool watcher_tried_ = false;
};

// For an exit that cannot wait for the owners of the handles: sends every
// registered group SIGKILL and waits up to `limit` until none of their
// processes is left running. Safe while other threads hang, also while one
// of them holds a handle.
void kill_child_groups(std::chrono::milliseconds limit);

// Whether process group `pgid` is one of ours (registered): a process of
// that group is ours.
bool is_child_group(pid_t pgid);

}  // namespace zolvar::infra
