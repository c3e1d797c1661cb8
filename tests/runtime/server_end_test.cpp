// A server that ends by itself after it was recorded running, and stops and
// exits whose server will not end in time.
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/runtime/auto_start.hpp"
#include "commands/runtime/leftover_server.hpp"
#include "commands/runtime/runtime_commands.hpp"
#include "commands/runtime/runtime_state.hpp"
#include "commands/runtime/switch_model.hpp"
#include "infra/proc_scan.hpp"
#include "infra/process.hpp"
#include "runtime/harness.hpp"
#include "state/app_state.hpp"

namespace zolvar::testing {
namespace {
namespace fs = std::filesystem;
namespace rt = commands::runtime;
using types::RuntimeState;

std::vector<std::string> status_events(FakeAppHandle& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events_named("runtime_status_changed")) out.push_back(e.payload.dump());
  return out;
}

// The record tells how the server ended, its handle has left the slot, the
// process is reaped and its group let go, runtime.pid is gone, the window is
// told, and nothing starts it again.
TEST(ServerEnd, AServerThatEndsByItselfIsSeenAndReaped) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool killed_by_test;  // a user's kill -9 instead of its own exit
    const char* how;
  } cases[] = {
      {"it exits with status 4",
       {{"FAKE_LLAMA_EXIT_AFTER_ANSWER_MS", "1500"}, {"FAKE_LLAMA_EXIT_STATUS", "4"}},
       false,
       "exited with status 4"},
      {"a user kills it", {}, true, "was ended by signal 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeHarness h;
    h.install_model("m1");
    h.configure(h.fake_server(c.env), "m1");
    auto started = rt::start_runtime(*h.state, h.app, fast_options());
    ASSERT_TRUE(started) << started.error().message();
    const std::uint32_t pid = *started->pid;
    EXPECT_TRUE(fs::exists(rt::server_record_path(h.state->paths)));
    h.app.clear_events();
    if (c.killed_by_test) ::kill(static_cast<pid_t>(pid), SIGKILL);

    ASSERT_TRUE(eventually([&] { return h.status().status != RuntimeState::Running; }, std::chrono::seconds(30)))
        << "the record still says " << to_json(h.status()).dump() << " after the server ended";
    const types::RuntimeStatus record = h.status();
    EXPECT_EQ(record.status, RuntimeState::Error);
    EXPECT_EQ(record.error, fmt::format("llama-server exited unexpectedly ({})", c.how));
    EXPECT_EQ(record.active_model_id, "m1");
    EXPECT_EQ(record.port, h.port);
    EXPECT_FALSE(record.pid);
    EXPECT_EQ(h.slot_pid(), 0u);
    EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << "left a zombie";
    EXPECT_TRUE(eventually([&] { return !infra::is_child_group(static_cast<pid_t>(pid)); }));
    EXPECT_FALSE(fs::exists(rt::server_record_path(h.state->paths)));
    EXPECT_THAT(status_events(h.app), ::testing::ElementsAre(R"({"modelId":"m1","status":"error"})"));

    // The next start sees the error record and launches anew (a server
    // that stays: one that ends soon after its first answer may end
    // before a loaded machine has counted that answer).
    h.configure(h.fake_server({}, "again"), "m1");
    auto again = rt::start_runtime(*h.state, h.app, fast_options());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_NE(*again->pid, pid);
    EXPECT_TRUE(rt::stop_runtime(*h.state));
  }
}

// A server that the launch-time start brought up is followed the same way,
// and the window is told when it ends: the auto-start itself emits nothing.
TEST(ServerEnd, AnAutoStartedServerThatEndsIsToldToTheWindow) {
  RuntimeHarness h;
  h.install_model("m1");
  h.configure(h.fake_server(), "m1");
  const auto options = fast_options();
  rt::auto_start_runtime(h.state, options.timings, options.search, &h.app);
  ASSERT_EQ(h.status().status, RuntimeState::Running) << to_json(h.status()).dump();
  EXPECT_TRUE(status_events(h.app).empty());
  const std::uint32_t pid = h.slot_pid();
  ASSERT_NE(pid, 0u);
  ::kill(static_cast<pid_t>(pid), SIGKILL);

  ASSERT_TRUE(eventually([&] { return !status_events(h.app).empty(); }, std::chrono::seconds(30)))
      << "the window was not told; the record says " << to_json(h.status()).dump();
  EXPECT_THAT(status_events(h.app), ::testing::ElementsAre(R"({"modelId":"m1","status":"error"})"));
  EXPECT_EQ(h.status().error, "llama-server exited unexpectedly (was ended by signal 9)");
  EXPECT_EQ(h.slot_pid(), 0u);
}

// runtime.pid names the server that runs, or is absent: a start whose
// server never answered (and was taken out and killed by its own settling)
// leaves none, a running start names its server, and a stop removes it.
TEST(ServerEnd, RuntimePidNamesTheServerThatRunsOrIsAbsent) {
  RuntimeHarness h;
  h.install_model("m1");
  const fs::path record = rt::server_record_path(h.state->paths);
  h.configure(h.fake_server({{"FAKE_LLAMA_NEVER_READY", "1"}}), "m1");
  ASSERT_FALSE(rt::start_runtime(*h.state, h.app, never_ready_options()));
  EXPECT_EQ(h.slot_pid(), 0u);
  EXPECT_FALSE(fs::exists(record)) << "names a killed server: " << read_file(record);

  h.configure(h.fake_server(), "m1");
  auto started = rt::start_runtime(*h.state, h.app, fast_options());
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_THAT(read_file(record), ::testing::HasSubstr(fmt::format("\"pid\":{}", *started->pid)));
  ASSERT_TRUE(rt::stop_runtime(*h.state));
  EXPECT_FALSE(fs::exists(record));
}

// A stand-in for a group whose end cannot be confirmed (a member stuck in
// the kernel): the group reads as not empty while `held` is set.
struct HeldGroup {
  std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);
  infra::GroupEmptyTest test() const {
    return [held = held](pid_t pgid) { return !held->load() && infra::live_group_members(pgid).empty(); };
  }
};

// A stop or an exit whose server cannot be confirmed gone within its limit
// answers (the stop with an error) instead of waiting for ever; the end is
// finished once the group lets it, and then the record says stopped.
TEST(ServerEnd, AStopOrAnExitThatCannotConfirmTheEndReturnsAtItsLimit) {
  enum class Path { Stop, Switch, Exit };
  for (const Path path : {Path::Stop, Path::Switch, Path::Exit}) {
    SCOPED_TRACE(path == Path::Stop ? "stop_runtime" : path == Path::Switch ? "switch_model" : "the exit");
    RuntimeHarness h;
    h.install_model("m1");
    h.configure(h.fake_server(), "m1");
    HeldGroup group;
    auto options = fast_options();
    options.timings.group_empty = group.test();
    auto started = rt::start_runtime(*h.state, h.app, options);
    ASSERT_TRUE(started) << started.error().message();
    const std::uint32_t pid = *started->pid;
    group.held->store(true);

    const auto limit = std::chrono::milliseconds(300);
    switch (path) {
      case Path::Stop: {
        auto stopped = rt::stop_runtime(*h.state, limit);
        ASSERT_FALSE(stopped) << "a stop that could not confirm the end succeeded";
        EXPECT_EQ(stopped.error().message(), "Runtime error: " + rt::not_ended_text(pid, limit));
        EXPECT_EQ(h.status().status, RuntimeState::Error);
        EXPECT_EQ(h.status().error, rt::not_ended_text(pid, limit));
        EXPECT_TRUE(fs::exists(rt::server_record_path(h.state->paths)))
            << "a server not confirmed gone stays recorded for the next start";
        break;
      }
      case Path::Switch: {
        auto switched = rt::switch_model(*h.state, h.app, "m1", options);
        ASSERT_FALSE(switched) << "a switch went on although the old server was not confirmed gone";
        EXPECT_EQ(switched.error().message(), "Runtime error: " + rt::not_ended_text(pid, rt::kStopLimit));
        EXPECT_EQ(h.status().status, RuntimeState::Error) << to_json(h.status()).dump();
        EXPECT_EQ(h.status().error, rt::not_ended_text(pid, rt::kStopLimit));
        EXPECT_TRUE(fs::exists(rt::server_record_path(h.state->paths)));
        break;
      }
      case Path::Exit:
        rt::stop_runtime_at_exit(*h.state, limit);
        EXPECT_TRUE(fs::exists(rt::server_record_path(h.state->paths)))
            << "a server not confirmed gone stays recorded for the next start";
        break;
    }
    EXPECT_TRUE(group.held->load()) << "returned only once the stand-in let go";
    EXPECT_EQ(h.slot_pid(), 0u);
    EXPECT_FALSE(process_gone(pid)) << "reaped although its group was not empty";
    EXPECT_TRUE(infra::is_child_group(static_cast<pid_t>(pid)));

    group.held->store(false);
    EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << "the end was not finished in the background";
    EXPECT_TRUE(eventually([&] { return !infra::is_child_group(static_cast<pid_t>(pid)); }));
    if (path != Path::Exit) {
      // Once the end has finished, the stop is done: the record says
      // stopped and no longer that the server is still being ended.
      EXPECT_TRUE(eventually([&] { return h.status() == types::RuntimeStatus{}; })) << to_json(h.status()).dump();
      EXPECT_TRUE(eventually([&] { return !fs::exists(rt::server_record_path(h.state->paths)); }));
    }
  }
}

}  // namespace
}  // namespace zolvar::testing
