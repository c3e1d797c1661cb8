// restart_app in the real window: the executable runs under an Xvfb server of
// the test's own, the test flag --test-call-file makes the shell dispatch
// restart_app once start-up is complete (as the page would), and the test,
// a child subreaper, inherits the new process the old one started. The new
// process holds nothing of the old one and serves the API's port itself.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infra/file.hpp"
#include "startup/descriptors.hpp"
#include "support/ports.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zolvar::startup_test::Xvfb;

pid_t spawn(std::vector<std::string> args, std::vector<std::string> env,
            posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// Waits for `pid` to end; its exit status, or nullopt (killed, or still
// running at the deadline).
std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  int status = 0;
  while (Clock::now() < deadline) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (done < 0) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::vector<std::string> cmdline_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// Children of this process running `exe` (orphans land here as subreaper).
std::vector<pid_t> children_running(const fs::path& exe) {
  std::vector<pid_t> found;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line, ppid;
    while (std::getline(status, line))
      if (line.rfind("PPid:", 0) == 0) ppid = line.substr(line.find_first_not_of(" \t", 5));
    if (ppid != self) continue;
    std::error_code ec;
    if (fs::equivalent(fs::read_symlink(entry.path() / "exe", ec), exe, ec)) found.push_back(std::stoi(name));
  }
  return found;
}

// The executable in a window under an X server of the test's own, with a
// fresh HOME and a call file, its output discarded; the test is a child
// subreaper, so that it inherits the process the restart starts.
class RestartProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    fs::remove_all(home);
    fs::create_directories(home);
  }
  void TearDown() override { fs::remove_all(home); }

  // Starts the executable with `more` after the call file's flag.
  pid_t start(const std::vector<std::string>& more) {
    args = {exe.string(), "--test-call-file=" + call.string()};
    args.insert(args.end(), more.begin(), more.end());
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const pid_t pid = spawn(args,
                            {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "DISPLAY=" + x.display,
                             "WEBKIT_DISABLE_COMPOSITING_MODE=1", "ZOLVAR_API_URL=http://127.0.0.1:9"},
                            &quiet);
    posix_spawn_file_actions_destroy(&quiet);
    return pid;
  }

  // The one new process the old one started, once it runs; -1 otherwise.
  pid_t restarted() const {
    std::vector<pid_t> started;
    for (auto deadline = Clock::now() + std::chrono::seconds(60); started.empty() && Clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(50)))
      started = children_running(exe);
    EXPECT_EQ(started.size(), 1u) << "exactly one new process runs the executable";
    return started.size() == 1 ? started[0] : -1;
  }

  Xvfb x;
  const fs::path home = fs::temp_directory_path() / ("zolvar-restart-" + std::to_string(::getpid()));
  const fs::path call = home / "call";
  const fs::path exe = fs::canonical(ZOLVAR_EXECUTABLE);
  std::vector<std::string> args;
};

TEST_F(RestartProcess, RestartAppStartsTheSameArgumentsAgainAndTheOldProcessExitsZero) {
  std::ofstream(call) << "restart_app\n";
  const pid_t old_pid = start({"an argument with blanks", "--second", "--api-port=0"});
  ASSERT_GT(old_pid, 0);

  EXPECT_EQ(wait_exit(old_pid, std::chrono::seconds(60)), std::optional<int>(0));
  EXPECT_FALSE(fs::exists(call)) << "the call file is consumed by the first process";

  // The new process was started by the old one and is now our child.
  const pid_t new_pid = restarted();
  ASSERT_GT(new_pid, 0);
  EXPECT_EQ(cmdline_of(new_pid), args);

  // It keeps running (no second restart): it still runs a moment later.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(::waitpid(new_pid, nullptr, WNOHANG), 0) << "the new process ended by itself";
  ::kill(new_pid, SIGKILL);
  ::waitpid(new_pid, nullptr, 0);
}

// A restart while the lock file has changed under the old process: removed
// (the new process takes a new file at the path at once, while the old one
// still holds its lock on the removed file) or given a second name (the new
// process cannot use the file and finds the old one holding it). Either way
// the new process waits for the old one to end before it asks whether an
// instance runs, so it never takes the old one for another instance: it
// comes up, serves the API's port and stays.
TEST_F(RestartProcess, AfterTheLockFileWasRemovedOrLinkedTheRestartedProcessComesUpAndStays) {
  struct Case {
    const char* name;
    bool removed;  // else linked
  } cases[] = {{"removed", true}, {"linked", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    fs::create_directories(home);
    // The update steps first give the test a few seconds to change the file.
    std::ofstream(call) << "download_update\ninstall_update\nrestart_app\n";
    const std::uint16_t port = zolvar::testing::free_port();
    const pid_t old_pid = start({"--api-port=" + std::to_string(port)});
    ASSERT_GT(old_pid, 0);
    const fs::path lock = home / ".zolvar" / "instance.lock";
    bool changed = false;
    for (auto deadline = Clock::now() + std::chrono::seconds(60); !changed && Clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      std::ifstream in(lock);
      std::string text;
      if (!std::getline(in, text) || text != std::to_string(old_pid)) continue;
      std::error_code ec;
      if (c.removed) {
        changed = fs::remove(lock, ec);
      } else {
        fs::create_hard_link(lock, home / "instance.lock.copy", ec);
        changed = !ec;
      }
    }
    ASSERT_TRUE(changed) << "the lock file never named the old process";
    EXPECT_EQ(wait_exit(old_pid, std::chrono::seconds(60)), std::optional<int>(0));

    const pid_t new_pid = restarted();
    ASSERT_GT(new_pid, 0);
    bool served = false;
    for (auto deadline = Clock::now() + std::chrono::seconds(30);
         !served && Clock::now() < deadline && ::waitpid(new_pid, nullptr, WNOHANG) == 0;
         std::this_thread::sleep_for(std::chrono::milliseconds(100)))
      served = zolvar::startup_test::status_answered(port);
    EXPECT_TRUE(served) << "the new process does not answer GET /v1/status on port " << port;
    if (c.removed) {
      // It names itself in the new file once it goes on as the instance.
      std::ifstream in(lock);
      std::string text;
      EXPECT_TRUE(std::getline(in, text) && text == std::to_string(new_pid)) << "the lock file holds " << text;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(::waitpid(new_pid, nullptr, WNOHANG), 0) << "the new process ended by itself";
    ::kill(new_pid, SIGKILL);
    ::waitpid(new_pid, nullptr, 0);
  }
}

// The restart at a real port: the old process's listener (or any other
// socket or pipe of its own) must not pass to the new process, which would
// then fail to bind while nobody accepts on the inherited listener.
TEST_F(RestartProcess, TheNewProcessHoldsNothingOfTheOldAndAnswersOnTheApiPort) {
  // The update steps first give the old process a few seconds of running.
  std::ofstream(call) << "download_update\ninstall_update\nrestart_app\n";
  const std::uint16_t port = zolvar::testing::free_port();
  const pid_t old_pid = start({"--api-port=" + std::to_string(port)});
  ASSERT_GT(old_pid, 0);

  // Everything the old process held while it ran, read until it ends.
  std::set<std::string> old_ones;
  bool served_before = false;
  int status = 0;
  for (auto deadline = Clock::now() + std::chrono::seconds(60); Clock::now() < deadline;) {
    for (const auto& target : zolvar::startup_test::own_sockets_and_pipes(old_pid)) old_ones.insert(target);
    if (!served_before) served_before = zolvar::startup_test::status_answered(port);
    if (::waitpid(old_pid, &status, WNOHANG) == old_pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the old process did not exit with status 0";
  EXPECT_TRUE(served_before) << "the old process never answered on its port";

  const pid_t new_pid = restarted();
  ASSERT_GT(new_pid, 0);

  const auto inherited = zolvar::startup_test::shared_with(new_pid, old_ones);
  EXPECT_TRUE(inherited.empty()) << "the new process holds descriptors of the old one: "
                                 << ::testing::PrintToString(inherited);
  // Generous for a loaded machine; the API thread starts before the window.
  bool served = false;
  for (auto deadline = Clock::now() + std::chrono::seconds(30); !served && Clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(100)))
    served = zolvar::startup_test::status_answered(port);
  EXPECT_TRUE(served) << "the new process does not answer GET /v1/status on port " << port;

  ::kill(new_pid, SIGKILL);
  ::waitpid(new_pid, nullptr, 0);
}

}  // namespace
