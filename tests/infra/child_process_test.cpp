// ChildProcess and run_captured against real programs (/bin/sh, sleep).
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infra/file.hpp"
#include "infra/proc_scan.hpp"
#include "infra/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using zolvar::infra::ChildProcess;
using zolvar::infra::run_captured;
using zolvar::infra::SpawnOptions;

namespace {

class ChildProcessTest : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> sh(const std::string& script, std::optional<fs::path> log = std::nullopt) {
    auto child = ChildProcess::spawn({"/bin/sh", {"-c", script}, std::move(log)});
    EXPECT_TRUE(child) << child.error().message();
    return child ? std::move(*child) : nullptr;
  }

  zolvar::testing::TempDir temp_;
  const fs::path dir_ = temp_.path();
};

using zolvar::testing::read_file;

bool proc_entry_gone(std::uint32_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// The processes under test end in milliseconds; the default limit is ample.
using zolvar::testing::eventually;

TEST_F(ChildProcessTest, AppendsBothStreamsToTheLogFile) {
  auto log = dir_ / "runtime.log";
  std::ofstream(log) << "earlier line\n";
  auto child = sh("echo to-stdout; echo to-stderr >&2", log);
  ASSERT_TRUE(child);
  ASSERT_TRUE(eventually([&] { return child->has_exited(); }));
  child->kill_and_wait();  // also waits for the output thread
  std::string text = read_file(log);
  EXPECT_THAT(text, ::testing::StartsWith("earlier line\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("to-stdout\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("to-stderr\n"));
}

TEST_F(ChildProcessTest, KeepsDrainingLargeOutputSoTheChildNeverBlocks) {
  // 3 MiB on each stream is far beyond a pipe's buffer: without a reader the
  // child would block forever and never reach the marker file.
  auto log = dir_ / "runtime.log";
  auto marker = dir_ / "finished";
  auto child = sh("head -c 3145728 /dev/zero; head -c 3145728 /dev/zero >&2; touch '" + marker.string() + "'", log);
  ASSERT_TRUE(child);
  ASSERT_TRUE(eventually([&] { return fs::exists(marker); }));
  ASSERT_TRUE(eventually([&] { return child->has_exited(); }));
  child->kill_and_wait();
  EXPECT_EQ(fs::file_size(log), 2u * 3145728u);
}

TEST_F(ChildProcessTest, WithoutLogFileOutputIsDiscardedButStillDrained) {
  auto marker = dir_ / "finished";
  auto child = sh("head -c 2097152 /dev/zero; touch '" + marker.string() + "'");
  ASSERT_TRUE(child);
  EXPECT_TRUE(eventually([&] { return fs::exists(marker); }));
}

TEST_F(ChildProcessTest, ChildInheritsNoDescriptorAboveTwo) {
  // A descriptor without close-on-exec, like a socket a library opened.
  zolvar::infra::UniqueFd leaky(::open("/dev/null", O_RDONLY));
  ASSERT_GE(leaky.get(), 3);
  auto child = ChildProcess::spawn({"/bin/sleep", {"30"}, dir_ / "log"});
  leaky.reset();
  ASSERT_TRUE(child);
  std::set<std::string> fds;
  fs::path fd_dir = "/proc/" + std::to_string((*child)->pid()) + "/fd";
  // Wait until the exec happened (the fd table of the spawned image).
  ASSERT_TRUE(eventually([&] { return read_file("/proc/" + std::to_string((*child)->pid()) + "/comm") == "sleep\n"; }));
  // Just after exec the program may briefly hold a start-up file of its own
  // (the locale archive); an inherited descriptor would stay.
  const std::set<std::string> standard{"0", "1", "2"};
  eventually([&] {
    fds.clear();
    for (const auto& e : fs::directory_iterator(fd_dir)) fds.insert(e.path().filename().string());
    return fds == standard;
  });
  EXPECT_EQ(fds, standard);
}

TEST_F(ChildProcessTest, ChildStartsWithDefaultSignalDispositions) {
  // The application ignores SIGPIPE; a server that inherits that would not
  // die on a closed pipe the way it expects.
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  auto run = run_captured("/bin/sh", {"-c", "grep SigIgn /proc/self/status"});
  ::signal(SIGPIPE, previous);
  ASSERT_TRUE(run);
  auto tab = run->standard_output.find('\t');
  ASSERT_NE(tab, std::string::npos) << run->standard_output;
  unsigned long long ignored = std::stoull(run->standard_output.substr(tab + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << run->standard_output;
}

TEST_F(ChildProcessTest, StartFailuresAreOperatingSystemErrors) {
  struct Case {
    fs::path program;
    std::string text;
  };
  fs::create_directories(dir_ / "a-directory");
  std::ofstream(dir_ / "not-executable") << "#!/bin/sh\n";
  for (const auto& c :
       {Case{dir_ / "missing", "No such file or directory"}, Case{dir_ / "a-directory", "Permission denied"},
        Case{dir_ / "not-executable", "Permission denied"}}) {
    auto child = ChildProcess::spawn({c.program, {}, dir_ / "log"});
    ASSERT_FALSE(child) << c.program;
    EXPECT_EQ(child.error().kind(), zolvar::ErrorKind::Io) << c.program;
    EXPECT_EQ(child.error().detail(), c.text) << c.program;
  }
}

TEST_F(ChildProcessTest, ReleasingTheHandleKillsAndReapsWithoutWaiting) {
  auto child = sh("exec sleep 30");
  ASSERT_TRUE(child);
  auto pid = child->pid();
  ASSERT_GT(pid, 0u);
  child.reset();
  // Reaped in the background: the entry disappears (a zombie would keep it).
  EXPECT_TRUE(eventually([&] { return proc_entry_gone(pid); }));
}

TEST_F(ChildProcessTest, KillAndWaitReturnsOnlyOnceTheProcessIsGone) {
  auto child = sh("exec sleep 30");
  ASSERT_TRUE(child);
  auto pid = child->pid();
  EXPECT_FALSE(child->has_exited());
  child->kill_and_wait();
  EXPECT_TRUE(proc_entry_gone(pid));
  EXPECT_TRUE(child->has_exited());
  child->kill_and_wait();  // a second time, and on an ended process, is harmless
}

// A child that ended by itself stays unreaped (its zombie keeps the id, so
// nobody else can be given it) until its handle lets it go: neither
// has_exited() nor the watch reaps it, and both tell how it ended.
TEST_F(ChildProcessTest, AProcessThatEndedByItselfKeepsItsIdUntilTheHandleLetsItGo) {
  auto child = sh("exit 3");
  ASSERT_TRUE(child);
  auto pid = child->pid();
  ASSERT_TRUE(eventually([&] { return child->has_exited(); }));
  EXPECT_EQ(child->watch().ended(), std::optional<std::string>("exited with status 3"));
  EXPECT_FALSE(proc_entry_gone(pid)) << "reaped before its handle let it go";
  EXPECT_TRUE(zolvar::infra::is_child_group(static_cast<pid_t>(pid)));
  child->kill_and_wait();
  EXPECT_TRUE(proc_entry_gone(pid));
  EXPECT_FALSE(zolvar::infra::is_child_group(static_cast<pid_t>(pid)));
  child.reset();
}

TEST_F(ChildProcessTest, KillAndWaitFromSeveralThreadsAtOnce) {
  auto child = sh("exec sleep 30");
  ASSERT_TRUE(child);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { child->kill_and_wait(); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(proc_entry_gone(child->pid()));
}

// A shell that starts a grandchild the way a wrapper script starts the real
// server (no exec), writes the grandchild's id to `file`, and waits for it.
std::string leave_grandchild(const fs::path& file) {
  return "sleep 30 & echo $! > '" + file.string() + ".tmp'; mv '" + file.string() + ".tmp' '" + file.string() +
         "'; wait";
}

pid_t read_pid(const fs::path& file) {
  const std::string text = read_file(file);
  return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

TEST_F(ChildProcessTest, EndingTheHandleEndsEverythingTheChildStartedInItsGroup) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<ChildProcess>&)> end;
  } cases[] = {
      {"kill_and_wait", [](std::unique_ptr<ChildProcess>& c) { c->kill_and_wait(); }},
      {"release", [](std::unique_ptr<ChildProcess>& c) { c.reset(); }},
      {"the child ended by itself first",
       [](std::unique_ptr<ChildProcess>& c) {
         ::kill(static_cast<pid_t>(c->pid()), SIGKILL);  // the grandchild runs on, orphaned
         ASSERT_TRUE(eventually([&] { return c->has_exited(); }));
         c->kill_and_wait();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / (std::string("grandchild-") + c.name);
    auto child = sh(leave_grandchild(file));
    ASSERT_TRUE(child);
    const pid_t leader = static_cast<pid_t>(child->pid());
    EXPECT_EQ(zolvar::infra::process_group(leader), std::optional<pid_t>(leader)) << "a group of its own";
    ASSERT_TRUE(eventually([&] { return fs::exists(file); }));
    const pid_t grandchild = read_pid(file);
    ASSERT_TRUE(zolvar::infra::process_alive(grandchild));
    c.end(child);
    EXPECT_TRUE(eventually([&] { return !zolvar::infra::process_alive(grandchild); }));
  }
}

TEST_F(ChildProcessTest, KillAndWaitReturnsOnceTheWholeGroupIsGone) {
  const fs::path file = dir_ / "grandchild";
  auto child = sh(leave_grandchild(file));
  ASSERT_TRUE(child);
  ASSERT_TRUE(eventually([&] { return fs::exists(file); }));
  const pid_t grandchild = read_pid(file);
  child->kill_and_wait();
  EXPECT_FALSE(zolvar::infra::process_alive(grandchild));
}

TEST_F(ChildProcessTest, TheChildOutlivesTheThreadThatAskedForIt) {
  // The kernel's death signal follows the thread that started a child: a
  // child started by this short-lived thread itself would be killed when
  // it ends, long before it could write the file.
  const fs::path file = dir_ / "still-running";
  std::unique_ptr<ChildProcess> child;
  std::thread([&] { child = sh("sleep 0.5; echo alive > '" + file.string() + "'; exec sleep 30"); }).join();
  ASSERT_TRUE(child);
  EXPECT_TRUE(eventually([&] { return read_file(file) == "alive\n"; }));
  EXPECT_FALSE(child->has_exited());
}

TEST_F(ChildProcessTest, KillChildGroupsEndsEveryGroupWithoutTheHandles) {
  std::vector<std::unique_ptr<ChildProcess>> children;
  std::vector<pid_t> processes;
  for (int i = 0; i < 2; ++i) {
    const fs::path file = dir_ / ("grandchild-" + std::to_string(i));
    children.push_back(sh(leave_grandchild(file)));
    ASSERT_TRUE(children.back());
    ASSERT_TRUE(eventually([&] { return fs::exists(file); }));
    processes.push_back(static_cast<pid_t>(children.back()->pid()));
    processes.push_back(read_pid(file));
  }
  zolvar::infra::kill_child_groups(std::chrono::seconds(10));
  for (pid_t pid : processes) EXPECT_FALSE(zolvar::infra::process_alive(pid)) << pid;
  for (auto& child : children) EXPECT_TRUE(eventually([&] { return child->has_exited(); }));
}

TEST(PortScan, TellsAPortInUseAndWhoListensOnIt) {
  zolvar::infra::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(listener.get(), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const auto port = ntohs(address.sin_port);
  // Bound but not listening: no server holds it yet.
  EXPECT_TRUE(zolvar::infra::listeners_on_port(port).empty());
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  EXPECT_TRUE(zolvar::infra::port_in_use("127.0.0.1", port));
  EXPECT_THAT(zolvar::infra::listeners_on_port(port), ::testing::ElementsAre(::getpid()));
  EXPECT_EQ(zolvar::infra::process_listens_on(::getpid(), port), std::optional<bool>(true));
  listener.reset();
  EXPECT_FALSE(zolvar::infra::port_in_use("127.0.0.1", port));
  EXPECT_TRUE(zolvar::infra::listeners_on_port(port).empty());
  EXPECT_EQ(zolvar::infra::process_listens_on(::getpid(), port), std::optional<bool>(false));
}

TEST(RunCaptured, CapturesOutputAndExitStatus) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  for (const auto& c : {Case{"sh", {"-c", "echo found; exit 0"}, 0, "found\n", ""},
                        Case{"/bin/sh", {"-c", "echo oops >&2; exit 3"}, 3, "", "oops\n"},
                        Case{"/bin/sh", {"-c", "kill -9 $$"}, -1, "", ""}}) {
    auto run = run_captured(c.program, c.args);
    ASSERT_TRUE(run) << c.args.back();
    EXPECT_EQ(run->exit_status, c.status) << c.args.back();
    EXPECT_EQ(run->standard_output, c.out) << c.args.back();
    EXPECT_EQ(run->standard_error, c.err) << c.args.back();
  }
}

TEST(RunCaptured, AProgramNotOnThePathIsAnError) {
  auto run = run_captured("zolvar-no-such-program", {});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind(), zolvar::ErrorKind::Io);
}

TEST(AvailableParallelism, ReportsTheProcessorsOfThisProcess) { EXPECT_GE(zolvar::infra::available_parallelism(), 1u); }

}  // namespace

namespace {

// Makes pidfd_open fail with ENOSYS for every thread of this process, as an
// old kernel does. For a process of its own only: it cannot be undone.
bool refuse_pidfd_open() {
#if defined(__x86_64__)
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
#else
  return false;
#endif
}

// Without a pidfd the end of a child that ends by itself is still told: the
// end of its output pipes stands for it.
int end_heard_without_pidfd() {
  if (!refuse_pidfd_open()) return 2;
  auto child = ChildProcess::spawn({"/bin/sh", {"-c", "sleep 0.3; kill -9 $$"}, std::nullopt});
  if (!child) return 3;
  auto heard = std::make_shared<std::atomic<bool>>(false);
  (*child)->watch().on_end([heard](const std::string& how) {
    if (how == "was ended by signal 9") heard->store(true);
  });
  return zolvar::testing::eventually([&] { return heard->load(); }, std::chrono::seconds(30)) ? 0 : 1;
}

TEST(ChildProcessWithoutPidfd, AChildThatEndsByItselfIsNoticed) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the filter that stands for an old kernel is written for x86-64";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(end_heard_without_pidfd()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
