// One running instance per data directory.
//
// InstanceLock holds an advisory write lock (an fcntl record lock) on a lock
// file in the data directory for as long as it lives, normally until the
// process ends, when the system releases it, also after a crash or kill -9:
// a lock left behind never blocks the next start. Once the holder goes on as
// the data directory's instance, the file holds its process id as text, for
// people (write_pid); the id that counts is the one the system reports for
// the lock. Child processes never hold it (record locks are not inherited,
// and the descriptor is close-on-exec).
//
// The lock is on the file, not on its name: a holder whose file was removed
// or renamed keeps its lock, and the next acquire() at the path takes a new
// file. The lock alone therefore does not prove that no instance runs; the
// caller asks the raise socket as well (raise_channel.hpp).
//
// The lock file is never opened through a symbolic link, and it must be a
// regular file of this user with no other name (a hard link): anything else
// at the path (a link, dangling or not, a directory, a FIFO, another user's
// file) is left exactly as it is and refused with an Io error that names the
// path, so nothing outside the data folder is ever written. Failure to open
// the file is an Io error as well; another holder is not an error but an
// answer (Taken::holder). Safe from any thread; the lock is the process's
// own, so a process must not open the lock file twice.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <variant>

#include "infra/file.hpp"
#include "infra/result.hpp"

namespace zolvar::infra {

class InstanceLock {
 public:
  // Another process holds the lock; `holder` is its id (0 when the system
  // does not say, e.g. a holder in another namespace).
  struct Taken {
    pid_t holder = 0;
  };

  // Takes the lock on `file` (created 0600 when missing). When another
  // process holds it, retries for up to `wait` (a restarted application
  // waits for the process it replaces to end), then answers Taken. What the
  // file holds is left as it is.
  static Result<std::variant<InstanceLock, Taken>> acquire(const std::filesystem::path& file,
                                                           std::chrono::milliseconds wait = {});

  // Replaces what the file holds by this process's id and a newline. Called
  // once the launch goes on as the instance; a failure to write is ignored
  // (nothing reads the file back).
  void write_pid() const;

  // For a lock file that acquire() refused: the process that holds a lock
  // on `file` all the same (an instance that opened it before a second name
  // was made, say), as the system reports it. The file is opened for reading
  // only, never through a symbolic link, and nothing is written. nullopt
  // when nobody holds it, it cannot be opened or it is not a regular file;
  // 0 when held by a process the system does not name.
  static std::optional<pid_t> holder(const std::filesystem::path& file);

  InstanceLock(InstanceLock&&) = default;
  InstanceLock& operator=(InstanceLock&&) = default;

 private:
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace zolvar::infra
