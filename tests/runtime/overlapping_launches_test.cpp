// Starts, stops, switches and the auto-start that overlap: a first operation
// is probing a server that never answers when a second one runs. Whichever
// ends last, once neither is in progress the record tells the truth: running
// with the pid of the server in the slot, or no server of ours at all (the
// one exception being the server a switch keeps while it may still load).
// Two starts do not overlap this way: the later joins the earlier's launch
// (runtime_commands_test).
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "commands/runtime/auto_start.hpp"
#include "commands/runtime/switch_model.hpp"
#include "runtime/harness.hpp"
#include "state/app_state.hpp"

namespace zolvar::testing {
namespace {
namespace rt = commands::runtime;
using types::RuntimeState;

enum class Op { Start, Stop, Switch, AutoStart };
enum class Server { None, Second, Kept };  // what runs afterwards

const char* name_of(Op op) {
  switch (op) {
    case Op::Start:
      return "start";
    case Op::Stop:
      return "stop";
    case Op::Switch:
      return "switch";
    case Op::AutoStart:
      return "auto-start";
  }
  return "?";
}

void run(Op op, RuntimeHarness& h, const rt::RuntimeOptions& options) {
  switch (op) {
    case Op::Start:
      (void)rt::start_runtime(*h.state, h.app, options);
      return;
    case Op::Stop:
      ASSERT_TRUE(rt::stop_runtime(*h.state));
      return;
    case Op::Switch:
      (void)commands::runtime::switch_model(*h.state, h.app, "m2", options);
      return;
    case Op::AutoStart:
      rt::auto_start_runtime(h.state, options.timings, options.search);
      return;
  }
}

TEST(OverlappingLaunches, EndInARecordThatTellsTheTruth) {
  struct Case {
    Op first;
    Op second;
    bool second_answers;
    RuntimeState status;
    Server server;
  };
  const Case cases[] = {
      {Op::Start, Op::Stop, false, RuntimeState::Error, Server::None},
      {Op::Start, Op::Switch, true, RuntimeState::Running, Server::Second},
      {Op::Start, Op::Switch, false, RuntimeState::Error, Server::Kept},
      {Op::Start, Op::AutoStart, true, RuntimeState::Running, Server::Second},
      {Op::Start, Op::AutoStart, false, RuntimeState::Error, Server::None},
      {Op::AutoStart, Op::Start, true, RuntimeState::Running, Server::Second},
      {Op::AutoStart, Op::Start, false, RuntimeState::Error, Server::None},
      {Op::AutoStart, Op::Stop, false, RuntimeState::Stopped, Server::None},
      {Op::AutoStart, Op::Switch, true, RuntimeState::Running, Server::Second},
      {Op::AutoStart, Op::AutoStart, false, RuntimeState::Stopped, Server::None},
      {Op::Switch, Op::Start, true, RuntimeState::Running, Server::Second},
      {Op::Switch, Op::Start, false, RuntimeState::Error, Server::None},
      {Op::Switch, Op::Stop, false, RuntimeState::Error, Server::None},
      {Op::Switch, Op::Switch, true, RuntimeState::Running, Server::Second},
      {Op::Switch, Op::AutoStart, false, RuntimeState::Error, Server::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.first)) + " then " + name_of(c.second) +
                 (c.second_answers ? " (answers)" : " (never answers)"));
    RuntimeHarness h;
    h.install_model("m1", "m1.gguf");
    h.install_model("m2", "m2.gguf");
    h.configure(h.fake_server({{"FAKE_LLAMA_NEVER_READY", "1"}}, "first"), "m1");
    h.state->config.write().value()->manager.auto_start_runtime = true;

    // The first probes slowly, so that the second may end before it noticed.
    auto first_options = fast_options();
    first_options.timings.probe_interval = std::chrono::milliseconds(100);
    first_options.timings.probe_attempts = attempts_within(std::chrono::seconds(60), std::chrono::milliseconds(100));
    std::thread first([&] { run(c.first, h, first_options); });
    ASSERT_TRUE(eventually([&] { return h.slot_pid() != 0; }, std::chrono::seconds(60)));
    const std::uint32_t first_pid = h.slot_pid();

    std::map<std::string, std::string> env;
    if (!c.second_answers) env["FAKE_LLAMA_NEVER_READY"] = "1";
    h.configure(h.fake_server(env, "second"), "m1");
    run(c.second, h, c.second_answers ? fast_options() : never_ready_options());
    first.join();

    const auto record = h.status();
    EXPECT_EQ(record.status, c.status) << types::to_string(record.status);
    // A replaced server is killed at once and reaped in the background.
    EXPECT_TRUE(eventually([&] { return process_gone(first_pid); }, std::chrono::seconds(60)));
    const std::uint32_t in_slot = h.slot_pid();
    const std::vector<std::uint32_t> expected_children =
        c.server == Server::None ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{in_slot};
    EXPECT_TRUE(eventually([&] { return running_children() == expected_children; }, std::chrono::seconds(60)));
    switch (c.server) {
      case Server::None:
        EXPECT_EQ(in_slot, 0u);
        break;
      case Server::Second:
        EXPECT_NE(in_slot, 0u);
        EXPECT_EQ(record.pid, in_slot);
        break;
      case Server::Kept:
        EXPECT_NE(in_slot, 0u);
        EXPECT_EQ(record.error, "Model failed to load within 30 seconds");
        break;
    }
  }
}

}  // namespace
}  // namespace zolvar::testing
