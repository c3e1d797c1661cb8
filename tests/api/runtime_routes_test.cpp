// POST /v1/runtime/start and /v1/runtime/stop with the fake llama-server as
// the executable: every reply, the status record after each, what the
// desktop's get_runtime_status sees, and starts and stops that overlap.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "api/router.hpp"
#include "api_harness.hpp"
#include "commands/runtime/auto_start.hpp"
#include "commands/runtime/runtime_commands.hpp"
#include "commands/runtime/runtime_state.hpp"
#include "infra/db.hpp"
#include "infra/proc_scan.hpp"
#include "state/app_state.hpp"
#include "support/child_processes.hpp"
#include "support/wait.hpp"

namespace zolvar::testing {
namespace {

// Tests the start and stop routes against a fixture whose harness launches a fake server,
// configured per test through environment variables. The fixture posts to routes, reads the
// runtime part of GET /v1/status, reads the record through get_runtime_status as the desktop does,
// and inspects the process slot. Tests compare each reply with an exact text, then check that the
// record, the status route, the slot and the live processes agree with it: refusals leave the
// record and slot as they were, a start fills them and a stop empties them. Overlapping starts,
// stops and the auto-start run on other threads, and stored_pid waits until a launch is in the
// slot before the overlap begins.
class RuntimeRoutes : public ::testing::Test {
 protected:
  RuntimeRoutes() {
    // Nothing outside the test may be found as llama-server.
    h.limits.binary_search.which_program = "false";
    h.limits.binary_search.fixed_candidates.clear();
  }
  // A missing reply fails the test and returns "", which matches no expected text.
  std::string post(const std::string& path) {
    auto reply = api::serve(h.context(), h.request("POST", path));
    EXPECT_TRUE(reply);
    return reply ? reply->body : std::string();
  }
  // Only the runtime member of the status body is returned.
  Json status() {
    auto reply = api::serve(h.context(), h.request("GET", "/v1/status"));
    EXPECT_TRUE(reply);
    return reply ? Json::parse(reply->body)["runtime"] : Json();
  }
  // A failed read fails the test and yields a default record.
  types::RuntimeStatus record() {
    auto r = commands::runtime::get_runtime_status(*h.state);
    EXPECT_TRUE(r);
    return r.value_or(types::RuntimeStatus{});
  }
  // The configured port, which both the start reply and the record must repeat.
  std::uint16_t port() {
    auto config = h.state->config.read();
    return (*config)->runtime.port;
  }
  // The pid of the server in the slot once there is one (other than
  // `except`); 0 when none came within 60 s.
  std::uint32_t stored_pid(std::uint32_t except = 0) {
    std::uint32_t pid = 0;
    eventually(
        [&] {
          auto slot = h.state->runtime_process.lock();
          const auto& process = (*slot)->process;
          // A process equal to except counts as none, so a caller can wait for a launch after one
          // it has already seen.
          pid = process && process->pid() != except ? process->pid() : 0;
          return pid != 0;
        },
        std::chrono::seconds(60));
    return pid;
  }
  // True when no process is held, whether or not one ever was.
  bool slot_empty() {
    auto slot = h.state->runtime_process.lock();
    return !(*slot)->process;
  }
  ApiHarness h;
};

// Signal 0 only checks that the pid exists; pid 0 is excluded because kill with 0 targets the
// caller's own process group and would report alive.
bool process_alive(std::uint32_t pid) { return pid != 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

TEST_F(RuntimeRoutes, RefusalsChangeNothing) {
  struct Case {
    std::string name;
    std::function<void(ApiHarness&)> arrange;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"no active model",
       [](ApiHarness& x) {
         auto c = x.state->config.write();
         (*c)->active_model_id.reset();
       },
       R"({"message":"No active model set","status":"error"})"},
      {"active model not installed",
       [](ApiHarness& x) {
         auto c = x.state->config.write();
         (*c)->active_model_id = "gone";
       },
       R"({"message":"Model not found in installed models","status":"error"})"},
      {"no executable",
       [](ApiHarness& x) {
         auto c = x.state->config.write();
         (*c)->runtime.binary_path = (x.dir / "missing").string();
       },
       R"({"message":"llama-server binary not found","status":"error"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row first restores a launchable setup, then breaks one thing in it, so the rows do not
    // depend on each other.
    h.prepare_launch();
    c.arrange(h);
    // Record and slot are compared before and after, so a refusal must leave both unchanged.
    const auto before = record();
    EXPECT_EQ(post("/v1/runtime/start"), c.reply);
    EXPECT_EQ(record(), before);
    EXPECT_TRUE(slot_empty());
  }
  // The record alone claims running with no process behind it; the start still refuses, and the
  // slot shows it launched nothing.
  h.set_runtime_status("running");
  EXPECT_EQ(post("/v1/runtime/start"), R"({"message":"Runtime is already running","status":"running"})");
  EXPECT_TRUE(slot_empty());
}

TEST_F(RuntimeRoutes, APoisonedStoreAnswersAsAModelNotInstalled) {
  h.prepare_launch();
  // Store reads now fail, and the start reports that failure as a missing model, leaving record
  // and slot untouched.
  h.state->db->poison_for_testing();
  const auto before = record();
  EXPECT_EQ(post("/v1/runtime/start"), R"({"message":"Model not found in installed models","status":"error"})");
  EXPECT_EQ(record(), before);
  EXPECT_TRUE(slot_empty());
}

TEST_F(RuntimeRoutes, StartThenStopAsTheDesktopSeesIt) {
  // The server answers after 150 ms, so the start's reply comes only after a probe succeeds.
  h.prepare_launch({{"FAKE_LLAMA_READY_AFTER_MS", "150"}});
  const Json started = Json::parse(post("/v1/runtime/start"));
  ASSERT_EQ(started["status"], "running") << started;
  // The start's reply has exactly status, port and pid, while the status route adds activeModelId.
  EXPECT_EQ(started.size(), 3u);
  EXPECT_EQ(started["port"], port());
  const std::uint32_t pid = started["pid"];
  EXPECT_TRUE(process_alive(pid));

  const auto rec = record();
  EXPECT_EQ(rec.status, types::RuntimeState::Running);
  EXPECT_EQ(rec.pid, std::optional<std::uint32_t>(pid));
  EXPECT_EQ(rec.port, std::optional<std::uint16_t>(port()));
  EXPECT_EQ(rec.active_model_id, std::optional<std::string>("m1"));
  EXPECT_TRUE(rec.started_at);
  EXPECT_FALSE(rec.error);
  EXPECT_EQ(status(), (Json{{"status", "running"}, {"port", port()}, {"activeModelId", "m1"}, {"pid", pid}}));

  EXPECT_EQ(post("/v1/runtime/stop"), R"({"message":"Runtime stopped","status":"stopped"})");
  // After a stop the record equals a default one, with nothing kept of the run.
  EXPECT_EQ(record(), types::RuntimeStatus{});
  EXPECT_FALSE(process_alive(pid));
  EXPECT_TRUE(slot_empty());
  // A stop with nothing running says the same.
  EXPECT_EQ(post("/v1/runtime/stop"), R"({"message":"Runtime stopped","status":"stopped"})");
}

// A stop whose server cannot be confirmed gone within its limit (here its
// group is held "not empty") answers the error instead of no reply at all.
TEST_F(RuntimeRoutes, AStopThatCannotConfirmTheEndAnswersTheError) {
  h.prepare_launch();
  auto held = std::make_shared<std::atomic<bool>>(false);
  // While held is true the group reports itself not empty, so the stop cannot confirm the end; the
  // shared flag lets the test release it afterwards.
  h.limits.runtime_timings.group_empty = [held](pid_t pgid) {
    return !held->load() && infra::live_group_members(pgid).empty();
  };
  const Json started = Json::parse(post("/v1/runtime/start"));
  ASSERT_EQ(started["status"], "running") << started;
  const std::uint32_t pid = started["pid"];
  held->store(true);
  // The error names the pid and kStopLimit through not_ended_text, in the route's status/message
  // form.
  EXPECT_EQ(
      post("/v1/runtime/stop"),
      Json({{"message", commands::runtime::not_ended_text(pid, commands::runtime::kStopLimit)}, {"status", "error"}})
          .dump());
  // Even an unconfirmed stop empties the slot.
  EXPECT_TRUE(slot_empty());
  held->store(false);
  // Once released, the process must go and its group must no longer count as a child group.
  EXPECT_TRUE(eventually([&] { return !process_alive(pid) && !infra::is_child_group(static_cast<pid_t>(pid)); }));
}

TEST_F(RuntimeRoutes, DesktopStartIsSeenByTheApiAndTheReverse) {
  h.prepare_launch();
  commands::runtime::RuntimeOptions options;
  options.timings = h.limits.runtime_timings;
  options.search = h.limits.binary_search;
  // A start through the command, as the desktop makes it; the routes must then see its pid, refuse
  // a second start and stop it.
  auto desktop = commands::runtime::start_runtime(*h.state, h.app, options);
  ASSERT_TRUE(desktop) << desktop.error().message();
  EXPECT_EQ(status()["status"], "running");
  EXPECT_EQ(status()["pid"], *desktop->pid);
  EXPECT_EQ(post("/v1/runtime/start"), R"({"message":"Runtime is already running","status":"running"})");
  EXPECT_EQ(post("/v1/runtime/stop"), R"({"message":"Runtime stopped","status":"stopped"})");
  EXPECT_EQ(record().status, types::RuntimeState::Stopped);
  EXPECT_FALSE(process_alive(*desktop->pid));
}

TEST_F(RuntimeRoutes, LaunchFailureIsRecorded) {
  h.prepare_launch();
  {
    // A directory counts as found, and cannot be run.
    auto c = h.state->config.write();
    (*c)->runtime.binary_path = h.dir.path().string();
  }
  const Json reply = Json::parse(post("/v1/runtime/start"));
  EXPECT_EQ(reply["status"], "error");
  const std::string message = reply["message"];
  // The reply must begin with the prefix and carry more text after it, the spawn's own error.
  EXPECT_EQ(message.rfind("Failed to spawn runtime: ", 0), 0u) << message;
  EXPECT_GT(message.size(), std::string("Failed to spawn runtime: ").size());
  const auto rec = record();
  EXPECT_EQ(rec.status, types::RuntimeState::Error);
  EXPECT_EQ(rec.error, std::optional<std::string>(message));
  // A failed launch still records port and model but no pid.
  EXPECT_EQ(rec.port, std::optional<std::uint16_t>(port()));
  EXPECT_FALSE(rec.pid);
  EXPECT_EQ(rec.active_model_id, std::optional<std::string>("m1"));
}

TEST_F(RuntimeRoutes, ReadinessByProbeStatus) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    bool ready;
  };
  const std::vector<Case> cases = {
      {"204 counts as ready", {{"FAKE_LLAMA_PROBE_STATUS", "204"}}, true},
      {"never ready", {{"FAKE_LLAMA_NEVER_READY", "1"}}, false},
      {"404 is not ready", {{"FAKE_LLAMA_PROBE_STATUS", "404"}}, false},
      {"ends right after its launch", {{"FAKE_LLAMA_EXIT_AT_ONCE", "0"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server that is to answer gets the harness's generous attempts; one
    // that is not is given up on after a few.
    h.limits.runtime_timings.probe_attempts = c.ready ? test_limits().runtime_timings.probe_attempts : 5;
    h.prepare_launch(c.env);
    const Json reply = Json::parse(post("/v1/runtime/start"));
    if (c.ready) {
      EXPECT_EQ(reply["status"], "running");
      EXPECT_EQ(post("/v1/runtime/stop"), R"({"message":"Runtime stopped","status":"stopped"})");
      continue;
    }
    // Expected for every case that never becomes ready, including a server that ends right after
    // its launch.
    EXPECT_EQ(reply, Json::parse(R"({"message":"Runtime failed to become ready within 30 seconds","status":"error"})"));
    const auto rec = record();
    EXPECT_EQ(rec.status, types::RuntimeState::Error);
    // The record's error text differs from the reply's message.
    EXPECT_EQ(rec.error, std::optional<std::string>("Failed to become ready within 30s"));
    EXPECT_FALSE(rec.pid);
    EXPECT_TRUE(slot_empty());
    // A stop after a failed start still answers as stopped.
    EXPECT_EQ(post("/v1/runtime/stop"), R"({"message":"Runtime stopped","status":"stopped"})");
  }
}

TEST_F(RuntimeRoutes, StopDuringAStartEndsTheStartAndStands) {
  h.prepare_launch({{"FAKE_LLAMA_NEVER_READY", "1"}});
  // The start runs on another thread because its server never answers, so it would block until its
  // probes ran out.
  auto start = std::async(std::launch::async, [&] { return post("/v1/runtime/start"); });
  const std::uint32_t pid = stored_pid();
  ASSERT_NE(pid, 0u);
  // While loading, the record reads Starting with a pid already in the slot.
  EXPECT_EQ(record().status, types::RuntimeState::Starting);
  EXPECT_EQ(post("/v1/runtime/stop"), R"({"message":"Runtime stopped","status":"stopped"})");
  EXPECT_FALSE(process_alive(pid));
  // The start answers only after the stop, with its own ended-by-stop error, and the record stays
  // Stopped rather than being overwritten by the start's failure.
  EXPECT_EQ(start.get(), R"({"message":"Runtime start was ended by a stop","status":"error"})");
  EXPECT_TRUE(slot_empty());
  EXPECT_EQ(record().status, types::RuntimeState::Stopped);
  EXPECT_EQ(status()["status"], "stopped");
}

// The auto-start and a start through the API overlap on a server that
// never answers, in both orders: they share one launch, whose leader's
// texts decide the record. Both give up, the API with its own reply; then
// the record claims no server (the API's error when it led; the auto-start
// leaves the record it found), the slot is empty and no server of ours
// runs.
TEST_F(RuntimeRoutes, AnAutoStartOverlappingAnApiStartSharesItsLaunch) {
  for (const bool api_first : {true, false}) {
    SCOPED_TRACE(api_first ? "the API's start first" : "the auto-start first");
    h.prepare_launch({{"FAKE_LLAMA_NEVER_READY", "1"}});
    h.state->config.write().value()->manager.auto_start_runtime = true;
    h.limits.runtime_timings.probe_attempts = 50;  // 1 s at most
    commands::runtime::RuntimeTimings auto_timings = h.limits.runtime_timings;
    // The auto-start takes its own timings with no delay, so it begins at once in either order.
    auto_timings.auto_start_delay = std::chrono::milliseconds(0);

    std::future<std::string> api;
    std::thread auto_start;
    // Both run in the background; the API's reply is taken through the future and the auto-start
    // thread is joined later.
    const auto start_api = [&] { api = std::async(std::launch::async, [&] { return post("/v1/runtime/start"); }); };
    const auto start_auto = [&] {
      auto_start =
          std::thread([&] { commands::runtime::auto_start_runtime(h.state, auto_timings, h.limits.binary_search); });
    };
    if (api_first) {
      start_api();
      // The second operation begins only once the first launch is in the slot, so the two overlap.
      ASSERT_NE(stored_pid(), 0u);
      start_auto();
    } else {
      start_auto();
      ASSERT_NE(stored_pid(), 0u);
      start_api();
    }
    // The shared launch's pid, which must be gone before the record is checked.
    const std::uint32_t first = stored_pid();
    EXPECT_EQ(api.get(), R"({"message":"Runtime failed to become ready within 30 seconds","status":"error"})");
    auto_start.join();
    EXPECT_TRUE(eventually([&] { return !process_alive(first); }, std::chrono::seconds(60)));

    const auto rec = record();
    // Error when the API led, since its texts decide the record; Stopped when the auto-start led
    // and left the record it found.
    EXPECT_EQ(rec.status, api_first ? types::RuntimeState::Error : types::RuntimeState::Stopped);
    EXPECT_FALSE(rec.pid);
    EXPECT_TRUE(slot_empty());
    EXPECT_TRUE(eventually([] { return running_children().empty(); }, std::chrono::seconds(60)));
    // The next round starts from a stop that finds nothing running.
    EXPECT_EQ(post("/v1/runtime/stop"), R"({"message":"Runtime stopped","status":"stopped"})");
  }
}

}  // namespace
}  // namespace zolvar::testing
