#include "infra/instance_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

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

}  // namespace

Result<std::variant<InstanceLock, InstanceLock::Taken>> InstanceLock::acquire(const std::filesystem::path& file,
                                                                              std::chrono::milliseconds wait) {
  UniqueFd fd = ZTRY(open_file(file, O_RDWR | O_CREAT, 0600));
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
  // For people looking at the file; nothing reads it back.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) == 0) (void)write_all(fd.get(), pid);
  return std::variant<InstanceLock, Taken>(InstanceLock(std::move(fd)));
}

}  // namespace zolvar::infra
