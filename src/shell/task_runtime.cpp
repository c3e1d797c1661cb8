/*
 * Runs each task on its own detached thread and logs any exception the task throws, or any failure
 * to start the thread.
 */
#include "shell/task_runtime.hpp"

#include <exception>
#include <thread>

#include <spdlog/spdlog.h>

namespace zolvar::shell {

void spawn_task(std::function<void()> task) {
  try {
    std::thread([task = std::move(task)] {
      try {
        task();
      } catch (const std::exception& e) {
        spdlog::error("A task failed: {}", e.what());
      } catch (...) {
        spdlog::error("A task failed with an unknown exception");
      }
    }).detach();
  } catch (const std::system_error& e) {
    // The task is then never run, and the caller gets no signal of it.
    spdlog::error("Cannot start a task thread: {}", e.what());
  }
}

}  // namespace zolvar::shell
