// The executor for blocking work: tasks run off the caller's thread, nothing
// escapes a task, and a task that cannot start is reported to the caller.
#include "infra/executor.hpp"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace zolvar::infra {
namespace {

TEST(Executor, RunsTasksOnOtherThreadsAndWaitsForNestedOnes) {
  Executor tasks;
  std::atomic<int> ran{0};
  std::atomic<bool> on_caller{false};
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(tasks.submit([&] {
      if (std::this_thread::get_id() == caller) on_caller = true;
      ++ran;
      // A task may hand on work; wait_idle waits for that too.
      ASSERT_TRUE(tasks.submit([&] { ++ran; }));
    }));
  }
  tasks.wait_idle();
  EXPECT_EQ(ran, 16);
  EXPECT_FALSE(on_caller);
  EXPECT_EQ(tasks.pending(), 0u);
}

TEST(Executor, ABlockedTaskDoesNotHoldUpTheNext) {
  Executor tasks;
  std::atomic<bool> release{false};
  std::atomic<bool> second_ran{false};
  ASSERT_TRUE(tasks.submit([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  ASSERT_TRUE(tasks.submit([&] {
    second_ran = true;
    release = true;
  }));
  tasks.wait_idle();
  EXPECT_TRUE(second_ran);
}

TEST(Executor, AnExceptionIsCaughtAndTheWorkerGoesOn) {
  Executor tasks;
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tasks.submit([&] {
      ++ran;
      throw std::runtime_error("boom");
    }));
    ASSERT_TRUE(tasks.submit([] { throw 42; }));
  }
  tasks.wait_idle();
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(tasks.failed_tasks(), 6u);
}

// When no thread can be started the task is neither run nor kept: what it
// holds is released before submit() returns, on the caller's thread.
TEST(Executor, ATaskThatCannotStartIsReportedAndReleased) {
  Executor tasks([](std::function<void()>) -> Status {
    return fail(ZolvarError::io(std::error_code(EAGAIN, std::generic_category())));
  });
  auto held = std::make_shared<int>(1);
  bool ran = false;
  auto started = tasks.submit([&ran, held] { ran = true; });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().detail(), "Resource temporarily unavailable");
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(tasks.pending(), 0u);
  tasks.wait_idle();  // does not wait for a task that never started
}

TEST(Executor, ATaskMayOutliveItsExecutor) {
  std::atomic<bool> release{false};
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    Executor tasks;
    ASSERT_TRUE(tasks.submit([&release, done] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      *done = true;
    }));
  }
  release = true;
  while (!*done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  SUCCEED();
}

}  // namespace
}  // namespace zolvar::infra
