// StartupProcess: the real executable started as a user would, with a
// temporary HOME, no display, --headless and the test flag
// --exit-after-start, which ends the event loop once start-up is complete.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infra/file.hpp"
#include "startup/app_process.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::startup_test {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // exit status, or -1 when killed / timed out
  std::string err;  // standard error and output, interleaved
};

using testing::read_file;
using testing::write_file;

class StartupProcess : public ::testing::Test {
 protected:
  fs::path base() const { return home_ / ".zolvar"; }

  Outcome start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--headless", "--exit-after-start", "--api-port=0"};
    args.insert(args.end(), extra.begin(), extra.end());
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    infra::UniqueFd output(fds[0]), write_end(fds[1]);
    const pid_t pid = spawn_app(home_, std::move(args), write_end.get(), extra_env_);
    write_end.reset();
    Outcome out;
    if (pid < 0) {
      ADD_FAILURE() << "cannot start " << ZOLVAR_EXECUTABLE;
      return out;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buf[4096];
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{output.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      ssize_t n = ::read(output.get(), buf, sizeof buf);
      if (n <= 0) break;
      out.err.append(buf, static_cast<size_t>(n));
    }
    output.reset();
    int wstatus = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &wstatus, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      ::usleep(10 * 1000);
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "the program did not end after start-up";
      return out;
    }
    if (WIFEXITED(wstatus)) out.status = WEXITSTATUS(wstatus);
    return out;
  }

  // One more start over the config.json in place: the program ends with
  // status 0, warns about the file `warnings` times and leaves it as `kept`.
  void expect_start_keeps_config(std::string_view kept, size_t warnings);

  testing::TempDir temp_;
  const fs::path home_ = temp_.path();
  std::vector<std::string> extra_env_;  // "NAME=value" added to every start
};

inline constexpr const char* kWarning = "Warning: config.json is invalid, using defaults";

inline size_t count(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

inline void StartupProcess::expect_start_keeps_config(std::string_view kept, size_t warnings) {
  Outcome out = start();
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(count(out.err, kWarning), warnings) << out.err;
  EXPECT_EQ(read_file(base() / "config.json"), kept);
}

}  // namespace zolvar::startup_test
