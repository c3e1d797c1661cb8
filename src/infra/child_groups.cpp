#include "infra/child_groups.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "infra/child_environment.hpp"
#include "infra/child_spawner.hpp"
#include "infra/proc_scan.hpp"

namespace zolvar::infra {
namespace {

// The watcher's script. A group is killed only when its leader is still the
// process of the recorded start time (field 22 of /proc/<id>/stat, counted
// after the program name's closing parenthesis). It ignores the terminal's
// signals, which are meant for the application, not for it.
constexpr const char* kWatcherScript =
    "trap '' INT TERM HUP QUIT\n"
    "groups=' '\n"
    "while IFS= read -r line; do\n"
    "  case $line in\n"
    "    +*) groups=\"$groups${line#+} \" ;;\n"
    "    -*) g=${line#-}; kept=' '\n"
    "        for x in $groups; do [ \"${x%%:*}\" = \"$g\" ] || kept=\"$kept$x \"; done\n"
    "        groups=$kept ;;\n"
    "  esac\n"
    "done\n"
    "for x in $groups; do\n"
    "  g=${x%%:*}; t=${x#*:}\n"
    "  IFS= read -r stat < \"/proc/$g/stat\" 2>/dev/null || continue\n"
    "  set -- ${stat##*)}\n"
    "  [ $# -ge 20 ] || continue\n"
    "  shift 19\n"
    "  [ \"$1\" = \"$t\" ] && kill -s KILL -- \"-$g\" 2>/dev/null\n"
    "done\n";

constexpr std::chrono::milliseconds kGroupPoll{5};

}  // namespace

ChildGroups& ChildGroups::instance() {
  static ChildGroups* groups = new ChildGroups;  // used until the process ends
  return *groups;
}

bool ChildGroups::watcher_running() {
  std::lock_guard lock(mutex_);
  if (!watcher_tried_) start_watcher();
  // A watcher that has ended closed its end of the socket: the next child
  // then keeps the kernel's death signal instead of relying on nobody.
  if (watcher_) {
    pollfd p{watcher_.get(), POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR))) watcher_.reset();
  }
  return static_cast<bool>(watcher_);
}

void ChildGroups::add(pid_t pgid) {
  std::lock_guard lock(mutex_);
  groups_.insert(pgid);
  const std::string started = process_start_ticks(pgid);
  // Without its start time the watcher could not tell the leader from a
  // later holder of the id: such a group is not given to it.
  if (!started.empty()) tell_watcher("+" + std::to_string(pgid) + ":" + started + "\n");
}

void ChildGroups::remove(pid_t pgid) {
  std::lock_guard lock(mutex_);
  if (groups_.erase(pgid) != 0) tell_watcher("-" + std::to_string(pgid) + "\n");
}

bool ChildGroups::contains(pid_t pgid) {
  std::lock_guard lock(mutex_);
  return groups_.count(pgid) != 0;
}

std::vector<pid_t> ChildGroups::kill_all() {
  std::lock_guard lock(mutex_);
  for (pid_t pgid : groups_) ::kill(-pgid, SIGKILL);
  return {groups_.begin(), groups_.end()};
}

// A line that cannot be sent (the watcher is gone, or does not read) is
// dropped; the watcher's start-time test keeps a group it was not told has
// gone from being mistaken for a later holder of the id.
void ChildGroups::tell_watcher(const std::string& line) {
  if (!watcher_) return;
  const ssize_t n = ::send(watcher_.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) watcher_.reset();
}

void ChildGroups::start_watcher() {
  watcher_tried_ = true;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  char sh[] = "sh", dash_c[] = "-c", name[] = "zolvar-child-watch";
  std::string script = kWatcherScript;
  char* argv[] = {sh, dash_c, script.data(), name, nullptr};
  const ChildEnvironment env = child_environment();
  StartPlan plan;
  plan.program = "/bin/sh";
  plan.argv = argv;
  plan.envp = env.envp();
  plan.stdin_fd = theirs.get();
  plan.stdout_fd = null_fd.get();
  plan.stderr_fd = null_fd.get();
  plan.die_with_parent = false;  // it acts once we are gone
  if (clone_start(plan)) watcher_ = std::move(ours);
}

void kill_child_groups(std::chrono::milliseconds limit) {
  const std::vector<pid_t> groups = ChildGroups::instance().kill_all();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Reading /proc signals nobody: a group let go meanwhile only ends the wait.
  const auto any_left = [&groups] {
    return std::any_of(groups.begin(), groups.end(), [](pid_t g) { return !live_group_members(g).empty(); });
  };
  while (any_left() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kGroupPoll);
}

bool is_child_group(pid_t pgid) { return ChildGroups::instance().contains(pgid); }

}  // namespace zolvar::infra
