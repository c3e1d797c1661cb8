#include "infra/file.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace zolvar::infra {
namespace {

namespace fs = std::filesystem;

ZolvarError not_regular() { return ZolvarError::io("not a regular file"); }

// The file a chain of symbolic links ends at, or `path` itself. A link that
// points nowhere answers where its target would be.
Result<fs::path> final_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return fail(ZolvarError::io_errno(errno));
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) return fail(ZolvarError::io(ec));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return fail(ZolvarError::io_errno(ELOOP));
}

// A name beside `target` that no other writer picks at the same time.
fs::path temp_name_for(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path temp = target;
  temp += fmt::format(".tmp-{}-{:x}{:x}", ::getpid(), counter.fetch_add(1), rng() & 0xffffff);
  return temp;
}

struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// `path` opened for reading, with its size at the open; nothing when it does
// not exist. Fails with "not a regular file" for anything else than one (the
// check is made on the opened descriptor).
Result<std::optional<OpenedFile>> open_regular(const fs::path& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  const int raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOENT) return std::nullopt;
    return fail(ZolvarError::io_errno(errno));
  }
  OpenedFile opened{UniqueFd(raw)};
  struct stat st {};
  if (::fstat(opened.fd.get(), &st) != 0) return fail(ZolvarError::io_errno(errno));
  if (!S_ISREG(st.st_mode)) return fail(not_regular());
  opened.size = static_cast<std::uint64_t>(st.st_size);
  return opened;
}

void fsync_directory_of(const fs::path& file) {
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  // A failure here leaves a complete file in place; only its durability is
  // less certain, so it is not reported.
  if (auto fd = open_file(dir, O_RDONLY | O_DIRECTORY)) ::fsync(fd->get());
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::close() {
  const int fd = release();
  if (fd < 0) return {};
  // Linux releases the descriptor even when close reports EINTR: never retry.
  if (::close(fd) != 0 && errno != EINTR) return fail(ZolvarError::io_errno(errno));
  return {};
}

Result<UniqueFd> open_file(const fs::path& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return fail(ZolvarError::io_errno(errno));
  return UniqueFd(fd);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(ZolvarError::io_errno(errno));
    // A write that takes nothing would be asked again for ever.
    if (n == 0) return fail(ZolvarError::io("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status mark_inherited_close_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return {};
  // Kernels before 5.11 lack the flag: one descriptor at a time.
  std::error_code ec;
  std::vector<int> held;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    held.push_back(std::stoi(name));
  }
  if (ec) return fail(ZolvarError::io(fmt::format("cannot list /proc/self/fd: {}", ec.message())));
  for (int fd : held) {
    if (fd <= 2) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    // The listing's own descriptor is gone by now.
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return {};
}

Result<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
  auto opened = ZTRY(open_regular(path));
  if (!opened) return fail(ZolvarError::io_errno(ENOENT));
  const auto too_large = [&] { return fail(ZolvarError::io(fmt::format("larger than {} bytes", max_bytes))); };
  if (opened->size > max_bytes) return too_large();
  std::string text;
  text.reserve(static_cast<std::size_t>(opened->size));
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(opened->fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(ZolvarError::io_errno(errno));
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

Result<std::optional<FileTail>> read_file_tail(const fs::path& path, std::size_t max_bytes) {
  auto opened = ZTRY(open_regular(path));
  if (!opened) return std::nullopt;
  const std::uint64_t start = opened->size > max_bytes ? opened->size - max_bytes : 0;
  std::string bytes(static_cast<std::size_t>(opened->size - start), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(opened->fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(ZolvarError::io_errno(errno));
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return FileTail{std::move(bytes), start};
}

Status write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  UniqueFd fd = ZTRY(open_file(path, O_WRONLY | O_CREAT | O_TRUNC, mode));
  ZTRY(write_all(fd.get(), bytes));
  return fd.close();
}

namespace {

// Writes a temporary file beside `real` through `fill`, fsyncs it, renames it
// over `real` and fsyncs the directory; the temporary file is removed on
// every failure. `keep` holds the permission bits to give it (those of the
// file being replaced, or a fixed mode); otherwise it is created with
// `new_mode` less the umask.
Status replace_through(const fs::path& real, std::optional<mode_t> keep, mode_t new_mode,
                       const std::function<Status(int)>& fill) {
  const fs::path temp = temp_name_for(real);
  UniqueFd fd = ZTRY(open_file(temp, O_WRONLY | O_CREAT | O_EXCL, new_mode));
  const auto abandon = [&](ZolvarError error) {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(std::move(error));
  };
  if (keep && ::fchmod(fd.get(), *keep & 07777) != 0) return abandon(ZolvarError::io_errno(errno));
  if (auto written = fill(fd.get()); !written) return abandon(std::move(written).error());
  if (::fsync(fd.get()) != 0) return abandon(ZolvarError::io_errno(errno));
  if (auto closed = fd.close(); !closed) return abandon(std::move(closed).error());
  if (::rename(temp.c_str(), real.c_str()) != 0) return abandon(ZolvarError::io_errno(errno));
  fsync_directory_of(real);
  return {};
}

}  // namespace

Status replace_file(const fs::path& target, std::string_view bytes, mode_t new_mode) {
  const fs::path real = ZTRY(final_target(target));
  struct stat st {};
  std::optional<mode_t> keep;
  if (::stat(real.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(not_regular());
    if (::access(real.c_str(), W_OK) != 0) return fail(ZolvarError::io_errno(errno));
    keep = st.st_mode;
  } else if (errno != ENOENT) {
    return fail(ZolvarError::io_errno(errno));
  }
  return replace_through(real, keep, new_mode, [&](int fd) { return write_all(fd, bytes); });
}

Status copy_into_place(const fs::path& source, const fs::path& target, mode_t mode) {
  auto opened = ZTRY(open_regular(source));
  if (!opened) return fail(ZolvarError::io_errno(ENOENT));
  const int in = opened->fd.get();
  return replace_through(target, mode, mode, [in](int out) -> Status {
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n == 0) return {};
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(ZolvarError::io_errno(errno));
      ZTRY(write_all(out, std::string_view(buffer, static_cast<std::size_t>(n))));
    }
  });
}

}  // namespace zolvar::infra
