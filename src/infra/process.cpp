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

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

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

// posix_spawn(p) with both output streams on new pipes (returned in `reads`,
// non-blocking, close-on-exec) and no descriptor above 2 in the child.
Result<pid_t> spawn_piped(const std::string& program, const std::vector<std::string>& args, bool search_path,
                          std::array<int, 2>& reads) {
  std::array<std::array<int, 2>, 2> pipes{{{-1, -1}, {-1, -1}}};
  for (auto& p : pipes) {
    if (::pipe2(p.data(), O_CLOEXEC) != 0) {
      int err = errno;
      for (auto& q : pipes) close_fd(q[0]), close_fd(q[1]);
      return fail(ZolvarError::io_errno(err));
    }
  }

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
    ::fcntl(reads[i], F_SETFL, ::fcntl(reads[i], F_GETFL) | O_NONBLOCK);
  }
  return pid;
}

}  // namespace

struct ChildProcess::Impl {
  pid_t pid = 0;
  int pidfd = -1;
  int wake = -1;
  int log_fd = -1;

  std::mutex reap_mutex;  // guards `reaped` and `wait_status`; never held across a wait
  bool reaped = false;
  int wait_status = 0;  // as waitpid reported it, once reaped (0 when someone else reaped it)

  std::mutex drain_mutex;  // serialises stop_drain
  std::thread drain;

  ~Impl() {
    stop_drain();
    close_fd(pidfd);
    close_fd(wake);
    close_fd(log_fd);
  }

  // SIGKILL, unless the process was reaped (its id may belong to another
  // process by then). Through the pidfd when there is one, which cannot hit
  // a reused id at all.
  void send_kill() {
    std::lock_guard lock(reap_mutex);
    if (reaped) return;
    if (pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) return;
    ::kill(pid, SIGKILL);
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
};

ChildProcess::ChildProcess(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const SpawnOptions& options) {
  auto impl = std::make_shared<Impl>();
  if (options.log_file)
    impl->log_fd = ::open(options.log_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  impl->wake = ::eventfd(0, EFD_CLOEXEC);

  std::array<int, 2> reads{-1, -1};
  impl->pid = ZTRY(spawn_piped(options.program.string(), options.args, false, reads));
  impl->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, impl->pid, 0));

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
    impl->send_kill();
    impl->wait_reaped();
    return fail(ZolvarError::io(std::string(e.what())));
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

ChildProcess::~ChildProcess() {
  if (!impl_) return;
  impl_->send_kill();
  if (impl_->try_reap()) return;  // ~Impl ends the output thread
  try {
    std::thread([impl = impl_] { impl->wait_reaped(); }).detach();
  } catch (const std::system_error&) {
    impl_->wait_reaped();  // no thread to spare: reap here rather than leave a zombie
  }
}

std::uint32_t ChildProcess::pid() const { return impl_->pid > 0 ? static_cast<std::uint32_t>(impl_->pid) : 0; }

void ChildProcess::kill_and_wait() {
  impl_->send_kill();
  impl_->wait_reaped();
  impl_->stop_drain();
}

bool ChildProcess::has_exited() { return impl_->try_reap(); }

ChildWatch ChildProcess::watch() const { return ChildWatch(impl_); }

namespace {

// Inodes of the listening TCP sockets on `port` in /proc/<pid>/net/tcp and
// tcp6 (the process's own network namespace); nullopt when neither reads.
std::optional<std::set<std::string>> listening_inodes(pid_t pid, std::uint16_t port) {
  std::set<std::string> inodes;
  bool read_any = false;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "%04X", port);
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    if (!in) continue;
    read_any = true;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
      if (!(fields >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
      const auto colon = local.rfind(':');
      if (st == "0A" && colon != std::string::npos && local.substr(colon + 1) == wanted) inodes.insert(inode);
    }
  }
  if (!read_any) return std::nullopt;
  return inodes;
}

}  // namespace

bool ChildWatch::listens_on(std::uint16_t port) const {
  if (!impl_) return true;
  const pid_t pid = impl_->pid;
  const auto inodes = listening_inodes(pid, port);
  if (!inodes) return true;
  std::error_code ec;
  std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return true;
  for (const auto& fd : fds) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
    // "socket:[12345]"
    if (link_ec || target.rfind("socket:[", 0) != 0 || target.back() != ']') continue;
    if (inodes->count(target.substr(8, target.size() - 9))) return true;
  }
  return false;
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
