/*
 * Starts child processes from one thread that lives as long as the process. start_on_spawner
 * queues a job for the Spawner thread, which blocks every signal and runs the jobs one at a time
 * while the caller waits on the job's future. clone_start, run inside such a job, clones a child
 * that shares this process's memory and suspends the spawner until the child execs or exits.
 * start_child prepares the child, and any failure reaches the parent through StartPlan::error.
 */
#include "infra/child_spawner.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace zolvar::infra {
namespace {

[[noreturn]] void child_failed(StartPlan* plan, int err) {
  // The parent reads this through the memory the child shares. Zero is replaced by EIO so that a
  // failure is never read as success.
  plan->error = err != 0 ? err : EIO;
  ::_exit(127);
}

void put_on(StartPlan* plan, int fd, int target) {
  // A negative descriptor means the slot was not set, so the child keeps whatever it inherited on
  // that number.
  if (fd < 0) return;
  if (::dup2(fd, target) < 0) child_failed(plan, errno);
}

// The child between clone and exec: a group of its own, the death signal,
// default dispositions, the three standard descriptors and nothing above,
// an empty signal mask, then the program.
int start_child(void* data) {
  auto* plan = static_cast<StartPlan*>(data);
  // setpgid(0, 0) makes the child lead a new group whose id is its own pid.
  if (::setpgid(0, 0) != 0) child_failed(plan, errno);
  if (plan->die_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(plan, errno);
    // The parent may have gone before the death signal was armed.
    if (::getppid() != plan->parent) child_failed(plan, ESRCH);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  // Resetting every disposition also undoes ignored signals, which execve would otherwise keep.
  // Failing calls, such as those for SIGKILL and SIGSTOP, are ignored. The mask inherited from the
  // spawner thread still blocks everything here, so no handler of the parent can run on the shared
  // memory.
  for (int sig = 1; sig < _NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
  put_on(plan, plan->stdin_fd, STDIN_FILENO);
  put_on(plan, plan->stdout_fd, STDOUT_FILENO);
  put_on(plan, plan->stderr_fd, STDERR_FILENO);
  ::closefrom(3);
  // The mask is emptied only now, after every step that runs on the shared memory.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan->program, plan->argv, plan->envp);
  // Reached only when execve returned, which means it failed.
  child_failed(plan, errno);
}

// The one thread that starts children. It never ends and blocks every
// signal.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner;  // never destroyed: its thread runs until the process ends
    return *spawner;
  }

  Result<pid_t> run(std::function<Result<pid_t>()> job) {
    // The packaged task carries the job's result, or an exception it throws, back to the waiting
    // caller through the future.
    std::packaged_task<Result<pid_t>()> task(std::move(job));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        // The thread is made on first use. If making it throws, started_ stays false and a later
        // call tries again.
        try {
          std::thread([this] { loop(); }).detach();
        } catch (const std::system_error& e) {
          return fail(ZolvarError::io(e.code()));
        }
        started_ = true;
      }
      queue_.push_back(std::move(task));
    }
    // The notify comes after the lock is released, so the woken spawner does not at once block on
    // it.
    ready_.notify_one();
    // Blocks the calling thread until the spawner has run the job.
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
      // Unlocked before running, so other threads can queue jobs while a child is started.
      lock.unlock();
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<Result<pid_t>()>> queue_;
  bool started_ = false;
};

}  // namespace

Result<pid_t> clone_start(StartPlan& plan) {
  constexpr std::size_t kStack = 256 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return fail(ZolvarError::io_errno(errno));
  // Recorded before clone so the child can compare getppid() with it and notice a parent that
  // ended before the death signal was armed.
  plan.parent = ::getpid();
  plan.error = 0;
  // CLONE_VFORK suspends this thread until the child execs or exits. So when clone returns, the
  // stack is no longer used and plan.error is final. SIGCHLD as the exit signal lets a plain
  // waitpid reap the child, and clone is given the top of the stack because it grows downward.
  const pid_t pid = ::clone(start_child, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  // Saved before munmap, which may change errno.
  const int clone_errno = errno;
  ::munmap(stack, kStack);
  if (pid < 0) return fail(ZolvarError::io_errno(clone_errno));
  if (const int err = plan.error; err != 0) {
    int status = 0;
    // A child that failed has already exited. Reaping it here, retrying on EINTR, leaves no zombie
    // behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return fail(ZolvarError::io_errno(err));
  }
  return pid;
}

Result<pid_t> start_on_spawner(std::function<Result<pid_t>()> job) { return Spawner::instance().run(std::move(job)); }

}  // namespace zolvar::infra
