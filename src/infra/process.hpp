// ChildProcess: a child process started with posix_spawn.
//
// Owned through std::unique_ptr; releasing the handle kills the process
// (SIGKILL) and reaps it by its own id. Both output streams are piped and
// drained continuously by a thread of the handle into an optional log file,
// so a chatty child never blocks on a full pipe. The child inherits no file
// descriptor above 2. All members are safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infra/result.hpp"

namespace zolvar::infra {

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // without argv[0]
  // Where stdout and stderr are appended; nullopt discards them.
  std::optional<std::filesystem::path> log_file;
};

class ChildProcess {
 public:
  static Result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& options);
  ~ChildProcess();  // kill and wait
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::uint32_t pid() const;
  // Sends SIGKILL and waits until the process has been reaped.
  void kill_and_wait();
  // True once the process has ended (reaps it if so); never blocks.
  bool has_exited();

  struct Impl;

 private:
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Logical processors available to this process (sched_getaffinity).
unsigned available_parallelism();

}  // namespace zolvar::infra
