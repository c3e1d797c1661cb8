// The raise channel: a later launch asks the holder of the instance lock for
// its window over a Unix socket in the data directory.
#include "infra/raise_channel.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "infra/file.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::infra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Long enough for a loaded machine; a failing case ends well before.
constexpr std::chrono::milliseconds kWait = 20s;

// A raw connection to `file` (its name must fit sun_path); -1 on failure,
// errno set.
UniqueFd connect_raw(const fs::path& file) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, file.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  return fd;
}

// A socket file that nobody listens on, as a killed process leaves it.
void leave_stale_socket(const fs::path& file) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, file.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(fd.get(), 1), 0);
}

struct Served {
  std::unique_ptr<RaiseListener> listener;
  std::atomic<int> calls{0};
};

// A listener on `file` whose handler counts its calls and answers `raised`.
void serve(Served& s, const fs::path& file, bool raised = true) {
  auto made = RaiseListener::listen(file);
  ASSERT_TRUE(made) << made.error().message();
  s.listener = std::move(*made);
  s.listener->serve([&s, raised] {
    ++s.calls;
    return raised;
  });
}

TEST(RaiseChannel, AnswersEachRequestWithWhatTheHandlerDid) {
  TempDir dir;
  const fs::path file = dir / "instance.sock";
  {
    Served s;
    serve(s, file);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (int i = 0; i < 3; ++i) {
      auto asked = request_raise(file, kWait);
      ASSERT_TRUE(asked) << asked.error().message();
      EXPECT_EQ(asked->outcome, RaiseOutcome::Raised);
      EXPECT_EQ(asked->listener, ::getpid()) << "the answer names the listening process";
    }
    EXPECT_EQ(s.calls, 3);
  }
  // The listener gone, its file stays and refuses connections.
  EXPECT_TRUE(fs::exists(fs::symlink_status(file)));
  auto gone = request_raise(file, kWait);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().detail(), "Connection refused");

  // An instance that could not bring its window forward still answers: it
  // runs all the same.
  Served declining;
  serve(declining, file, false);
  auto declined = request_raise(file, kWait);
  ASSERT_TRUE(declined) << declined.error().message();
  EXPECT_EQ(declined->outcome, RaiseOutcome::NotRaised);
  EXPECT_EQ(declined->listener, ::getpid());
  EXPECT_EQ(declining.calls, 1);
}

// A process without a window tells the asker so; it has nothing to bring
// forward, and its handler is not asked to.
TEST(RaiseChannel, AListenerWithoutAWindowSaysSo) {
  TempDir dir;
  const fs::path file = dir / "instance.sock";
  auto made = RaiseListener::listen(file, /*windowless=*/true);
  ASSERT_TRUE(made) << made.error().message();
  std::atomic<int> calls{0};
  (*made)->serve([&] {
    ++calls;
    return true;
  });
  for (int i = 0; i < 2; ++i) {
    auto asked = request_raise(file, kWait);
    ASSERT_TRUE(asked) << asked.error().message();
    EXPECT_EQ(asked->outcome, RaiseOutcome::NoWindow);
  }
  EXPECT_EQ(calls, 0);
}

// Requests that come before the listener serves wait in its queue; one that
// is never answered ends at the asker's limit.
TEST(RaiseChannel, RequestsBeforeServingWaitForIt) {
  TempDir dir;
  const fs::path file = dir / "instance.sock";
  auto made = RaiseListener::listen(file);
  ASSERT_TRUE(made) << made.error().message();

  auto unanswered = request_raise(file, 200ms);
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().detail(), "no answer in time");

  auto early = std::async(std::launch::async, [&] { return request_raise(file, kWait); });
  std::atomic<int> calls{0};
  (*made)->serve([&] {
    ++calls;
    return true;
  });
  auto answer = early.get();
  EXPECT_TRUE(answer) << answer.error().message();
  // The unanswered request was queued too; its asker had left, so only the
  // handler's count shows it.
  EXPECT_EQ(calls, 2);
}

TEST(RaiseChannel, StaleSocketOfThisUserIsReplaced) {
  TempDir dir;
  const fs::path file = dir / "instance.sock";
  leave_stale_socket(file);
  ASSERT_FALSE(request_raise(file, kWait));
  Served s;
  serve(s, file);
  auto asked = request_raise(file, kWait);
  EXPECT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(s.calls, 1);
}

// Anything but a socket of this user at the path is left as it is: no
// listener is made over it and no request goes through it.
TEST(RaiseChannel, ForeignFilesAtThePathAreLeftAlone) {
  TempDir dir;
  // A live listener elsewhere, for the link to point at: it must never be asked.
  Served elsewhere;
  serve(elsewhere, dir / "other.sock");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"regular file", [](const fs::path& p) { ASSERT_TRUE(write_file(p, "notes\n")); }},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"link to a socket", [&](const fs::path& p) { fs::create_symlink(dir / "other.sock", p); }},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(dir / "nowhere", p); }},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string("case-") + std::to_string(&c - cases));
    c.make(file);
    const auto type = fs::symlink_status(file).type();
    auto listener = RaiseListener::listen(file);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().detail(), file.string() + " is not a socket of this user");
    EXPECT_EQ(fs::symlink_status(file).type(), type);
    auto asked = request_raise(file, kWait);
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error().detail(), file.string() + " is not a socket of this user");
  }
  EXPECT_EQ(testing::read_file(dir / "case-0"), "notes\n");
  EXPECT_EQ(elsewhere.calls, 0);
}

// Another user's socket is left alone, and another user cannot reach ours.
// Needs root to act as another user.
TEST(RaiseChannel, OtherUsersTakeNoPart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  const fs::path theirs = dir / "theirs.sock";
  leave_stale_socket(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  auto over = RaiseListener::listen(theirs);
  ASSERT_FALSE(over);
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(theirs)));
  EXPECT_FALSE(request_raise(theirs, kWait));

  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path ours = dir / "instance.sock";
  Served s;
  serve(s, ours);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls here: the parent has threads.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    UniqueFd fd = connect_raw(ours);
    ::_exit(!fd && errno == EACCES ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user could connect";

  // Past the file's mode, the listener itself refuses another user's request.
  ASSERT_EQ(::chmod(ours.c_str(), 0666), 0);
  const pid_t asker = ::fork();
  ASSERT_GE(asker, 0);
  if (asker == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    UniqueFd fd = connect_raw(ours);
    if (!fd) ::_exit(3);
    // The listener may close the connection before the request is sent:
    // that is a refusal too.
    if (::send(fd.get(), "raise\n", 6, MSG_NOSIGNAL) != 6) ::_exit(0);
    char buf[16];
    ::_exit(::recv(fd.get(), buf, sizeof buf, 0) <= 0 ? 0 : 1);
  }
  ASSERT_EQ(::waitpid(asker, &status, 0), asker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(s.calls, 0);
}

// A connection that sends nothing or something else is dropped without a
// call; the listener answers the next one.
TEST(RaiseChannel, OtherTalkIsDroppedAndTheListenerGoesOn) {
  TempDir dir;
  const fs::path file = dir / "instance.sock";
  Served s;
  serve(s, file);
  const std::string lines[] = {"hello\n", "raise now\n", std::string(200, 'r') + "\n", "RAISE\n"};
  for (const auto& line : lines) {
    SCOPED_TRACE(line.substr(0, 20));
    UniqueFd fd = connect_raw(file);
    ASSERT_TRUE(fd) << std::strerror(errno);
    ASSERT_EQ(::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    // Closed (or reset, when the rest of the line was never read) unanswered.
    char buf[16];
    EXPECT_LE(::recv(fd.get(), buf, sizeof buf, 0), 0) << "an answer to something else";
  }
  // A silent asker holds the listener only for a while.
  UniqueFd silent = connect_raw(file);
  ASSERT_TRUE(silent);
  auto asked = request_raise(file, kWait);
  EXPECT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(s.calls, 1);
}

// A data directory whose path does not fit a socket address still works.
TEST(RaiseChannel, LongPathsWork) {
  TempDir dir;
  fs::path deep = dir.path();
  while (deep.string().size() < 150) deep /= "a-rather-long-folder-name";
  fs::create_directories(deep);
  const fs::path file = deep / "instance.sock";
  Served s;
  serve(s, file);
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(file)));
  auto asked = request_raise(file, kWait);
  EXPECT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(s.calls, 1);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace zolvar::infra
