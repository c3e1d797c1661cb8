#include "infra/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "infra/proc_scan.hpp"

extern char** environ;

namespace zolvar::infra {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written loses the text, never the child
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Where the text read from a pipe goes: (stream index 0 = stdout, 1 = stderr).
using Sink = std::function<void(int stream, const char* data, size_t size)>;

// Reads what `fd` holds now (it is non-blocking). Closes it at end of file.
void read_available(int& fd, int stream, const Sink& sink) {
  std::array<char, 65536> buffer;
  while (fd >= 0) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      sink(stream, buffer.data(), static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close_fd(fd);  // end of file or a broken pipe
  }
}

// Drains both pipes until both reach end of file, or until `wake` becomes
// readable; then reads what is still buffered and returns. The pipes are
// closed on return. `wake` may be -1 (wait for end of file only).
void drain_pipes(std::array<int, 2>& fds, int wake, const Sink& sink) {
  while (fds[0] >= 0 || fds[1] >= 0) {
    std::array<pollfd, 3> p{};
    p[0] = {fds[0], POLLIN, 0};  // a negative fd is ignored by poll
    p[1] = {fds[1], POLLIN, 0};
    p[2] = {wake, POLLIN, 0};
    int rc = ::poll(p.data(), p.size(), -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) break;
    for (int i = 0; i < 2; ++i)
      if (p[i].revents != 0) read_available(fds[i], i, sink);
    if (p[2].revents != 0) break;
  }
  for (int i = 0; i < 2; ++i) read_available(fds[i], i, sink);
  close_fd(fds[0]);
  close_fd(fds[1]);
}

// Two pipes for stdout and stderr. Every end is close-on-exec and above 2,
// so that the child's dup2 onto 1 and 2 never meets one of them there.
Status make_output_pipes(std::array<std::array<int, 2>, 2>& pipes) {
  const auto close_all = [&pipes] {
    for (auto& q : pipes) close_fd(q[0]), close_fd(q[1]);
  };
  for (auto& p : pipes) {
    if (::pipe2(p.data(), O_CLOEXEC) != 0) {
      const int err = errno;
      close_all();
      return fail(ZolvarError::io_errno(err));
    }
    for (int& fd : p) {
      if (fd > 2) continue;
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      const int err = errno;
      close_fd(fd);
      fd = moved;
      if (moved < 0) {
        close_all();
        return fail(ZolvarError::io_errno(err));
      }
    }
  }
  return {};
}

void make_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// posix_spawn(p) with both output streams on new pipes (returned in `reads`,
// non-blocking, close-on-exec) and no descriptor above 2 in the child. For
// short helper runs that this process waits for itself.
Result<pid_t> spawn_piped(const std::string& program, const std::vector<std::string>& args, bool search_path,
                          std::array<int, 2>& reads) {
  std::array<std::array<int, 2>, 2> pipes{{{-1, -1}, {-1, -1}}};
  ZTRY(make_output_pipes(pipes));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes[0][1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes[1][1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // Ignored signals (SIGPIPE, usually) and a blocked mask would otherwise be
  // inherited by the child.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = search_path ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                       : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(pipes[0][1]);
  close_fd(pipes[1][1]);
  if (rc != 0) {
    close_fd(pipes[0][0]);
    close_fd(pipes[1][0]);
    return fail(ZolvarError::io_errno(rc));
  }
  for (int i = 0; i < 2; ++i) {
    reads[i] = pipes[i][0];
    make_nonblocking(reads[i]);
  }
  return pid;
}

// What a child started by start_child needs. Everything is prepared by the
// parent beforehand: the child shares the parent's memory until it execs
// and may only make system calls.
struct StartPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdin_fd = -1;   // put on 0 when set
  int stdout_fd = -1;  // put on 1 when set
  int stderr_fd = -1;  // put on 2 when set
  bool die_with_parent = true;
  pid_t parent = 0;
  volatile int error = 0;  // errno of the step that failed in the child
};

[[noreturn]] void child_failed(StartPlan* plan, int err) {
  plan->error = err != 0 ? err : EIO;
  ::_exit(127);
}

void put_on(StartPlan* plan, int fd, int target) {
  if (fd < 0) return;
  if (::dup2(fd, target) < 0) child_failed(plan, errno);
}

// The child between clone and exec: a group of its own, the death signal,
// default dispositions, the three standard descriptors and nothing above,
// an empty signal mask, then the program.
int start_child(void* data) {
  auto* plan = static_cast<StartPlan*>(data);
  if (::setpgid(0, 0) != 0) child_failed(plan, errno);
  if (plan->die_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(plan, errno);
    // The parent may have gone before the death signal was armed.
    if (::getppid() != plan->parent) child_failed(plan, ESRCH);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < _NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
  put_on(plan, plan->stdin_fd, STDIN_FILENO);
  put_on(plan, plan->stdout_fd, STDOUT_FILENO);
  put_on(plan, plan->stderr_fd, STDERR_FILENO);
  ::closefrom(3);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan->program, plan->argv, plan->envp);
  child_failed(plan, errno);
}

// Starts `plan` as posix_spawn does (clone sharing memory, the caller
// suspended until the child has exec'd or failed), so that a failed exec is
// reported at once and a large parent is not copied. Only on the spawner
// thread, which blocks every signal: no handler can run in the child.
Result<pid_t> clone_start(StartPlan& plan) {
  constexpr std::size_t kStack = 256 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return fail(ZolvarError::io_errno(errno));
  plan.parent = ::getpid();
  plan.error = 0;
  const pid_t pid = ::clone(start_child, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_errno = errno;
  ::munmap(stack, kStack);
  if (pid < 0) return fail(ZolvarError::io_errno(clone_errno));
  if (const int err = plan.error; err != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return fail(ZolvarError::io_errno(err));
  }
  return pid;
}

// The one thread that starts children. The kernel's death signal follows
// the thread that started a child, so this thread never ends; it blocks
// every signal.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner;  // never destroyed: its thread runs until the process ends
    return *spawner;
  }

  // Runs `job` on the spawner thread and answers its result.
  Result<pid_t> run(std::function<Result<pid_t>()> job) {
    std::packaged_task<Result<pid_t>()> task(std::move(job));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        try {
          std::thread([this] { loop(); }).detach();
        } catch (const std::system_error& e) {
          return fail(ZolvarError::io(e.code()));
        }
        started_ = true;
      }
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
    return result.get();
  }

 private:
  void loop() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !queue_.empty(); });
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<Result<pid_t>()>> queue_;
  bool started_ = false;
};

// The watcher's script: it collects "+<group>" and "-<group>" lines and,
// once its input ends (this process is gone: nothing else holds the other
// end), kills every group still listed. It ignores the terminal's signals,
// which are meant for the application, not for it.
constexpr const char* kWatcherScript =
    "trap '' INT TERM HUP QUIT\n"
    "groups=' '\n"
    "while IFS= read -r line; do\n"
    "  case $line in\n"
    "    +*) groups=\"$groups${line#+} \" ;;\n"
    "    -*) g=${line#-}; kept=' '\n"
    "        for x in $groups; do [ \"$x\" = \"$g\" ] || kept=\"$kept$x \"; done\n"
    "        groups=$kept ;;\n"
    "  esac\n"
    "done\n"
    "for g in $groups; do kill -s KILL -- \"-$g\" 2>/dev/null; done\n";

// The process groups of our children that may still have members, and the
// watcher that ends them when this process dies without doing it itself.
class ChildGroups {
 public:
  static ChildGroups& instance() {
    static ChildGroups* groups = new ChildGroups;  // used until the process ends
    return *groups;
  }

  // On the spawner thread; starts the watcher on first use.
  void add(pid_t pgid) {
    std::lock_guard lock(mutex_);
    if (!watcher_tried_) start_watcher();
    groups_.insert(pgid);
    tell_watcher('+', pgid);
  }

  void remove(pid_t pgid) {
    std::lock_guard lock(mutex_);
    if (groups_.erase(pgid) != 0) tell_watcher('-', pgid);
  }

  bool contains(pid_t pgid) {
    std::lock_guard lock(mutex_);
    return groups_.count(pgid) != 0;
  }

  std::vector<pid_t> all() {
    std::lock_guard lock(mutex_);
    return {groups_.begin(), groups_.end()};
  }

 private:
  // Lines that cannot be sent (the watcher is gone) are dropped: the groups
  // are still ended by their handles and the direct children by the death
  // signal.
  void tell_watcher(char op, pid_t pgid) {
    if (watcher_ < 0) return;
    const std::string line = op + std::to_string(pgid) + "\n";
    [[maybe_unused]] auto n = ::send(watcher_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void start_watcher() {
    watcher_tried_ = true;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    char sh[] = "sh", dash_c[] = "-c", name[] = "zolvar-child-watch";
    std::string script = kWatcherScript;
    char* argv[] = {sh, dash_c, script.data(), name, nullptr};
    StartPlan plan;
    plan.program = "/bin/sh";
    plan.argv = argv;
    plan.envp = environ;
    plan.stdin_fd = ends[1];
    plan.stdout_fd = null_fd;
    plan.stderr_fd = null_fd;
    plan.die_with_parent = false;  // it acts once we are gone
    auto started = clone_start(plan);
    ::close(ends[1]);
    if (null_fd >= 0) ::close(null_fd);
    if (!started) {
      ::close(ends[0]);
      return;
    }
    watcher_ = ends[0];
  }

  std::mutex mutex_;
  std::set<pid_t> groups_;
  int watcher_ = -1;  // our end of the watcher's input; -1 when there is none
  bool watcher_tried_ = false;
};

}  // namespace

// How long a stop waits for the rest of a killed group (processes a wrapper
// started) once the child itself has been reaped.
constexpr std::chrono::seconds kGroupEndWait{5};
constexpr std::chrono::milliseconds kGroupPoll{5};

struct ChildProcess::Impl {
  pid_t pid = 0;  // also the process group's id
  int pidfd = -1;
  int wake = -1;
  int log_fd = -1;

  std::mutex reap_mutex;  // guards `reaped`, `wait_status` and `group_done`; never held across a wait
  bool reaped = false;
  int wait_status = 0;  // as waitpid reported it, once reaped (0 when someone else reaped it)
  // The group has been seen empty after the child was reaped: its id may
  // belong to someone else from then on, so it is never signalled again.
  bool group_done = false;

  std::mutex drain_mutex;  // serialises stop_drain
  std::thread drain;

  ~Impl() {
    stop_drain();
    close_fd(pidfd);
    close_fd(wake);
    close_fd(log_fd);
  }

  // SIGKILL to the whole group. While the child is unreaped its id cannot
  // be reused, so the group is certainly ours; once it is reaped, the group
  // is signalled only while members are left (the kernel keeps the id of a
  // group with members). The child itself is also signalled through its
  // pidfd, which cannot hit a reused id at all.
  void send_kill() {
    std::lock_guard lock(reap_mutex);
    if (group_done) return;
    if (reaped && live_group_members(pid).empty()) {
      group_done = true;
      return;
    }
    ::kill(-pid, SIGKILL);
    if (!reaped && pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
  }

  bool try_reap() {
    std::lock_guard lock(reap_mutex);
    if (reaped) return true;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid) wait_status = status;
    if (r == pid || (r < 0 && errno == ECHILD)) reaped = true;
    return reaped;
  }

  // Blocks until the process has ended, then reaps it. The wait itself runs
  // without the lock, so has_exited() stays non-blocking meanwhile.
  void wait_reaped() {
    while (!try_reap()) {
      if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }

  // After the child has been reaped and its group killed: waits (up to
  // `limit`) until no process of the group is left, then lets the group go
  // from the registry. A group that will not empty stays registered, so
  // that an exit still ends it.
  void finish_group(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(reap_mutex);
        if (!group_done && live_group_members(pid).empty()) group_done = true;
        if (group_done) break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(kGroupPoll);
    }
    ChildGroups::instance().remove(pid);
  }

  // Ends the output thread after writing what the pipes still hold.
  void stop_drain() {
    std::lock_guard lock(drain_mutex);
    if (!drain.joinable()) return;
    if (wake >= 0) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
    }
    drain.join();
  }

  // The whole end of a handle: the group killed, the child reaped, the rest
  // of the group gone.
  void end_group() {
    send_kill();
    wait_reaped();
    finish_group(kGroupEndWait);
  }
};

ChildProcess::ChildProcess(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const SpawnOptions& options) {
  auto impl = std::make_shared<Impl>();
  if (options.log_file)
    impl->log_fd = ::open(options.log_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  impl->wake = ::eventfd(0, EFD_CLOEXEC);

  std::array<std::array<int, 2>, 2> pipes{{{-1, -1}, {-1, -1}}};
  ZTRY(make_output_pipes(pipes));
  const std::string program = options.program.string();
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  StartPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = environ;
  plan.stdout_fd = pipes[0][1];
  plan.stderr_fd = pipes[1][1];
  auto started = Spawner::instance().run([&plan]() -> Result<pid_t> {
    const pid_t pid = ZTRY(clone_start(plan));
    ChildGroups::instance().add(pid);
    return pid;
  });
  close_fd(pipes[0][1]);
  close_fd(pipes[1][1]);
  if (!started) {
    close_fd(pipes[0][0]);
    close_fd(pipes[1][0]);
    return fail(started.error());
  }
  impl->pid = *started;
  impl->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, impl->pid, 0));
  std::array<int, 2> reads{pipes[0][0], pipes[1][0]};
  for (int fd : reads) make_nonblocking(fd);

  int log_fd = impl->log_fd;
  int wake = impl->wake;
  try {
    impl->drain = std::thread([reads, wake, log_fd]() mutable {
      drain_pipes(reads, wake, [log_fd](int, const char* data, size_t size) {
        if (log_fd >= 0) write_all(log_fd, data, size);
      });
    });
  } catch (const std::system_error& e) {
    // Without a reader the child would block on its output: do not keep it.
    close_fd(reads[0]);
    close_fd(reads[1]);
    impl->end_group();
    return fail(ZolvarError::io(std::string(e.what())));
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

ChildProcess::~ChildProcess() {
  if (!impl_) return;
  impl_->send_kill();
  try {
    std::thread([impl = impl_] { impl->end_group(); }).detach();
  } catch (const std::system_error&) {
    impl_->end_group();  // no thread to spare: wait here rather than leave a zombie
  }
}

std::uint32_t ChildProcess::pid() const { return impl_->pid > 0 ? static_cast<std::uint32_t>(impl_->pid) : 0; }

void ChildProcess::kill_and_wait() {
  impl_->end_group();
  impl_->stop_drain();
}

bool ChildProcess::has_exited() { return impl_->try_reap(); }

ChildWatch ChildProcess::watch() const { return ChildWatch(impl_); }

bool ChildWatch::listens_on(std::uint16_t port) const {
  if (!impl_) return true;
  std::vector<pid_t> members = live_group_members(impl_->pid);
  if (std::find(members.begin(), members.end(), impl_->pid) == members.end()) members.push_back(impl_->pid);
  bool told = false;
  for (pid_t member : members) {
    const auto listens = process_listens_on(member, port);
    if (listens && *listens) return true;
    told = told || listens.has_value();
  }
  return !told;
}

std::optional<std::string> ChildWatch::ended() const {
  if (!impl_ || !impl_->try_reap()) return std::nullopt;
  impl_->stop_drain();  // what it printed last is in the log before anyone reads it
  int status = 0;
  {
    std::lock_guard lock(impl_->reap_mutex);
    status = impl_->wait_status;
  }
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
  return "exited with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 0);
}

void kill_child_groups(std::chrono::milliseconds limit) {
  const std::vector<pid_t> groups = ChildGroups::instance().all();
  for (pid_t pgid : groups) ::kill(-pgid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto any_left = [&groups] {
    return std::any_of(groups.begin(), groups.end(), [](pid_t g) { return !live_group_members(g).empty(); });
  };
  while (any_left() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kGroupPoll);
}

bool is_child_group(pid_t pgid) { return ChildGroups::instance().contains(pgid); }

Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args) {
  std::array<int, 2> reads{-1, -1};
  pid_t pid = ZTRY(spawn_piped(program, args, program.find('/') == std::string::npos, reads));
  CapturedRun run;
  drain_pipes(reads, -1, [&run](int stream, const char* data, size_t size) {
    (stream == 0 ? run.standard_output : run.standard_error).append(data, size);
  });
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  run.exit_status = (r == pid && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return run;
}

unsigned available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

}  // namespace zolvar::infra
