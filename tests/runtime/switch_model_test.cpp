// switch_model: order of its steps, records, events and texts.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/runtime/launcher.hpp"
#include "commands/runtime/switch_model.hpp"
#include "runtime/harness.hpp"
#include "state/app_state.hpp"

namespace zolvar::testing {
namespace {
namespace fs = std::filesystem;
namespace rt = commands::runtime;
using commands::runtime::switch_model;
using types::RuntimeState;

// Gives each runtime_status_changed payload as compact JSON text, in the order emitted, so tests
// compare exact keys and values such as {"modelId":"new","status":"switching"}.
std::vector<std::string> event_dumps(FakeAppHandle& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events_named("runtime_status_changed")) out.push_back(e.payload.dump());
  return out;
}

// Reads activeModelId from the config file on disk, not from memory, so it shows whether the save
// reached the file; an empty file or a non-string value gives nullopt.
std::optional<std::string> saved_active_model(RuntimeHarness& h) {
  auto text = read_file(h.state->paths.config_file);
  if (text.empty()) return std::nullopt;
  auto j = Json::parse(text);
  return j["activeModelId"].is_string() ? std::optional(j["activeModelId"].get<std::string>()) : std::nullopt;
}

// A harness with a server for model "old" running in the slot.
struct Running {
  RuntimeHarness h;
  std::uint32_t old_pid = 0;
  // Both models are installed so either can be switched to; the old server's pid is kept for later
  // liveness checks, and the events from this start are cleared so that tests see only the
  // switch's own events.
  Running() {
    h.install_model("old", "old.gguf");
    h.install_model("new", "new.gguf");
    h.configure(h.fake_server(), "old");
    auto started = rt::start_runtime(*h.state, h.app, fast_options());
    EXPECT_TRUE(started);
    old_pid = h.slot_pid();
    h.app.clear_events();
  }
};

// A successful switch ends the old process, writes the new id to disk and records the new server
// on the same port, emitting exactly switching then running.
TEST(SwitchModel, RestartsTheServerOnTheNewModel) {
  Running r;
  ASSERT_TRUE(switch_model(*r.h.state, r.h.app, "new", fast_options()));
  EXPECT_TRUE(process_gone(r.old_pid));
  EXPECT_EQ(saved_active_model(r.h), "new");
  auto record = r.h.status();
  EXPECT_EQ(record.status, RuntimeState::Running);
  EXPECT_EQ(record.active_model_id, "new");
  EXPECT_EQ(record.pid, r.h.slot_pid());
  EXPECT_EQ(record.port, r.h.port);
  EXPECT_TRUE(record.started_at);
  EXPECT_THAT(event_dumps(r.h.app), ::testing::ElementsAre(R"({"modelId":"new","status":"switching"})",
                                                           R"({"modelId":"new","status":"running"})"));
  // The launched server's second argument is the full path of the new model's file under
  // models_dir.
  EXPECT_EQ(r.h.recorded_args()[1], (r.h.state->paths.models_dir / "new.gguf").string());
}

// after_kill_pause must be waited out only when a running server was killed.
TEST(SwitchModel, ThePauseFollowsOnlyAKilledServer) {
  auto options = fast_options();
  options.timings.after_kill_pause = std::chrono::milliseconds(1500);
  {
    Running r;
    // The watcher proves the kill happened; the time from before the switch to its return must
    // then cover the whole 1500 ms pause.
    std::thread watcher([&] { eventually([&] { return process_gone(r.old_pid); }); });
    auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(switch_model(*r.h.state, r.h.app, "new", options));
    watcher.join();
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500));
  }
  {
    // A pause far longer than any load could make the rest of the switch:
    // without a server to kill it must not come at all.
    auto long_pause = options;
    // A 120 s pause would make the test wait two minutes if it were taken.
    long_pause.timings.after_kill_pause = std::chrono::seconds(120);
    RuntimeHarness h;  // nothing in the slot
    h.install_model("new");
    h.configure(h.fake_server(), "other");
    auto began = std::chrono::steady_clock::now();
    std::thread switcher([&] { EXPECT_TRUE(switch_model(*h.state, h.app, "new", long_pause)); });
    // The switch runs on its own thread while this one waits for its first status event; reaching
    // it in under 120 s shows that no pause came first.
    auto events = h.app.wait_for_events("runtime_status_changed", 1, std::chrono::seconds(120));
    auto waited = std::chrono::steady_clock::now() - began;
    switcher.join();
    ASSERT_TRUE(events);
    EXPECT_LT(waited, long_pause.timings.after_kill_pause);
  }
}

// An unknown id and a missing model file both fail before the save: the config still names old,
// the status record is unchanged and the same server keeps running.
TEST(SwitchModel, FailuresBeforeTheSaveChangeNothing) {
  Running r;
  // Removing only the file keeps new installed, so the second case fails on the file check, whose
  // message gives the full path.
  fs::remove(r.h.state->paths.models_dir / "new.gguf");
  struct Case {
    std::string id;
    std::string message;
  };
  for (const auto& c :
       {Case{"ghost", "Model not found: ghost"},
        Case{"new", "Runtime error: Model file not found: " + (r.h.state->paths.models_dir / "new.gguf").string() +
                        ". Please reinstall the model."}}) {
    auto before = r.h.status();
    auto result = switch_model(*r.h.state, r.h.app, c.id, fast_options());
    ASSERT_FALSE(result) << c.id;
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ((*r.h.state->config.read())->active_model_id, "old");
    EXPECT_EQ(r.h.status(), before);
    EXPECT_EQ(r.h.slot_pid(), r.old_pid);
  }
}

TEST(SwitchModel, TheConfigurationIsSavedBeforeTheOldServerIsKilled) {
  // A directory where config.json goes makes the save fail: the old server
  // must still be running, which it would not be if the kill came first.
  Running r;
  // A directory at the config file's path makes writing it fail with an Io error.
  fs::create_directories(r.h.state->paths.config_file);
  auto result = switch_model(*r.h.state, r.h.app, "new", fast_options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  // The in-memory config already names new when the file write fails, but no status event is sent
  // and the old server is not touched.
  EXPECT_EQ((*r.h.state->config.read())->active_model_id, "new");
  EXPECT_EQ(r.h.slot_pid(), r.old_pid);
  EXPECT_FALSE(process_gone(r.old_pid));
  EXPECT_TRUE(event_dumps(r.h.app).empty());
}

// The server is reconfigured never to answer; the switch fails with a caller-facing message, while
// the record keeps a more specific error, the port and the new model.
TEST(SwitchModel, ANewServerThatNeverAnswersIsLeftRunningWithTheErrorRecord) {
  Running r;
  r.h.configure(r.h.fake_server({{"FAKE_LLAMA_NEVER_READY", "1"}}, "slow-server"), "old");
  auto result = switch_model(*r.h.state, r.h.app, "new", never_ready_options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Runtime error: Model failed to load. It may be too large for your hardware.");
  auto record = r.h.status();
  EXPECT_EQ(record.status, RuntimeState::Error);
  EXPECT_EQ(record.error, "Model failed to load within 30 seconds");
  EXPECT_EQ(record.port, r.h.port);
  EXPECT_EQ(record.active_model_id, "new");
  const auto pid = r.h.slot_pid();
  EXPECT_FALSE(process_gone(pid));
  EXPECT_THAT(event_dumps(r.h.app), ::testing::ElementsAre(R"({"modelId":"new","status":"switching"})"));
  // The unanswering server stays in the slot until stop_runtime ends it, shown by its pid being
  // gone afterwards.
  ASSERT_TRUE(rt::stop_runtime(*r.h.state));
  EXPECT_TRUE(process_gone(pid));
}

// With the binary missing, the old server is already killed and the config saved when the launch
// fails, so the record stays Starting with no port and an empty slot (pid 0).
TEST(SwitchModel, WithoutAnExecutableTheOldServerIsStoppedAndTheRecordSaysStarting) {
  Running r;
  r.h.configure(r.h.dir / "no-such-binary", "old");
  auto result = switch_model(*r.h.state, r.h.app, "new", fast_options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Runtime error: llama-server binary not found. Install it via Homebrew (`brew install llama.cpp`) or "
            "set the path in Settings.");
  EXPECT_TRUE(process_gone(r.old_pid));
  EXPECT_EQ(saved_active_model(r.h), "new");
  auto record = r.h.status();
  EXPECT_EQ(record.status, RuntimeState::Starting);
  EXPECT_EQ(record.active_model_id, "new");
  EXPECT_FALSE(record.port);
  EXPECT_EQ(r.h.slot_pid(), 0u);
}

// A directory given as the executable fails at launch, and the system's error text is added to the
// message.
TEST(SwitchModel, ALaunchFailureNamesTheSystemError) {
  Running r;
  fs::create_directories(r.h.dir / "a-directory");
  r.h.configure(r.h.dir / "a-directory", "old");
  auto result = switch_model(*r.h.state, r.h.app, "new", fast_options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Runtime error: Failed to start runtime: Permission denied");
  EXPECT_EQ(r.h.status().status, RuntimeState::Starting);
}

// Switching to the model already running still kills and relaunches it, so the pid changes and
// both events name old.
TEST(SwitchModel, SwitchingToTheRunningModelRestartsItThroughStarting) {
  Running r;
  ASSERT_TRUE(switch_model(*r.h.state, r.h.app, "old", fast_options()));
  EXPECT_TRUE(process_gone(r.old_pid));
  EXPECT_NE(r.h.slot_pid(), r.old_pid);
  EXPECT_EQ(r.h.status().status, RuntimeState::Running);
  EXPECT_THAT(event_dumps(r.h.app), ::testing::ElementsAre(R"({"modelId":"old","status":"switching"})",
                                                           R"({"modelId":"old","status":"running"})"));
}

// Each poisoned lock shows how far the switch gets: the config lock stops it before the save, the
// process-slot lock after the save but before the kill, and the status lock after both; no event
// is sent in any case.
TEST(SwitchModel, PoisonedLocksGiveTheirPrefixesAndStopWhereTheyAre) {
  const std::string poisoned = ": poisoned lock: another task failed inside";
  struct Case {
    std::string name;
    std::string message;
    bool config_changed;  // activeModelId names the new model afterwards
    bool old_killed;      // the server that ran before is gone
  };
  const std::vector<Case> cases = {
      {"config", "Config lock" + poisoned, false, false},
      {"slot", "Lock" + poisoned, true, false},
      {"status", "Lock" + poisoned, true, true},
  };
  for (const auto& c : cases) {
    Running r;
    if (c.name == "config") r.h.state->config.poison();
    // The slot keeps the old server's handle; only the lock becomes unusable.
    if (c.name == "slot") r.h.state->runtime_process.poison();
    if (c.name == "status") r.h.state->runtime_status.poison();
    auto result = switch_model(*r.h.state, r.h.app, "new", fast_options());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
    // Compares whether the id on disk is new against the case's expectation, so a missing file
    // counts as unchanged.
    EXPECT_EQ(saved_active_model(r.h) == "new", c.config_changed) << c.name;
    EXPECT_EQ(process_gone(r.old_pid), c.old_killed) << c.name;
    EXPECT_TRUE(event_dumps(r.h.app).empty()) << c.name;
  }
}

}  // namespace
}  // namespace zolvar::testing
