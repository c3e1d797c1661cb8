// The real executable as a long-running process: started headless with a
// temporary HOME, its standard output and error going to a file, ended by
// the test. For tests of what the application leaves behind when it ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/ports.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace zolvar::startup_test {

namespace fs = std::filesystem;

using zolvar::testing::eventually;
using zolvar::testing::read_file;

// Whether `pid` is a running process (a zombie counts as ended).
inline bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The exit status of our child `pid`, or nullopt when it was killed or did
// not end within `limit`.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> result;
  eventually(
      [&] {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid && WIFEXITED(status)) result = WEXITSTATUS(status);
        return done != 0;
      },
      limit);
  return result;
}

using zolvar::testing::free_port;

struct AppProcess {
  pid_t pid = -1;
  fs::path output;

  std::string text() const { return read_file(output); }
};

// The environment every launched program of these tests gets: HOME=`home`,
// a plain PATH and an account service that refuses at once.
inline std::vector<std::string> app_environment(const fs::path& home) {
  return {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "ZOLVAR_API_URL=http://127.0.0.1:9"};
}

// Starts `args` (the program's path first) with exactly `env` and the
// descriptor moves in `actions` (may be null); the process id, or -1 when it
// cannot start.
inline pid_t spawn_program(std::vector<std::string> args, std::vector<std::string> env,
                           const posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  return pid;
}

// Starts the executable with `args` (after the program path), the app
// environment of `home` and `env` added, its standard output and error on
// the descriptor `out`; the process id, or -1 when it cannot start.
inline pid_t spawn_app(const fs::path& home, std::vector<std::string> args, int out,
                       std::vector<std::string> env = {}) {
  args.insert(args.begin(), ZOLVAR_EXECUTABLE);
  const auto base = app_environment(home);
  env.insert(env.end(), base.begin(), base.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, out, 2);
  const pid_t pid = spawn_program(std::move(args), std::move(env), &actions);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// As spawn_app, the output appended to the file `output`.
inline AppProcess launch(const fs::path& home, std::vector<std::string> args, const fs::path& output,
                         std::vector<std::string> env = {}) {
  AppProcess app;
  app.output = output;
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return app;
  app.pid = spawn_app(home, std::move(args), out, std::move(env));
  ::close(out);
  return app;
}

}  // namespace zolvar::startup_test
