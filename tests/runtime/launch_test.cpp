// launch_runtime: where each launch stops, and what it leaves behind for its
// callers (start, switch, auto-start, the local API) to map.
#include "commands/runtime/launch.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "infra/db.hpp"
#include "runtime/harness.hpp"
#include "state/app_state.hpp"

namespace zolvar::testing {
namespace {
namespace rt = commands::runtime;
using rt::LaunchStop;

// Fast test timings with no hooks set; each test adds before_spawn or on_running as it needs.
rt::LaunchRequest fast_request() {
  rt::LaunchRequest r;
  r.options = fast_options();
  return r;
}

TEST(LaunchRuntime, StopsWhereTheLaunchCannotGoOnWithNothingRunning) {
  struct Case {
    std::string name;
    std::optional<std::string> active;  // configured active model
    bool installed;
    bool binary_exists;
    LaunchStop stop;
  };
  // Each case breaks one precondition while the other two hold, so the reported stop shows which
  // check the launch makes, and all three must end before the spawn hook runs.
  const Case cases[] = {
      {"no active model", std::nullopt, true, true, LaunchStop::NoActiveModel},
      {"not installed", "m1", false, true, LaunchStop::ModelNotInstalled},
      {"no executable", "m1", true, false, LaunchStop::BinaryNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeHarness h;
    if (c.installed) h.install_model("m1");
    // A path under a directory that is never created.
    const auto binary = c.binary_exists ? h.fake_server() : h.dir / "missing" / "llama-server";
    h.configure(binary, c.active.value_or(""));
    // configure always stores an id, even the empty string from value_or, so the no-model case
    // clears it afterwards.
    if (!c.active) {
      auto config = h.state->config.write();
      (*config)->active_model_id.reset();
    }
    bool before_spawn_called = false;
    auto request = fast_request();
    request.before_spawn = [&](const rt::LaunchPlan&) -> Status {
      before_spawn_called = true;
      return {};
    };
    auto out = rt::launch_runtime(*h.state, request);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stop, c.stop);
    EXPECT_FALSE(before_spawn_called);
    EXPECT_EQ(h.slot_pid(), 0u);
    if (c.stop == LaunchStop::BinaryNotFound) {
      EXPECT_EQ(out->detail, rt::kBinaryNotFoundText);
    }
  }
}

TEST(LaunchRuntime, ASpawnThatFailsReportsTheSystemText) {
  RuntimeHarness h;
  h.install_model("m1");
  // A file written without execute permission, so the spawn fails with EACCES and the detail is
  // that error's system text.
  const auto not_executable = h.dir.write("bin/not-executable", "plain text");
  h.configure(not_executable, "m1");
  auto out = rt::launch_runtime(*h.state, fast_request());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stop, LaunchStop::SpawnFailed);
  EXPECT_EQ(out->detail, "Permission denied");
  EXPECT_EQ(out->plan.binary, not_executable.string());
  EXPECT_EQ(h.slot_pid(), 0u);
}

TEST(LaunchRuntime, ReadyWritesTheRecordAndAnnouncesIt) {
  RuntimeHarness h;
  h.install_model("m1");
  h.configure(h.fake_server(), "m1");
  auto request = fast_request();
  std::string planned;
  request.before_spawn = [&](const rt::LaunchPlan& plan) -> Status {
    planned = plan.model_id + " " + std::to_string(plan.settings.port);
    return {};
  };
  std::uint32_t announced = 0;
  request.on_running = [&](const rt::LaunchPlan&, std::uint32_t pid) { announced = pid; };
  auto out = rt::launch_runtime(*h.state, request);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->stop, LaunchStop::Running);
  // The plan carries the port from the harness's configuration, and the status, the slot and the
  // on_running hook all agree on one pid.
  EXPECT_EQ(planned, "m1 " + std::to_string(h.port));
  EXPECT_EQ(h.status().status, types::RuntimeState::Running);
  EXPECT_EQ(h.status().pid, out->pid);
  EXPECT_EQ(h.slot_pid(), out->pid);
  EXPECT_EQ(announced, out->pid);
}

TEST(LaunchRuntime, AnErrorBeforeTheSpawnEndsTheLaunch) {
  RuntimeHarness h;
  h.install_model("m1");
  h.configure(h.fake_server(), "m1");
  auto request = fast_request();
  // A failing hook makes launch_runtime return an error rather than a stop, carrying the hook's
  // own detail.
  request.before_spawn = [](const rt::LaunchPlan&) -> Status { return fail(ZolvarError::generic("stop here")); };
  auto out = rt::launch_runtime(*h.state, request);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().detail(), "stop here");
  EXPECT_EQ(h.slot_pid(), 0u);
}

TEST(LaunchRuntime, APoisonedStoreFailsTheLaunchUnlessItCountsAsNotInstalled) {
  for (const bool as_not_installed : {false, true}) {
    SCOPED_TRACE(as_not_installed);
    RuntimeHarness h;
    h.install_model("m1");
    h.configure(h.fake_server(), "m1");
    h.state->db->poison_for_testing();
    auto request = fast_request();
    // With the flag off the store error is returned as is; with it on, the same error becomes the
    // ModelNotInstalled stop, and in both cases the slot stays empty.
    request.store_error_is_not_installed = as_not_installed;
    auto out = rt::launch_runtime(*h.state, request);
    if (as_not_installed) {
      ASSERT_TRUE(out);
      EXPECT_EQ(out->stop, LaunchStop::ModelNotInstalled);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), Database::poisoned());
    }
    EXPECT_EQ(h.slot_pid(), 0u);
  }
}

// A server taken out of the slot (by a stop that has not killed it yet) is
// no longer this launch's: whether or not it would answer, the launch ends
// without a running record, at once rather than after every attempt, and
// leaves that server to whoever took it.
TEST(LaunchRuntime, AServerThatLeftTheSlotIsNeverRecordedRunning) {
  RuntimeHarness h;
  h.install_model("m1");
  h.configure(h.fake_server(), "m1");
  auto request = fast_request();
  request.options.timings.probe_interval = std::chrono::milliseconds(200);
  request.options.timings.probe_attempts = 1000;  // 200 s if it went on
  std::unique_ptr<infra::ChildProcess> taken;
  // Polls until the launch has put its server in the slot and then moves it out, as a stop does
  // before killing it.
  std::thread taker([&] {
    eventually(
        [&] {
          auto slot = h.state->runtime_process.lock();
          if ((*slot)->process) taken = std::move((*slot)->process);
          return static_cast<bool>(taken);
        },
        std::chrono::seconds(60));
  });
  const auto began = std::chrono::steady_clock::now();
  auto out = rt::launch_runtime(*h.state, request);
  const auto took = std::chrono::steady_clock::now() - began;
  taker.join();
  ASSERT_TRUE(taken);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stop, LaunchStop::NotReady);
  // NotReady together with a Stopped status: the launch records no running state for a server it
  // no longer holds.
  EXPECT_EQ(h.status().status, types::RuntimeState::Stopped);
  // Half the 200 s a full probe would take, so only a launch that noticed the emptied slot early
  // passes.
  EXPECT_LT(took, std::chrono::seconds(100));
  // Still alive: the launch left the taken server alone, so the test must kill and reap it itself.
  EXPECT_FALSE(process_gone(taken->pid()));
  taken->kill_and_wait();
}

}  // namespace
}  // namespace zolvar::testing
