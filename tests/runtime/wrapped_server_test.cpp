// Servers started through a launcher that the user names as the binary:
// a program that forks before it listens, a shell script without `exec`,
// `timeout`. Each counts as ready once the process that serves listens, and
// a stop ends everything the launcher started.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "commands/runtime/leftover_server.hpp"
#include "commands/runtime/runtime_commands.hpp"
#include "infra/proc_scan.hpp"
#include "runtime/harness.hpp"
#include "state/app_state.hpp"
#include "support/fake_llama_launcher.hpp"
#include "types/config.hpp"

namespace zolvar::testing {
namespace {
namespace fs = std::filesystem;
namespace rt = commands::runtime;

// Long enough for a loaded machine: a launcher adds a shell or two.
rt::RuntimeOptions patient_options() {
  auto options = fast_options();
  options.timings.probe_interval = std::chrono::milliseconds(100);
  options.timings.probe_attempts = 200;
  return options;
}

pid_t read_pid(const fs::path& file) {
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

TEST(WrappedServer, CountsAsReadyOnceItsServerListensAndEndsWholeWithTheStop) {
  struct Case {
    const char* name;
    // Writes the binary into `bin`; the serving fake writes its id to FAKE_LLAMA_PID_FILE.
    std::function<fs::path(const fs::path& bin, const std::vector<std::pair<std::string, std::string>>& env)> make;
  } cases[] = {
      {"a program that forks before it listens",
       [](const fs::path& bin, auto env) {
         env.emplace_back("FAKE_LLAMA_FORK_BEFORE_LISTEN", "1");
         return write_fake_llama_launcher(bin, env);
       }},
      {"a shell script without exec",
       [](const fs::path& bin, auto env) { return write_fake_llama_launcher(bin, env, LauncherForm::Wrapper); }},
      {"timeout",
       [](const fs::path& bin, auto env) {
         const fs::path inner = write_fake_llama_launcher(bin.parent_path() / "inner-server", env);
         write_file(bin, "#!/bin/sh\nexec timeout 600 '" + inner.string() + "' \"$@\"\n");
         fs::permissions(bin, fs::perms::owner_all);
         return bin;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeHarness h;
    h.install_model("m1");
    const fs::path pid_file = h.dir.path() / "serving.pid";
    // The server does not end by itself when its parent goes: only the
    // stop can end it.
    h.configure(c.make(h.dir.path() / "bin" / "llama-server",
                       {{"FAKE_LLAMA_PID_FILE", pid_file.string()}, {"FAKE_LLAMA_OUTLIVE_PARENT", "1"}}),
                "m1");
    auto started = rt::start_runtime(*h.state, h.app, patient_options());
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(started->status, types::RuntimeState::Running);
    const pid_t serving = read_pid(pid_file);
    ASSERT_GT(serving, 0);
    ASSERT_TRUE(started->pid.has_value());
    const auto launcher = static_cast<pid_t>(*started->pid);
    EXPECT_NE(serving, launcher) << "the launcher's own process does not serve";
    EXPECT_TRUE(infra::process_alive(serving));
    EXPECT_TRUE(fs::exists(rt::server_record_path(h.state->paths)));

    ASSERT_TRUE(rt::stop_runtime(*h.state));
    EXPECT_FALSE(infra::process_alive(serving)) << "the stop waits for the whole group";
    EXPECT_FALSE(infra::process_alive(launcher));
    EXPECT_FALSE(fs::exists(rt::server_record_path(h.state->paths))) << "a clean stop removes the record";
  }
}

}  // namespace
}  // namespace zolvar::testing
