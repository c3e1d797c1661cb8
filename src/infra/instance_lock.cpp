#include "infra/instance_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace zolvar::infra {
namespace {

struct flock whole_file(short type) {
  struct flock lk {};
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 0;  // to the end, however long
  return lk;
}

// Opens `file` for the lock: never through a symbolic link (a dangling one
// included), and only when it is a regular file of this user with no other
// name. O_NONBLOCK keeps a FIFO from blocking the open, O_NOCTTY a terminal
// from becoming ours; both are refused after the open, on the descriptor, so
// nothing can be swapped in between the check and the use. Nothing has been
// written when this fails.
Result<UniqueFd> open_lock_file(const std::filesystem::path& file) {
  const int raw = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (raw < 0) {
    const int err = errno;
    if (err == ELOOP)
      return fail(ZolvarError::io(fmt::format("{} is a symbolic link; it is left as it is", file.string())));
    if (err == EISDIR)
      return fail(ZolvarError::io(fmt::format("{} is a directory, not a regular file", file.string())));
    return fail(ZolvarError::io(fmt::format("{}: {}", file.string(), std::strerror(err))));
  }
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return fail(ZolvarError::io(fmt::format("{}: {}", file.string(), std::strerror(errno))));
  if (!S_ISREG(st.st_mode)) return fail(ZolvarError::io(fmt::format("{} is not a regular file", file.string())));
  if (st.st_uid != ::geteuid())
    return fail(ZolvarError::io(fmt::format("{} belongs to another user (uid {})", file.string(), st.st_uid)));
  // Another name of the same file may stand outside the data folder.
  if (st.st_nlink > 1)
    return fail(ZolvarError::io(fmt::format("{} has {} names (hard links); it is left as it is", file.string(),
                                            static_cast<unsigned long long>(st.st_nlink))));
  // O_NONBLOCK stays set: it changes nothing for a regular file.
  return fd;
}

}  // namespace

Result<std::variant<InstanceLock, InstanceLock::Taken>> InstanceLock::acquire(const std::filesystem::path& file,
                                                                              std::chrono::milliseconds wait) {
  UniqueFd fd = ZTRY(open_lock_file(file));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    struct flock lk = whole_file(F_WRLCK);
    if (::fcntl(fd.get(), F_SETLK, &lk) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EACCES && errno != EAGAIN) return fail(ZolvarError::io_errno(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      struct flock probe = whole_file(F_WRLCK);
      Taken taken;
      if (::fcntl(fd.get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) taken.holder = probe.l_pid;
      return std::variant<InstanceLock, Taken>(taken);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::variant<InstanceLock, Taken>(InstanceLock(std::move(fd)));
}

void InstanceLock::write_pid() const {
  // For people looking at the file; nothing reads it back.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd_.get(), 0) == 0 && ::lseek(fd_.get(), 0, SEEK_SET) == 0) (void)write_all(fd_.get(), pid);
}

std::optional<pid_t> InstanceLock::holder(const std::filesystem::path& file) {
  // The lock test needs no write access, so nothing here can change the
  // file or what it names.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  struct flock probe = whole_file(F_WRLCK);
  if (::fcntl(fd.get(), F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return std::nullopt;
  return probe.l_pid;
}

}  // namespace zolvar::infra
