#include "infra/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "infra/child_environment.hpp"
#include "infra/child_spawner.hpp"
#include "infra/file.hpp"
#include "infra/proc_scan.hpp"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace zolvar::infra {
namespace {

// Where the text read from a pipe goes: (stream index 0 = stdout, 1 = stderr).
using Sink = std::function<void(int stream, const char* data, size_t size)>;

// Reads what `fd` holds now (it is non-blocking). Closes it at end of file.
void read_available(UniqueFd& fd, int stream, const Sink& sink) {
  std::array<char, 65536> buffer;
  while (fd) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      sink(stream, buffer.data(), static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    fd.reset();  // end of file or a broken pipe
  }
}

// What the output thread also watches besides the pipes.
struct DrainWatch {
  int wake = -1;   // readable: stop (after reading what is buffered)
  int pidfd = -1;  // readable once the child has ended: `ended` is called once
  // Tells the child's end when it has come; answers whether it was told
  // (or nobody is left to tell).
  std::function<bool()> ended;
};

// Without a pidfd, how often the output thread looks for the end of a child
// whose pipes have closed: soon at first (a child that closes its output is
// usually ending), then less and less often.
constexpr std::chrono::milliseconds kFirstEndLook{5};
constexpr std::chrono::milliseconds kLongestEndLook{1000};

// Drains both pipes until both reach end of file (and, with a pidfd, the
// child's end was told), or until `wake` becomes readable; then reads what is
// still buffered and returns. The pipes are closed on return. Without a
// pidfd (an old kernel, or no descriptor left when the child started), the
// end of both pipes stands for the child's end: its end is then looked for
// until it is told or `wake` stops the thread.
void drain_pipes(std::array<UniqueFd, 2>& fds, const DrainWatch& watch, const Sink& sink) {
  int pidfd = watch.pidfd;
  const bool follow_without_pidfd = pidfd < 0 && static_cast<bool>(watch.ended);
  bool woken = false;
  while (fds[0] || fds[1] || pidfd >= 0) {
    std::array<pollfd, 4> p{};
    p[0] = {fds[0].get(), POLLIN, 0};  // a negative fd is ignored by poll
    p[1] = {fds[1].get(), POLLIN, 0};
    p[2] = {watch.wake, POLLIN, 0};
    p[3] = {pidfd, POLLIN, 0};
    int rc = ::poll(p.data(), p.size(), -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) break;
    for (int i = 0; i < 2; ++i)
      if (p[i].revents != 0) read_available(fds[i], i, sink);
    if (p[2].revents != 0) {
      woken = true;
      break;
    }
    if (p[3].revents != 0) {
      // What it wrote before it ended goes to the log before anyone hears.
      for (int i = 0; i < 2; ++i) read_available(fds[i], i, sink);
      pidfd = -1;
      if (watch.ended) watch.ended();
    }
  }
  for (int i = 0; i < 2; ++i) read_available(fds[i], i, sink);
  fds[0].reset();
  fds[1].reset();
  if (!follow_without_pidfd || woken) return;
  auto pause = kFirstEndLook;
  while (!watch.ended()) {
    pollfd p{watch.wake, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(pause.count()));
    if (rc > 0) return;
    pause = std::min(pause * 2, kLongestEndLook);
  }
}

// Two pipes for stdout and stderr ([i][0] read end, [i][1] write end).
// Every end is close-on-exec and above 2, so that the child's dup2 onto 1
// and 2 never meets one of them there.
using OutputPipes = std::array<std::array<UniqueFd, 2>, 2>;

Result<OutputPipes> make_output_pipes() {
  OutputPipes pipes;
  for (auto& p : pipes) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(ZolvarError::io_errno(errno));
    p[0].reset(ends[0]);
    p[1].reset(ends[1]);
    for (auto& fd : p) {
      if (fd.get() > 2) continue;
      UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
      if (!moved) return fail(ZolvarError::io_errno(errno));
      fd = std::move(moved);
    }
  }
  return pipes;
}

void make_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// posix_spawn(p) with both output streams on new pipes (returned in `reads`,
// non-blocking, close-on-exec) and no descriptor above 2 in the child. For
// short helper runs that this process waits for itself.
Result<pid_t> spawn_piped(const std::string& program, const std::vector<std::string>& args, bool search_path,
                          std::array<UniqueFd, 2>& reads) {
  OutputPipes pipes = ZTRY(make_output_pipes());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes[0][1].get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes[1][1].get(), STDERR_FILENO);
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

  const ChildEnvironment env = child_environment();
  pid_t pid = 0;
  int rc = search_path ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), env.envp())
                       : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(ZolvarError::io_errno(rc));
  for (int i = 0; i < 2; ++i) {
    reads[i] = std::move(pipes[i][0]);
    make_nonblocking(reads[i].get());
  }
  return pid;
}

// The listener of ChildWatch::on_end and whether the end has come. Shared by
// the handle and its output thread, so that the thread never holds the
// handle itself (it may be the one to release it).
class EndNotice {
 public:
  using Listener = std::function<void(const std::string&)>;

  void listen(Listener listener) {
    std::unique_lock lock(mutex_);
    listener_ = std::move(listener);
    deliver(lock);
  }

  // The end came, told as `how`; the first report counts.
  void ended(std::string how) {
    std::unique_lock lock(mutex_);
    if (!how_) how_ = std::move(how);
    deliver(lock);
  }

  // The listener is dropped; when it runs on another thread, waits until it
  // has returned (so it never outlives what it was given for).
  void cancel() {
    std::unique_lock lock(mutex_);
    listener_ = nullptr;
    if (running_ && runner_ != std::this_thread::get_id()) done_.wait(lock, [this] { return !running_; });
  }

 private:
  void deliver(std::unique_lock<std::mutex>& lock) {
    if (!how_ || !listener_ || running_) return;
    Listener listener = std::exchange(listener_, nullptr);
    const std::string how = *how_;
    running_ = true;
    runner_ = std::this_thread::get_id();
    lock.unlock();
    listener(how);
    lock.lock();
    running_ = false;
    done_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable done_;
  Listener listener_;
  std::optional<std::string> how_;
  bool running_ = false;
  std::thread::id runner_;
};

std::string end_text(int code, int status) {
  if (code == CLD_KILLED || code == CLD_DUMPED) return "was ended by signal " + std::to_string(status);
  return "exited with status " + std::to_string(code == CLD_EXITED ? status : 0);
}

// How long to wait between looks at a group whose leader has ended: short
// at first, longer for a group that takes its time.
constexpr std::chrono::milliseconds kFirstPoll{5};
constexpr std::chrono::milliseconds kLongestPoll{200};

}  // namespace

// The descriptors of a handle, shared with its output thread, which may
// outlive the handle by the moment it takes to return.
struct ChildDescriptors {
  UniqueFd pidfd;  // empty when the kernel gave none
  UniqueFd wake;   // an eventfd: written once to stop the output thread
  UniqueFd log;    // empty: output discarded
};

struct ChildProcess::Impl {
  pid_t pid = 0;  // also the process group's id
  std::shared_ptr<ChildDescriptors> fds = std::make_shared<ChildDescriptors>();
  const UniqueFd& pidfd = fds->pidfd;
  GroupEmptyTest group_empty;
  std::shared_ptr<EndNotice> notice = std::make_shared<EndNotice>();

  // Guards the end state below; never held across a wait.
  std::mutex reap_mutex;
  bool ended = false;  // the child has ended (it may still be an unreaped zombie)
  int end_code = 0;    // siginfo si_code and si_status of the end
  int end_status = 0;
  // The child has been reaped and its group let go: its id may belong to
  // someone else from then on, so it is never signalled again.
  bool released = false;
  bool finishing = false;                   // a background thread finishes the end
  std::function<void()> released_listener;  // see ChildProcess::on_released

  std::mutex drain_mutex;  // serialises stop_drain
  std::thread drain;

  ~Impl() { stop_drain(); }

  // Reads whether the child has ended, without reaping it. Caller holds
  // reap_mutex.
  bool look_for_end() {
    if (ended) return true;
    siginfo_t info{};
    int r;
    do
      r = pidfd ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info,
                           WEXITED | WNOHANG | WNOWAIT)
                : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (r < 0 && errno == EINTR);
    if (r == 0 && info.si_pid != 0) {
      ended = true;
      end_code = info.si_code;
      end_status = info.si_status;
    } else if (r < 0 && errno == ECHILD) {
      // Reaped by somebody else (a waitpid(-1) elsewhere): the id is no
      // longer ours to signal.
      ended = true;
      released = true;
      ChildGroups::instance().remove(pid);
    }
    return ended;
  }

  std::optional<std::string> end_text_if_ended() {
    std::lock_guard lock(reap_mutex);
    if (!look_for_end()) return std::nullopt;
    return end_text(end_code, end_status);
  }

  // SIGKILL to the whole group, while it is ours (the leader unreaped); the
  // child itself also through its pidfd, should it have left its group.
  void send_kill() {
    std::lock_guard lock(reap_mutex);
    if (released) return;
    ::kill(-pid, SIGKILL);
    if (!ended && pidfd) ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
  }

  // Once the child has ended and no member of its group is left: lets the
  // group go, then reaps the child. True once that is done.
  bool try_release() {
    std::lock_guard lock(reap_mutex);
    if (released) return true;
    if (!look_for_end()) return false;
    if (released) return true;
    if (!(group_empty ? group_empty(pid) : live_group_members(pid).empty())) return false;
    ChildGroups::instance().remove(pid);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {}
    released = true;
    return true;
  }

  // The end of a handle: the group killed, the child ended, the rest of the
  // group gone, the child reaped. Waits until `deadline` at most (for ever
  // when nullopt); answers whether the end came.
  bool end_group(std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto pause = kFirstPoll;
    for (;;) {
      send_kill();  // again each round: a member may have been started meanwhile
      if (try_release()) {
        tell_released();
        return true;
      }
      auto wait = pause;
      if (deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        wait = std::min(wait, left);
      }
      bool leader_ended = false;
      {
        std::lock_guard lock(reap_mutex);
        leader_ended = look_for_end();
      }
      if (!leader_ended && pidfd) {
        pollfd p{pidfd.get(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(1, wait.count())));
      } else {
        std::this_thread::sleep_for(wait);
      }
      // A leader that will not die is looked at less and less often.
      pause = std::min(pause * 2, kLongestPoll);
    }
  }

  // Calls the listener of on_released once the end is complete.
  void tell_released() {
    std::function<void()> listener;
    {
      std::lock_guard lock(reap_mutex);
      if (!released) return;
      listener = std::exchange(released_listener, nullptr);
    }
    if (listener) listener();
  }

  // Ends the output thread after writing what the pipes still hold.
  void stop_drain() {
    std::lock_guard lock(drain_mutex);
    if (!drain.joinable()) return;
    if (drain.get_id() == std::this_thread::get_id()) {
      drain.detach();  // the last owner went on the output thread itself, which ends right after
      return;
    }
    if (fds->wake) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fds->wake.get(), &one, sizeof one);
    }
    drain.join();
  }

  // Hands the rest of the end to a thread of its own, once.
  static void finish_in_background(const std::shared_ptr<Impl>& impl) {
    {
      std::lock_guard lock(impl->reap_mutex);
      if (impl->released || impl->finishing) return;
      impl->finishing = true;
    }
    try {
      std::thread([impl] { impl->end_group(std::nullopt); }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the group stays registered and the child
      // unreaped, so its id stays ours and an exit still ends it.
      std::lock_guard lock(impl->reap_mutex);
      impl->finishing = false;
    }
  }
};

ChildProcess::ChildProcess(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const SpawnOptions& options, GroupEmptyTest group_empty) {
  auto impl = std::make_shared<Impl>();
  impl->group_empty = std::move(group_empty);
  if (options.log_file)
    impl->fds->log.reset(::open(options.log_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  impl->fds->wake.reset(::eventfd(0, EFD_CLOEXEC));

  OutputPipes pipes = ZTRY(make_output_pipes());
  const std::string program = options.program.string();
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The user's environment, without what is set for the window alone.
  const ChildEnvironment env = child_environment();
  StartPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = env.envp();
  plan.stdout_fd = pipes[0][1].get();
  plan.stderr_fd = pipes[1][1].get();
  auto started = start_on_spawner([&plan]() -> Result<pid_t> {
    // With a watcher to end the group after a kill -9 of this process, the
    // leader must still be there when it does (see child_groups.hpp).
    plan.die_with_parent = !ChildGroups::instance().watcher_running();
    const pid_t pid = ZTRY(clone_start(plan));
    ChildGroups::instance().add(pid);
    return pid;
  });
  pipes[0][1].reset();
  pipes[1][1].reset();
  if (!started) return fail(started.error());
  impl->pid = *started;
  impl->fds->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, impl->pid, 0)));
  std::array<UniqueFd, 2> reads{std::move(pipes[0][0]), std::move(pipes[1][0])};
  for (auto& fd : reads) make_nonblocking(fd.get());

  // The thread gets the descriptors and the notice, never the handle: the
  // descriptors outlive it (~Impl joins it before closing them).
  DrainWatch watch;
  watch.wake = impl->fds->wake.get();
  watch.pidfd = impl->fds->pidfd.get();
  watch.ended = [notice = impl->notice, weak = std::weak_ptr<Impl>(impl)] {
    auto owner = weak.lock();
    if (!owner) return true;
    auto how = owner->end_text_if_ended();
    owner.reset();
    if (how) notice->ended(*how);
    return how.has_value();
  };
  try {
    impl->drain = std::thread([reads = std::move(reads), watch = std::move(watch), fds = impl->fds]() mutable {
      const int log_fd = fds->log.get();
      drain_pipes(reads, watch, [log_fd](int, const char* data, size_t size) {
        // A log that cannot be written loses the text, never the child.
        if (log_fd >= 0) (void)write_all(log_fd, std::string_view(data, size));
      });
    });
  } catch (const std::system_error& e) {
    // Without a reader the child would block on its output: do not keep it.
    (void)impl->end_group(std::chrono::steady_clock::now() + kDefaultEndLimit);
    Impl::finish_in_background(impl);
    return fail(ZolvarError::io(std::string(e.what())));
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

ChildProcess::~ChildProcess() {
  if (!impl_) return;
  impl_->notice->cancel();
  impl_->send_kill();
  Impl::finish_in_background(impl_);
}

std::uint32_t ChildProcess::pid() const { return impl_->pid > 0 ? static_cast<std::uint32_t>(impl_->pid) : 0; }

bool ChildProcess::kill_and_wait(std::chrono::milliseconds limit) {
  if (!impl_->end_group(std::chrono::steady_clock::now() + limit)) {
    Impl::finish_in_background(impl_);
    return false;
  }
  impl_->stop_drain();
  return true;
}

bool ChildProcess::has_exited() { return impl_->end_text_if_ended().has_value(); }

void ChildProcess::on_released(std::function<void()> listener) {
  {
    std::lock_guard lock(impl_->reap_mutex);
    impl_->released_listener = std::move(listener);
  }
  impl_->tell_released();
}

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
  if (!impl_) return std::nullopt;
  auto how = impl_->end_text_if_ended();
  if (how) impl_->stop_drain();  // what it printed last is in the log before anyone reads it
  return how;
}

void ChildWatch::on_end(std::function<void(const std::string& how)> listener) const {
  if (!impl_) return;
  const auto notice = impl_->notice;
  notice->listen(std::move(listener));
  // The output thread may have stopped before it saw the end (ended() stops
  // it): look once more here.
  if (auto how = impl_->end_text_if_ended()) notice->ended(*how);
}

Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args) {
  std::array<UniqueFd, 2> reads;
  pid_t pid = ZTRY(spawn_piped(program, args, program.find('/') == std::string::npos, reads));
  CapturedRun run;
  drain_pipes(reads, {}, [&run](int stream, const char* data, size_t size) {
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
