/*
 * Carries the raise request over a Unix stream socket. listen() clears a leftover socket of this
 * user, binds, restricts the file to 0600 and starts queueing connections. serve() starts one
 * thread that polls the socket and an eventfd, and it accepts and answers connections one at a
 * time. request_raise connects with a send time-out, checks the peer's user, sends one request
 * line and maps the single answer line to a RaiseOutcome. Both sides share address_of, send_line
 * and read_line. The destructor writes the eventfd so the thread leaves its poll and can be
 * joined.
 */
#include "infra/raise_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "infra/file.hpp"

namespace zolvar::infra {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each line is sent by send_line with a trailing newline and compared without it after read_line
// strips it.
constexpr std::string_view kRequest = "raise";
constexpr std::string_view kRaised = "raised";
constexpr std::string_view kNotRaised = "not raised";
constexpr std::string_view kNoWindow = "no window";
// Longer lines are not ours; a line is a word or two.
constexpr std::size_t kMaxLine = 64;
// How long the listener waits for a request line after a connection.
constexpr std::chrono::milliseconds kRequestWait{2000};

// A socket address for `file`. sun_path holds 107 bytes; a longer path is
// reached through the process's descriptor of its directory.
struct UnixAddress {
  sockaddr_un addr{};
  socklen_t length = 0;
  UniqueFd dir;  // keeps the /proc/self/fd name valid while in use
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

// When the path does not fit sun_path, the parent directory is opened O_PATH and the file is named
// through /proc/self/fd. For example, a 150-byte path whose directory gets descriptor 7 becomes
// "/proc/self/fd/7/" plus the file name. The returned UnixAddress must outlive bind or connect,
// because its dir member keeps that name valid.
Result<UnixAddress> address_of(const fs::path& file) {
  UnixAddress a;
  a.addr.sun_family = AF_UNIX;
  std::string name = file.string();
  if (name.size() >= sizeof a.addr.sun_path) {
    a.dir = ZTRY(open_file(file.parent_path(), O_PATH | O_DIRECTORY));
    name = fmt::format("/proc/self/fd/{}/{}", a.dir.get(), file.filename().string());
    if (name.size() >= sizeof a.addr.sun_path) return fail(ZolvarError::io("the socket's file name is too long"));
  }
  std::memcpy(a.addr.sun_path, name.c_str(), name.size() + 1);
  // The length counts the terminating NUL: the offset of sun_path plus the name plus one.
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  return a;
}

// The process at the other end of `fd` when it runs as this user (its id
// may be 0: the system does not name it); nullopt otherwise.
std::optional<pid_t> peer_of_this_user(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  // A short credential reply is treated like a peer of another user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred || cred.uid != ::geteuid())
    return std::nullopt;
  return cred.pid;
}

bool peer_is_this_user(int fd) { return peer_of_this_user(fd).has_value(); }

// Whether `file` is a socket of this user (a link is not followed).
Status check_own_socket(const fs::path& file) {
  struct stat st {};
  // lstat makes a symbolic link at the path fail the socket test instead of being followed.
  if (::lstat(file.c_str(), &st) != 0) return fail(ZolvarError::io_errno(errno));
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
    return fail(ZolvarError::io(fmt::format("{} is not a socket of this user", file.string())));
  return {};
}

Status send_line(int fd, std::string_view text) {
  const std::string line = std::string(text) + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would end the process.
    // A send of zero bytes is reported as EPIPE too.
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(ZolvarError::io_errno(n < 0 ? errno : EPIPE));
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

// One line (without its newline) read from `fd` by `deadline`. The other end
// closing first, a line longer than kMaxLine or the deadline passing is an
// error.
Result<std::string> read_line(int fd, Clock::time_point deadline) {
  std::string line;
  for (;;) {
    // The time left is recomputed each round, so EINTR or partial reads never stretch the
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail(ZolvarError::io("no answer in time"));
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(ZolvarError::io_errno(errno));
    // A poll that timed out loops back, and the next round fails because no time is left.
    if (ready == 0) continue;
    char buf[kMaxLine];
    // MSG_DONTWAIT keeps a spurious readiness from blocking past the deadline: it yields EAGAIN
    // and the loop polls again.
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return fail(ZolvarError::io_errno(errno));
    if (n == 0) return fail(ZolvarError::io("the connection was closed without an answer"));
    line.append(buf, static_cast<std::size_t>(n));
    // Bytes after the first newline are dropped.
    if (const auto end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      return line;
    }
    // This is checked after the append, so up to twice kMaxLine bytes (128) can arrive before the
    // read fails.
    if (line.size() > kMaxLine) return fail(ZolvarError::io("the line is too long"));
  }
}

}  // namespace

struct RaiseListener::Impl {
  bool windowless = false;
  UniqueFd socket;
  UniqueFd wake;  // an eventfd: written once to end the thread
  std::once_flag started;
  std::thread thread;

  // Serves one connection: the request line, the handler, the answer.
  void answer(int conn, const Handler& handler) const {
    // A connection from another user is closed without any reply.
    if (!peer_is_this_user(conn)) {
      spdlog::warn("Refused a request for the window from a process of another user");
      return;
    }
    auto request = read_line(conn, Clock::now() + kRequestWait);
    // A wrong request, a late request or a read error closes the connection unanswered.
    if (!request || *request != kRequest) return;
    if (windowless) {
      spdlog::info("Another launch asked for the window: this instance runs without one");
      (void)send_line(conn, kNoWindow);
      return;
    }
    bool raised = false;
    // An exception from the handler is answered as not raised, so the asker hears back instead of
    // waiting out its time.
    try {
      raised = handler();
    } catch (...) {
      spdlog::error("Bringing the window forward failed with an exception");
    }
    (void)send_line(conn, raised ? kRaised : kNotRaised);
  }

  void run(const Handler& handler) {
    for (;;) {
      pollfd fds[2] = {{socket.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      // The poll waits with no time limit; only the eventfd, a socket error or a failed poll ends
      // the loop.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        spdlog::error("Requests for the window are no longer answered: {}", std::strerror(errno));
        return;
      }
      // The eventfd is checked before the socket, so a pending connection cannot delay shutdown.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      UniqueFd conn(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // Other accept failures simply retry. A shortage of descriptors sleeps first, so the loop
      // does not spin while the connection stays queued.
      if (!conn) {
        // Out of descriptors: the request stays queued; try again shortly.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      // The connection is served inline: a slow handler delays the next accept, and later askers
      // wait in the backlog of 16.
      answer(conn.get(), handler);
    }
  }
};

RaiseListener::RaiseListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<RaiseListener>> RaiseListener::listen(const fs::path& socket_file, bool windowless) {
  struct stat st {};
  // A path that already exists must be this user's socket before it is unlinked for bind. ENOENT
  // from unlink means it vanished in between, which is fine.
  if (::lstat(socket_file.c_str(), &st) == 0) {
    ZTRY(check_own_socket(socket_file));
    if (::unlink(socket_file.c_str()) != 0 && errno != ENOENT) return fail(ZolvarError::io_errno(errno));
  } else if (errno != ENOENT) {
    return fail(ZolvarError::io_errno(errno));
  }
  auto impl = std::make_unique<Impl>();
  impl->windowless = windowless;
  impl->socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->socket) return fail(ZolvarError::io_errno(errno));
  impl->wake.reset(::eventfd(0, EFD_CLOEXEC));
  if (!impl->wake) return fail(ZolvarError::io_errno(errno));
  const UnixAddress address = ZTRY(address_of(socket_file));
  if (::bind(impl->socket.get(), address.get(), address.length) != 0) return fail(ZolvarError::io_errno(errno));
  // Only this user may connect; a link put in its place meanwhile is refused.
  if (::fchmodat(AT_FDCWD, socket_file.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::listen(impl->socket.get(), 16) != 0) {
    // errno is saved before unlink can overwrite it, and the file just bound is removed.
    const int err = errno;
    (void)::unlink(socket_file.c_str());
    return fail(ZolvarError::io_errno(err));
  }
  // The constructor is private, so make_unique cannot be used.
  return std::unique_ptr<RaiseListener>(new RaiseListener(std::move(impl)));
}

void RaiseListener::serve(Handler handler) {
  std::call_once(impl_->started, [&] {
    // The thread holds a raw Impl pointer, which stays valid because the destructor joins the
    // thread before impl_ is freed. Because of call_once, a later serve() drops its handler
    // unused.
    impl_->thread = std::thread([impl = impl_.get(), handler = std::move(handler)] {
      try {
        impl->run(handler);
      } catch (...) {
        spdlog::error("Requests for the window are no longer answered: an exception ended their thread");
      }
    });
  });
}

RaiseListener::~RaiseListener() {
  // The thread is not joinable when serve() was never called; the socket then just closes and
  // queued askers see their connection end.
  if (impl_->thread.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(impl_->wake.get(), &one, sizeof one);
    impl_->thread.join();
  }
}

Result<RaiseAnswer> request_raise(const fs::path& socket_file, std::chrono::milliseconds wait) {
  // The socket is checked before connecting, so a link or another user's socket at the path is
  // never contacted.
  ZTRY(check_own_socket(socket_file));
  const UnixAddress address = ZTRY(address_of(socket_file));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(ZolvarError::io_errno(errno));
  // A full queue makes connect wait; the send time-out bounds that wait.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
  // The time-out is split into seconds and microseconds; for example, 2500 ms gives us = 2500000
  // and a timeval of {2, 500000}.
  timeval limit{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int connected = -1;
  do connected = ::connect(fd.get(), address.get(), address.length);
  while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    // EAGAIN or EINPROGRESS here means the send time-out expired while the listener's queue was
    // full.
    if (errno == EAGAIN || errno == EINPROGRESS) return fail(ZolvarError::io("no answer in time"));
    return fail(ZolvarError::io_errno(errno));
  }
  // The peer's user is checked before the request is sent, so another user's listener never
  // receives it.
  const std::optional<pid_t> listener = peer_of_this_user(fd.get());
  if (!listener) return fail(ZolvarError::io("the listener is not a process of this user"));
  ZTRY(send_line(fd.get(), kRequest));
  // The second wait starts only now, which is why a call can block for about twice `wait`.
  const std::string answer = ZTRY(read_line(fd.get(), Clock::now() + wait));
  RaiseAnswer answered;
  answered.listener = *listener;
  if (answer == kRaised) {
    answered.outcome = RaiseOutcome::Raised;
  } else if (answer == kNoWindow) {
    answered.outcome = RaiseOutcome::NoWindow;
  } else if (answer == kNotRaised) {
    answered.outcome = RaiseOutcome::NotRaised;
  } else {
    // An unknown answer fails the call even though the listener's process id is already known.
    return fail(ZolvarError::io("the running instance gave an answer that is not understood"));
  }
  return answered;
}

}  // namespace zolvar::infra
