// auto_start_runtime: each outcome's log lines, record and process.
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "commands/runtime/auto_start.hpp"
#include "runtime/harness.hpp"
#include "state/app_state.hpp"

namespace zolvar::testing {
namespace {
namespace fs = std::filesystem;
namespace rt = commands::runtime;
using ::testing::ElementsAre;
using types::RuntimeState;

// Routes the default logger into a string for the life of the object.
class CapturedLog {
 public:
  // Saves the current default logger and installs one that writes into out_ with pattern "%l %v",
  // so each line reads "<level> <message>", as in kFirst. The level is info, so debug output is
  // not captured.
  CapturedLog() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
  }
  // Restores the saved logger. Tests create the object after their setup, so only
  // auto_start_runtime's output is captured.
  ~CapturedLog() { spdlog::set_default_logger(previous_); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::ostringstream out_;
};

// The first line of every outcome that gets past the quiet checks.
constexpr const char* kFirst = "info Auto-starting llama-server runtime...";

// Forwards only the timings and search parts of the options; fast_options() is the default.
void run(RuntimeHarness& h, const rt::RuntimeOptions& o = fast_options()) {
  rt::auto_start_runtime(h.state, o.timings, o.search);
}

// Auto-start off, no active model, and a status already Running each return before logging. No
// process is launched and the status is unchanged.
TEST(AutoStart, QuietOutcomesLogNothingAndLaunchNothing) {
  struct Case {
    std::string name;
    bool enabled;
    std::optional<std::string> active;
    bool running;
  };
  for (const auto& c : {Case{"auto-start off", false, "m1", false}, Case{"no active model", true, std::nullopt, false},
                        Case{"already running", true, "m1", true}}) {
    RuntimeHarness h;
    h.install_model("m1");
    h.configure(h.fake_server(), "m1");
    {
      auto config = h.state->config.write();
      (*config)->manager.auto_start_runtime = c.enabled;
      (*config)->active_model_id = c.active;
    }
    // Marks the runtime as Running without starting anything, so only the status check can stop
    // the launch.
    if (c.running) (*h.state->runtime_status.lock())->status = RuntimeState::Running;
    auto before = h.status();
    CapturedLog log;
    run(h);
    EXPECT_TRUE(log.lines().empty()) << c.name;
    EXPECT_EQ(h.slot_pid(), 0u) << c.name;
    EXPECT_EQ(h.status(), before) << c.name;
  }
}

// These outcomes occur before any server process exists. No row logs only kFirst, a missing binary
// logs an info skip, and a directory as binary logs a warning. The status stays equal to a default
// RuntimeStatus.
TEST(AutoStart, OutcomesBeforeAServerRunsLeaveTheStatusAlone) {
  struct Case {
    std::string name;
    std::string model;
    std::string binary;  // "fake", "missing", "directory"
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"no row", "ghost", "fake", {kFirst}},
      {"no executable", "m1", "missing", {kFirst, "info llama-server binary not found, skipping auto-start"}},
      {"cannot be run", "m1", "directory", {kFirst, "warning Failed to auto-start llama-server: Permission denied"}},
  };
  for (const auto& c : cases) {
    RuntimeHarness h;
    h.install_model("m1");
    fs::create_directories(h.dir / "a-directory");
    // Maps each case's binary tag to a path: the fake server, a nonexistent file, or an existing
    // directory.
    fs::path binary = c.binary == "fake"      ? h.fake_server()
                      : c.binary == "missing" ? h.dir / "none"
                                              : h.dir / "a-directory";
    h.configure(binary, c.model);
    CapturedLog log;
    run(h);
    EXPECT_EQ(log.lines(), c.lines) << c.name;
    EXPECT_EQ(h.slot_pid(), 0u) << c.name;
    EXPECT_EQ(h.status(), types::RuntimeStatus{}) << c.name;
  }
}

// A server that answers after 5 s is still within the probe window, so the record becomes Running
// with pid, port, model and start time. Two info lines are logged and the app receives no event.
TEST(AutoStart, AServerReadyAfterFiveSecondsBecomesRunningWithoutAnEvent) {
  RuntimeHarness h;
  h.install_model("m1");
  h.configure(h.fake_server({{"FAKE_LLAMA_READY_AFTER_MS", "5000"}}), "m1");
  auto options = fast_options();
  options.timings.probe_interval = std::chrono::milliseconds(500);  // 30 attempts cover 15 s
  CapturedLog log;
  run(h, options);
  auto record = h.status();
  EXPECT_EQ(record.status, RuntimeState::Running);
  EXPECT_EQ(record.pid, h.slot_pid());
  EXPECT_EQ(record.port, h.port);
  EXPECT_EQ(record.active_model_id, "m1");
  EXPECT_TRUE(record.started_at);
  EXPECT_THAT(log.lines(),
              ElementsAre(kFirst, "info llama-server started successfully on port " + std::to_string(h.port)));
  EXPECT_TRUE(h.app.events().empty());
}

// A server that never answers is ended, so that no server of ours runs
// unrecorded. The record stays unless it claims a server that nothing brings
// up any more (`starting` left by a launch this one replaced).
TEST(AutoStart, AServerThatNeverAnswersIsEndedAndTheRecordTellsNoServerRuns) {
  // `earlier` is the status before the run; `after` and `error` are what the record must hold
  // afterwards.
  struct Case {
    RuntimeState earlier;
    RuntimeState after;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {RuntimeState::Stopped, RuntimeState::Stopped, std::nullopt},
      {RuntimeState::Error, RuntimeState::Error, std::nullopt},
      {RuntimeState::Starting, RuntimeState::Error, "llama-server failed to become ready within 30s"},
  };
  for (const auto& c : cases) {
    const auto name = types::to_string(c.earlier);
    SCOPED_TRACE(name);
    RuntimeHarness h;
    h.install_model("m1");
    h.configure(h.fake_server({{"FAKE_LLAMA_NEVER_READY", "1"}}), "m1");
    (*h.state->runtime_status.lock())->status = c.earlier;
    CapturedLog log;
    // never_ready_options makes the probing give up without waiting the full 30 s.
    run(h, never_ready_options());
    EXPECT_THAT(log.lines(), ElementsAre(kFirst, "warning llama-server failed to become ready within 30s"));
    EXPECT_EQ(h.slot_pid(), 0u);
    // Checks that the ended server leaves no child process behind, besides the cleared slot pid.
    EXPECT_TRUE(running_children().empty());
    EXPECT_EQ(h.status().status, c.after);
    EXPECT_EQ(h.status().error, c.error);
    EXPECT_TRUE(h.app.events().empty());
  }
}

// A server that cannot be recorded in the slot is ended at once, and the
// status never claims a server that is about to go.
TEST(AutoStart, WithAPoisonedSlotTheServerEndsAndIsNotReportedRunning) {
  // Poisoning runtime_process means the launched server cannot be stored. The status must stay
  // Stopped and no event is sent.
  RuntimeHarness h;
  h.install_model("m1");
  h.configure(h.fake_server(), "m1");
  h.state->runtime_process.poison();
  CapturedLog log;
  run(h);
  EXPECT_EQ(h.status().status, RuntimeState::Stopped);
  EXPECT_TRUE(h.app.events().empty());
}

}  // namespace
}  // namespace zolvar::testing
