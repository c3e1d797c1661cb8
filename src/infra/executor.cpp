#include "infra/executor.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

namespace zolvar::infra {

struct Executor::Shared {
  ThreadStarter starter;
  std::chrono::milliseconds idle_wait;

  mutable std::mutex mutex;
  std::condition_variable work_ready;  // a task was queued, or closing
  std::condition_variable all_done;    // pending dropped to zero
  std::deque<std::function<void()>> queue;
  std::size_t idle_workers = 0;  // workers waiting in worker_loop
  std::size_t pending = 0;       // submitted and not yet ended
  std::size_t failed = 0;
  bool closing = false;
};

namespace {

using Shared = Executor::Shared;

// Runs one task with the guard every task root has, releases what the task
// holds, and only then counts it as ended.
void run_one(Shared& shared, std::function<void()> task) {
  bool failed = false;
  try {
    task();
  } catch (const std::exception& e) {
    spdlog::error("A task failed: {}", e.what());
    failed = true;
  } catch (...) {
    spdlog::error("A task failed with an unknown exception");
    failed = true;
  }
  try {
    task = nullptr;
  } catch (...) {
    failed = true;
  }
  std::lock_guard lock(shared.mutex);
  if (failed) ++shared.failed;
  if (--shared.pending == 0) shared.all_done.notify_all();
}

// After its first task a worker takes queued tasks until none comes within
// the idle wait, then ends.
void worker_loop(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    std::unique_lock lock(shared->mutex);
    ++shared->idle_workers;
    shared->work_ready.wait_for(lock, shared->idle_wait, [&] { return !shared->queue.empty() || shared->closing; });
    --shared->idle_workers;
    if (shared->queue.empty()) return;
    auto task = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    run_one(*shared, std::move(task));
  }
}

// The production thread start: a detached std::thread.
Status start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    return fail(ZolvarError::io(e.code()));
  }
}

}  // namespace

Executor::Executor(ThreadStarter starter, std::chrono::milliseconds idle_wait) : shared_(std::make_shared<Shared>()) {
  shared_->starter = starter ? std::move(starter) : ThreadStarter(&start_detached_thread);
  shared_->idle_wait = idle_wait;
}

Executor::~Executor() {
  // Idle workers end now instead of after their wait; running tasks go on.
  std::lock_guard lock(shared_->mutex);
  shared_->closing = true;
  shared_->work_ready.notify_all();
}

Status Executor::submit(std::function<void()> task) {
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->pending;
    // Each idle worker takes one queued task; queue only for a free one.
    if (shared_->idle_workers > shared_->queue.size()) {
      shared_->queue.push_back(std::move(task));
      shared_->work_ready.notify_one();
      return {};
    }
  }
  auto shared = shared_;
  Status started = shared_->starter([shared, task = std::move(task)]() mutable {
    run_one(*shared, std::move(task));
    worker_loop(shared);
  });
  if (!started) {
    std::lock_guard lock(shared_->mutex);
    if (--shared_->pending == 0) shared_->all_done.notify_all();
    spdlog::error("Cannot start a task thread: {}", started.error().detail());
  }
  return started;
}

void Executor::wait_idle() {
  std::unique_lock lock(shared_->mutex);
  shared_->all_done.wait(lock, [&] { return shared_->pending == 0; });
}

std::size_t Executor::pending() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->pending;
}

std::size_t Executor::failed_tasks() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->failed;
}

}  // namespace zolvar::infra
