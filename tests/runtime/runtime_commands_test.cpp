// start_runtime, stop_runtime, get_runtime_status, read_runtime_logs and
// set_runtime_binary_path: records, events and error texts of each outcome.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

#include "dispatch/dispatcher.hpp"
#include "support/command_lookup.hpp"
#include "support/dispatch.hpp"

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/runtime/handlers.hpp"
#include "commands/runtime/runtime_commands.hpp"
#include "commands/runtime/runtime_state.hpp"
#include "infra/file.hpp"
#include "infra/proc_scan.hpp"
#include "runtime/harness.hpp"
#include "state/app_state.hpp"
#include "support/fake_http_servers.hpp"

namespace zolvar::testing {
namespace {
namespace fs = std::filesystem;
namespace rt = commands::runtime;
using types::RuntimeState;

std::vector<Json> status_events(FakeAppHandle& app) {
  std::vector<Json> out;
  for (const auto& e : app.events_named("runtime_status_changed")) out.push_back(e.payload);
  return out;
}

TEST(StartRuntime, AServerAnsweringAfterLoadingBecomesRunningWithBothEvents) {
  RuntimeHarness h;
  h.install_model("m1");
  h.configure(h.fake_server({{"FAKE_LLAMA_READY_AFTER_MS", "200"}}), "m1");
  auto status = rt::start_runtime(*h.state, h.app, fast_options());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->status, RuntimeState::Running);
  EXPECT_EQ(status->pid, h.slot_pid());
  EXPECT_EQ(status->port, h.port);
  EXPECT_EQ(status->active_model_id, "m1");
  ASSERT_TRUE(status->started_at);
  EXPECT_THAT(*status->started_at, ::testing::EndsWith("+00:00"));
  EXPECT_FALSE(status->error);
  EXPECT_EQ(h.status(), *status);
  const auto events = status_events(h.app);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].dump(), R"({"modelId":"m1","status":"starting"})");
  EXPECT_EQ(events[1].dump(),
            fmt::format(R"({{"modelId":"m1","pid":{},"port":{},"status":"running"}})", *status->pid, h.port));
}

TEST(StartRuntime, ARunningRecordIsAnsweredUnchangedWithoutLaunching) {
  RuntimeHarness h;
  h.install_model("m1");
  h.configure(h.fake_server(), "m1");
  types::RuntimeStatus running;
  running.status = RuntimeState::Running;
  running.pid = 4242;
  running.active_model_id = "old";
  **h.state->runtime_status.lock() = running;
  auto status = rt::start_runtime(*h.state, h.app, fast_options());
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, running);
  EXPECT_TRUE(status_events(h.app).empty());
  EXPECT_EQ(h.slot_pid(), 0u);
}

TEST(StartRuntime, FailuresBeforeTheLaunchChangeNothing) {
  struct Case {
    std::string name;
    std::optional<std::string> active;
    bool installed;
    bool binary;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no active model", std::nullopt, true, true,
       "Runtime error: No active model set. Install and select a model first."},
      {"not installed", "ghost", true, true,
       "Runtime error: Model 'ghost' not found in installed models. Install it first."},
      {"no executable", "m1", true, false,
       "Runtime error: llama-server binary not found. Install it via Homebrew (`brew install llama.cpp`) or set "
       "the path in Settings."},
  };
  for (const auto& c : cases) {
    RuntimeHarness h;
    if (c.installed) h.install_model("m1");
    {
      auto config = h.state->config.write();
      (*config)->active_model_id = c.active;
      if (c.binary) (*config)->runtime.binary_path = h.fake_server().string();
    }
    auto before = h.status();
    auto status = rt::start_runtime(*h.state, h.app, fast_options());
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message(), c.message) << c.name;
    EXPECT_EQ(h.status(), before) << c.name;
    EXPECT_TRUE(status_events(h.app).empty()) << c.name;
  }
}

TEST(StartRuntime, ALaunchFailureLeavesTheErrorRecord) {
  RuntimeHarness h;
  h.install_model("m1");
  fs::create_directories(h.dir / "a-directory");
  h.configure(h.dir / "a-directory", "m1");
  auto status = rt::start_runtime(*h.state, h.app, fast_options());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "Runtime error: Failed to spawn llama-server: Permission denied. Binary path: " +
                                          (h.dir / "a-directory").string());
  auto record = h.status();
  EXPECT_EQ(record.status, RuntimeState::Error);
  EXPECT_EQ(record.error, "Failed to spawn runtime: Permission denied");
  EXPECT_EQ(record.port, h.port);
  EXPECT_EQ(record.active_model_id, "m1");
  EXPECT_FALSE(record.pid);
  EXPECT_EQ(status_events(h.app).size(), 1u);  // only "starting"
}

TEST(StartRuntime, AServerThatNeverAnswersIsKilledAndRecordedAsError) {
  RuntimeHarness h;
  h.install_model("m1");
  h.configure(h.fake_server({{"FAKE_LLAMA_NEVER_READY", "1"}}), "m1");
  auto status = rt::start_runtime(*h.state, h.app, never_ready_options());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "Runtime error: Runtime failed to start. Check that the model file exists and the binary is correct.");
  auto record = h.status();
  EXPECT_EQ(record.status, RuntimeState::Error);
  EXPECT_EQ(record.error, "Runtime failed to become ready within 30 seconds");
  EXPECT_EQ(record.port, h.port);
  EXPECT_EQ(h.slot_pid(), 0u);
  EXPECT_EQ(status_events(h.app).size(), 1u);
}

TEST(StartRuntime, AStartingRecordDoesNotRefuseAndTheNewServerReplacesTheOldOne) {
  RuntimeHarness h;
  h.install_model("m1");
  h.configure(h.fake_server(), "m1");
  // What an earlier start leaves while it still probes: its server in the
  // slot (here one that never answers, on another port) and `starting`.
  auto earlier = rt::spawn_llama_server(h.fake_server({{"FAKE_LLAMA_NEVER_READY", "1"}}, "earlier").string(), "e.gguf",
                                        "127.0.0.1", free_port(), 512, std::nullopt);
  ASSERT_TRUE(earlier);
  const auto earlier_pid = earlier->pid;
  (*h.state->runtime_process.lock())->process = std::move(earlier->process);
  **h.state->runtime_status.lock() = rt::starting_status("m1", h.port);

  auto status = rt::start_runtime(*h.state, h.app, fast_options());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->status, RuntimeState::Running);
  EXPECT_TRUE(eventually([&] { return process_gone(earlier_pid); }));
  EXPECT_EQ(status->pid, h.slot_pid());
}

// The production waits are figures, checked as such; the attempt count is
// checked by a launch with short pauses against a server that never becomes
// ready (the launched program exits, a loopback server answers the probes).
TEST(StartRuntime, ProductionTimingsAreThirtyProbesOneSecondApart) {
  const rt::RuntimeTimings production;
  EXPECT_EQ(production.probe_interval, std::chrono::milliseconds(1000));
  EXPECT_EQ(production.probe_timeout, std::chrono::milliseconds(2000));
  EXPECT_EQ(production.probe_attempts, 30u);
  EXPECT_EQ(production.auto_start_delay, std::chrono::milliseconds(2000));
  EXPECT_EQ(production.after_kill_pause, std::chrono::milliseconds(500));
}

TEST(StartRuntime, GivesUpAfterEveryProbeOfANeverReadyServer) {
  RuntimeHarness h;
  h.install_model("m1");
  // A server that keeps running without ever listening; the probes go to a
  // stand-in that is always loading.
  const auto sleeper = h.dir.write("bin/sleeper", "#!/bin/sh\nexec sleep 60\n");
  fs::permissions(sleeper, fs::perms::owner_all);
  h.configure(sleeper, "m1");
  FakeHttpServer loading;
  loading.on_get("/v1/models", FakeReply::json(503, Json{{"error", "Loading model"}}));
  h.state->config.write().value()->runtime.port = static_cast<std::uint16_t>(loading.port());
  auto options = fast_options();
  options.timings.probe_attempts = rt::RuntimeTimings{}.probe_attempts;
  auto status = rt::start_runtime(*h.state, h.app, options);
  ASSERT_FALSE(status);
  EXPECT_EQ(loading.count("/v1/models"), rt::RuntimeTimings{}.probe_attempts);
  EXPECT_EQ(h.status().error, "Runtime failed to become ready within 30 seconds");
}

TEST(StartRuntime, PoisonedLocksGiveTheirPrefixes) {
  const std::string poisoned = ": poisoned lock: another task failed inside";
  {
    RuntimeHarness h;
    h.state->runtime_status.poison();
    for (auto result : {rt::start_runtime(*h.state, h.app, fast_options()), rt::get_runtime_status(*h.state)})
      EXPECT_EQ(result.error().message(), "Runtime status lock" + poisoned);
  }
  {
    RuntimeHarness h;
    h.state->config.poison();
    EXPECT_EQ(rt::start_runtime(*h.state, h.app, fast_options()).error().message(), "Config lock" + poisoned);
    EXPECT_EQ(rt::set_runtime_binary_path(*h.state, h.dir.path().string()).error().message(), "Config lock" + poisoned);
  }
  {
    // A poisoned slot: the new server is released at once, which kills it.
    RuntimeHarness h;
    h.install_model("m1");
    h.configure(h.fake_server(), "m1");
    h.state->runtime_process.poison();
    auto status = rt::start_runtime(*h.state, h.app, fast_options());
    EXPECT_EQ(status.error().message(), "Runtime child lock" + poisoned);
    EXPECT_EQ(h.status().status, RuntimeState::Starting);
    EXPECT_EQ(rt::stop_runtime(*h.state).error().message(), "Runtime child lock" + poisoned);
  }
}

TEST(StopRuntime, ReturnsOnlyOnceTheServerIsGone) {
  RuntimeHarness h;
  h.install_model("m1");
  h.configure(h.fake_server(), "m1");
  auto started = rt::start_runtime(*h.state, h.app, fast_options());
  ASSERT_TRUE(started);
  const auto pid = *started->pid;
  h.app.clear_events();
  auto stopped = rt::stop_runtime(*h.state);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(*stopped, types::RuntimeStatus{});
  EXPECT_EQ(h.status(), types::RuntimeStatus{});
  EXPECT_TRUE(status_events(h.app).empty());
  // And again with nothing running.
  EXPECT_TRUE(rt::stop_runtime(*h.state));
}

// A server left running by an earlier run holds the port: the new server
// cannot bind and exits, while the leftover answers the probe. Readiness
// counts only while our own server lives (before, the start reported
// `running` with the dead server's pid, and stop_runtime could not reach
// the one answering), so each launcher fails naming the port and the
// program that holds it, then the exit and the log's last lines, and
// nothing of ours is left in the slot.
// Stands for a server left by an earlier run: it holds the port without
// sharing it (as llama-server's own socket does) and answers every request
// with 200.
class LeftoverServer {
 public:
  explicit LeftoverServer(std::uint16_t port) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = fd_.get();
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 16) == 0;
    thread_ = std::thread([fd] {
      for (;;) {
        const infra::UniqueFd c(::accept(fd, nullptr, nullptr));
        if (!c) return;
        char buf[4096];
        (void)::read(c.get(), buf, sizeof buf);
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        (void)::write(c.get(), reply, sizeof reply - 1);
      }
    });
  }
  // The listening socket closes after the thread has ended.
  ~LeftoverServer() {
    ::shutdown(fd_.get(), SHUT_RDWR);
    thread_.join();
  }
  bool listening() const { return listening_; }

 private:
  infra::UniqueFd fd_;
  bool listening_ = false;
  std::thread thread_;
};

TEST(StartRuntime, AnOrphanOnThePortIsNoStartOfOurs) {
  RuntimeHarness h;
  h.install_model("m1");
  LeftoverServer leftover(h.port);
  ASSERT_TRUE(leftover.listening());
  ASSERT_TRUE(rt::wait_for_ready("127.0.0.1", h.port, 5, fast_options().timings)) << "the leftover answers a probe";
  h.configure(h.fake_server(), "m1");
  commands::CommandContext ctx = h.app.context(h.state, false);
  const std::string cannot_bind = "fake_llama_server: cannot bind 127.0.0.1:" + std::to_string(h.port);
  const std::string in_use = fmt::format("Port {} on 127.0.0.1 is already in use by another program ({}, process {}); ",
                                         h.port, infra::program_name(::getpid()), ::getpid());

  struct Case {
    const char* command;
    Json args;
    std::string message_start;
  } cases[] = {
      {"start_runtime", Json::object(),
       "Runtime error: Runtime failed to start: " + in_use +
           "llama-server exited with status 1 before it answered; last lines of its log: "},
      {"switch_model", Json{{"modelId", "m1"}},
       "Runtime error: Model failed to load: " + in_use +
           "llama-server exited with status 1 before it answered; last lines of its log: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = call_command(ctx, h.app, c.command, c.args);
    ASSERT_FALSE(answer.ok) << answer.value.dump();
    const std::string message = answer.value["message"];
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
    EXPECT_NE(message.find(cannot_bind), std::string::npos) << message;
    EXPECT_EQ(h.status().status, RuntimeState::Error);
    EXPECT_NE(h.status().error.value_or("").find("exited with status 1"), std::string::npos);
    EXPECT_EQ(h.slot_pid(), 0u);
  }
  EXPECT_TRUE(rt::wait_for_ready("127.0.0.1", h.port, 5, fast_options().timings)) << "the program on the port runs on";
}

// The stop came last, so it decides: no server and the stopped record; the
// start says what ended it rather than a time-out it never had.
TEST(StopRuntime, DuringAProbeEndsTheStartAndStands) {
  RuntimeHarness h;
  h.install_model("m1");
  h.configure(h.fake_server({{"FAKE_LLAMA_NEVER_READY", "1"}}), "m1");
  auto options = fast_options();
  options.timings.probe_interval = std::chrono::milliseconds(50);
  Result<types::RuntimeStatus> start = fail(ZolvarError::generic("not run"));
  std::thread starter([&] { start = rt::start_runtime(*h.state, h.app, options); });
  ASSERT_TRUE(eventually([&] { return h.slot_pid() != 0; }));
  const auto pid = h.slot_pid();
  ASSERT_TRUE(rt::stop_runtime(*h.state));
  EXPECT_TRUE(process_gone(pid));
  starter.join();
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().message(), "Runtime error: The start was ended by a stop before the server answered");
  EXPECT_EQ(h.status(), types::RuntimeStatus{});
  EXPECT_EQ(h.slot_pid(), 0u);
}

TEST(ReadRuntimeLogs, GivesTheLast100LinesNewestFirst) {
  struct Case {
    std::string name;
    std::string content;
    std::vector<std::string> expect;
  };
  std::string many;
  for (int i = 1; i <= 150; ++i) many += "line " + std::to_string(i) + "\n";
  std::vector<std::string> last100;
  for (int i = 150; i >= 51; --i) last100.push_back("line " + std::to_string(i));
  const std::vector<Case> cases = {
      {"150 lines", many, last100},
      {"CRLF endings", "a\r\nb\r\n", {"b", "a"}},
      {"no final break, empty line inside", "a\n\nb", {"b", "", "a"}},
      {"lone CR stays", "a\rb\n", {"a\rb"}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    RuntimeHarness h;
    std::ofstream(rt::runtime_log_path(h.state->paths), std::ios::binary) << c.content;
    auto lines = rt::read_runtime_logs(h.state->paths);
    ASSERT_TRUE(lines) << c.name;
    EXPECT_EQ(*lines, c.expect) << c.name;
  }
}

TEST(ReadRuntimeLogs, ShowsWhatTheStartedServerPrinted) {
  RuntimeHarness h;
  const auto model = h.install_model("m1", "my model.gguf");
  h.configure(h.fake_server(), "m1");
  ASSERT_TRUE(rt::start_runtime(*h.state, h.app, fast_options()));
  ASSERT_TRUE(rt::stop_runtime(*h.state));  // waits for the output to be written too
  auto lines = rt::read_runtime_logs(h.state->paths);
  ASSERT_TRUE(lines) << lines.error().message();
  EXPECT_THAT(*lines, ::testing::ElementsAre(fmt::format("fake llama-server: listening on 127.0.0.1:{}", h.port),
                                             "fake llama-server: loading model '" + model.string() + "'"));
}

TEST(ReadRuntimeLogs, MissingFileIsEmptyAndADirectoryIsAnIoError) {
  RuntimeHarness h;
  auto log = rt::runtime_log_path(h.state->paths);
  auto none = rt::read_runtime_logs(h.state->paths);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  fs::create_directories(log);
  EXPECT_EQ(rt::read_runtime_logs(h.state->paths).error().kind(), ErrorKind::Io);
}

// A log that grew for ever, with bytes that are not UTF-8 in it: through the
// dispatcher the command runs as a task, reads only the last MiB (from a
// line start) and shows the bad bytes as U+FFFD (before, it read the whole
// file on the main thread and one bad byte failed it).
TEST(ReadRuntimeLogs, ALargeLogWithBadBytesIsReadFromItsTail) {
  RuntimeHarness h;
  const auto log = rt::runtime_log_path(h.state->paths);
  {
    std::ofstream out(log, std::ios::binary);
    out << "\xff early garbage\n";
    const std::string filler(1000, 'x');
    for (int i = 0; i < 20000; ++i) out << "old " << i << " " << filler << "\n";  // about 20 MiB
    out << "bad \xfe byte\n"
        << "last line\n";
  }
  commands::CommandContext ctx = h.app.context(h.state, false);
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  dispatch::Answer answer;
  ASSERT_TRUE(dispatch::dispatch_command(ctx, "read_runtime_logs", Json::object(), [&](dispatch::Answer a) {
    ran_on = std::this_thread::get_id();
    answer = std::move(a);
  }));
  h.app.join_tasks();
  EXPECT_NE(ran_on, caller) << "answered from a task, not the calling (main) thread";
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  ASSERT_EQ(answer.value.size(), 100u);
  EXPECT_EQ(answer.value[0], "last line");
  EXPECT_EQ(answer.value[1], "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(answer.value[2].get<std::string>().rfind("old 19999 ", 0), 0u);

  // Three lines of 600 KiB: the last MiB holds the third and part of the
  // second, and a cut line is not shown.
  {
    std::ofstream out(log, std::ios::binary | std::ios::trunc);
    for (char c : {'a', 'b', 'c'}) out << std::string(600 * 1024, c) << "\n";
  }
  auto lines = rt::read_runtime_logs(h.state->paths);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ((*lines)[0], std::string(600 * 1024, 'c'));
}

// At each launch a log over 10 MiB becomes runtime.log.1 (one generation);
// a smaller one is appended to.
TEST(ReadRuntimeLogs, ALaunchMovesALargeLogAside) {
  RuntimeHarness h;
  h.install_model("m1");
  h.configure(h.fake_server(), "m1");
  const auto log = rt::runtime_log_path(h.state->paths);
  const fs::path older = log.string() + ".1";
  std::ofstream(older) << "the generation before\n";
  {
    std::ofstream out(log, std::ios::binary);
    out << "from the last run\n" << std::string(11 << 20, '.') << "\n";
  }
  ASSERT_TRUE(rt::start_runtime(*h.state, h.app, fast_options()));
  ASSERT_TRUE(rt::stop_runtime(*h.state));
  EXPECT_EQ(read_file(older).rfind("from the last run\n", 0), 0u);
  EXPECT_GT(fs::file_size(older), 11u << 20);
  EXPECT_LT(fs::file_size(log), 4096u);
  EXPECT_NE(read_file(log).find("fake llama-server: listening"), std::string::npos);

  // Small now: the next launch appends.
  const auto before = fs::file_size(log);
  ASSERT_TRUE(rt::start_runtime(*h.state, h.app, fast_options()));
  ASSERT_TRUE(rt::stop_runtime(*h.state));
  EXPECT_GT(fs::file_size(log), before);
  EXPECT_GT(fs::file_size(older), 11u << 20);
}

TEST(SetRuntimeBinaryPath, StoresAnExistingPathAndRefusesAMissingOne) {
  RuntimeHarness h;
  auto missing = (h.dir / "nothing-here").string();
  auto refused = rt::set_runtime_binary_path(*h.state, missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Runtime error: Binary not found: " + missing);
  EXPECT_FALSE(fs::exists(h.state->paths.config_file));

  auto dir = h.dir.path().string();  // a directory passes: only existence is tested
  ASSERT_TRUE(rt::set_runtime_binary_path(*h.state, dir));
  EXPECT_EQ((*h.state->config.read())->runtime.binary_path, dir);
  auto saved = Json::parse(read_file(h.state->paths.config_file));
  EXPECT_EQ(saved["runtime"]["binaryPath"], dir);
}

// A path holding a NUL byte would be cut short by every system call: the
// part before it may exist, but the path stored would name something else.
TEST(SetRuntimeBinaryPath, APathWithANulByteIsRefusedThroughTheDispatcher) {
  RuntimeHarness h;
  commands::CommandContext ctx = h.app.context(h.state, false);
  const std::string path = h.dir.path().string() + std::string("\0suffix", 7);
  auto answer = call_command(ctx, h.app, "set_runtime_binary_path", Json{{"path", path}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value.dump(),
            R"({"code":"RUNTIME_ERROR","message":"Runtime error: Invalid binary path: it contains a NUL character"})");
  EXPECT_EQ((*h.state->config.read())->runtime.binary_path, std::nullopt);
  EXPECT_FALSE(fs::exists(h.state->paths.config_file));
}

TEST(RuntimeHandlers, AnswerJsonForTheCommandTable) {
  RuntimeHarness h;
  std::ofstream(rt::runtime_log_path(h.state->paths)) << "one\ntwo\n";
  commands::CommandContext ctx = h.app.context(h.state, false);
  std::map<std::string, CommandCall> by_name;
  for (const auto& entry : rt::runtime_commands()) by_name[std::string(entry.name)] = call_of(entry);
  EXPECT_EQ(by_name.size(), 6u);
  auto status = by_name.at("get_runtime_status")(ctx, Json::object());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump(),
            R"({"status":"stopped","pid":null,"port":null,"activeModelId":null,"startedAt":null,"error":null})");
  EXPECT_EQ(by_name.at("read_runtime_logs")(ctx, Json::object())->dump(), R"(["two","one"])");
  EXPECT_EQ(by_name.at("set_runtime_binary_path")(ctx, Json{{"path", h.dir.path().string()}})->dump(), "null");
  EXPECT_EQ(by_name.at("switch_model")(ctx, Json{{"modelId", "ghost"}}).error().message(), "Model not found: ghost");
}

}  // namespace
}  // namespace zolvar::testing
