// ChildProcess and run_captured against real programs (/bin/sh, sleep).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infra/file.hpp"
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

TEST_F(ChildProcessTest, AProcessThatEndedByItselfIsReapedOnce) {
  auto child = sh("exit 0");
  ASSERT_TRUE(child);
  auto pid = child->pid();
  ASSERT_TRUE(eventually([&] { return child->has_exited(); }));
  EXPECT_TRUE(proc_entry_gone(pid));
  child->kill_and_wait();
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
