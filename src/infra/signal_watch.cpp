#include "infra/signal_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "infra/child_groups.hpp"
#include "infra/file.hpp"

namespace zolvar::infra {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written once, before any handler is installed; the handler only reads it.
std::atomic<int> g_signal_pipe{-1};

void on_termination_signal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] auto n = ::write(g_signal_pipe.load(std::memory_order_relaxed), &byte, 1);
  errno = saved;
}

// Reads one signal number, waiting at most `limit` (forever when negative).
// 0 when none came in time.
int next_signal(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int wait = -1;
    if (limit.count() >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      wait = static_cast<int>(left.count());
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) return 0;
    if (ready <= 0) continue;
    unsigned char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return byte;
    if (n == 0) return 0;
  }
}

[[noreturn]] void end_now(int sig, std::chrono::milliseconds child_wait) {
  // Plain write(2): whatever hangs may hold the logger's or stdio's locks.
  constexpr char kNote[] = "The application did not finish its shutdown in time: ending it now\n";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
  kill_child_groups(child_wait);
  ::_exit(128 + sig);
}

void watch(int fd, const std::function<void()>& ask_quit, TerminationTimings timings) {
  const int first = next_signal(fd, std::chrono::milliseconds(-1));
  if (first == 0) return;
  try {
    ask_quit();
  } catch (...) {
    end_now(first, timings.child_wait);
  }
  (void)next_signal(fd, timings.grace);  // a second signal cuts the grace short
  end_now(first, timings.child_wait);
}

}  // namespace

Status watch_termination_signals(std::function<void()> ask_quit, TerminationTimings timings) {
  static std::mutex once_mutex;
  static bool installed = false;
  std::lock_guard lock(once_mutex);
  if (installed) return {};

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return fail(ZolvarError::io_errno(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  try {
    // The watcher owns the read end; the write end is the handler's for
    // the life of the process.
    std::thread([fd = std::make_shared<UniqueFd>(std::move(read_end)), ask_quit = std::move(ask_quit), timings] {
      watch(fd->get(), ask_quit, timings);
    }).detach();
  } catch (const std::system_error& e) {
    return fail(ZolvarError::io(e.code()));
  }
  g_signal_pipe.store(write_end.release());
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
  installed = true;
  return {};
}

}  // namespace zolvar::infra
