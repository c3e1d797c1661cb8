// Runtime operations that overlap, through every entry point: the start
// command, POST /v1/runtime/start, the launch-time auto-start, the switch
// command, the API's switch followed by a start, both stops and the exit.
// A first group of operations is sent together; once its server is in the
// slot (and still loading), a second group follows. Afterwards every caller
// has answered what became of its operation, the record is the one the
// last operation decided, and at most the one server it names runs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "api/router.hpp"
#include "api_harness.hpp"
#include "commands/runtime/auto_start.hpp"
#include "commands/runtime/runtime_commands.hpp"
#include "commands/runtime/runtime_state.hpp"
#include "commands/runtime/switch_model.hpp"
#include "infra/db.hpp"
#include "state/app_state.hpp"
#include "support/child_processes.hpp"
#include "support/wait.hpp"

namespace zolvar::testing {
namespace {

namespace rt = commands::runtime;
using types::RuntimeState;

// Drives table-driven overlaps of runtime operations against a Bench, a harness with two installed
// models, m1 and m2, whose server launcher logs each launch. Each case sends its first group of
// operations on separate threads, waits until a server pid sits in the runtime slot, sends the
// second group, and then blocks until every caller has answered. It compares each answer's text,
// and for "running" its pid, with the expectation, then checks the status record, that the record
// and the slot name the same pid, that only that server or none remains among the children, and
// that launches stayed within the case's bound. Op names each entry point, and Bench::run maps it
// onto a command call or an HTTP route and reduces the outcome to an Answer.
enum class Op {
  StartRoute,
  StartCommand,
  AutoStart,
  SwitchToM2,
  SwitchToM1,
  ApiSwitchToM2ThenStart,
  StopRoute,
  StopCommand,
  Exit,
};

// What an operation answered, with the pid of a running answer kept apart:
// "running" when it names the server the record names, else the text.
struct Answer {
  std::string text;
  // Left at 0 for any answer other than "running"; the check compares it with the record's pid
  // only in that case.
  std::uint32_t pid = 0;
};

// Each case builds its own Bench, and with it its own ApiHarness, configuration and launch log.
class Bench {
 public:
  explicit Bench(const std::map<std::string, std::string>& env) {
    // An empty candidate list and a lookup program that finds nothing keep any server outside the
    // test from being picked up.
    h.limits.binary_search.which_program = "false";
    h.limits.binary_search.fixed_candidates.clear();
    // env reaches the fake server and decides whether and when it answers its probe.
    h.prepare_launch(env);
    // Each model gets a four-byte file and a matching size_bytes of 4; INSERT OR REPLACE keeps a
    // row already present from making the insert fail.
    for (const char* id : {"m1", "m2"}) {
      const auto file = h.dir / (std::string(id) + ".gguf");
      write_file(file, "GGUF");
      auto added = h.state->db->with_conn([&](Connection& conn) {
        return conn.execute(
            fmt::format("INSERT OR REPLACE INTO installed_models (id, name, version, filename, local_path, size_bytes, "
                        "installed_at) VALUES ('{0}', '{0}', '1', '{0}.gguf', '{1}', 4, '2026-01-01')",
                        id, file.string()));
      });
      EXPECT_TRUE(added);
    }
    // Every launch leaves a line in `launches`.
    const auto binary = h.state->config.read().value()->runtime.binary_path.value_or("");
    const auto counted = h.dir / "bin/counted-llama";
    write_file(counted, fmt::format("#!/bin/sh\necho launched >> '{}'\nexec '{}' \"$@\"\n",
                                    (h.dir / "launches").string(), binary));
    // Without execute permission the wrapper could not be launched at all.
    std::filesystem::permissions(counted, std::filesystem::perms::owner_all);
    h.state->config.write().value()->runtime.binary_path = counted.string();
    // Turned on so that AutoStart actually launches instead of returning at once.
    h.state->config.write().value()->manager.auto_start_runtime = true;
    options.timings = h.limits.runtime_timings;
    options.search = h.limits.binary_search;
    // With no delay the auto-start launches at once, so it can overlap the other operations within
    // the test's waits.
    options.timings.auto_start_delay = std::chrono::milliseconds(0);
  }

  // An empty body sends a plain POST and anything else a JSON POST; a missing reply becomes "(no
  // reply)", which matches no expected answer.
  std::string post(const std::string& path, const std::string& body = {}) {
    auto reply = api::serve(h.context(), body.empty() ? h.request("POST", path) : h.post_json(path, body));
    return reply ? reply->body : std::string("(no reply)");
  }

  Answer run(Op op) {
    // A reply with status "running" and a pid becomes {"running", pid}; any other body, including
    // one that does not parse as an object, is kept whole as the answer.
    const auto route_start = [&]() -> Answer {
      const std::string body = post("/v1/runtime/start");
      const auto parsed = Json::parse(body, nullptr, false);
      if (parsed.is_object() && parsed.value("status", "") == "running" && parsed.contains("pid"))
        return {"running", parsed["pid"].get<std::uint32_t>()};
      return {body};
    };
    // Success becomes "done", a failure the error's message.
    const auto done = [](const Status& s) -> Answer { return {s ? "done" : s.error().message()}; };
    switch (op) {
      case Op::StartRoute:
        return route_start();
      case Op::StartCommand: {
        auto started = rt::start_runtime(*h.state, h.app, options);
        if (!started) return {started.error().message()};
        return {"running", started->pid.value_or(0)};
      }
      case Op::AutoStart:
        // Always answers "done", so only the record and the processes show what the auto-start
        // did.
        rt::auto_start_runtime(h.state, options.timings, options.search, &h.app);
        return {"done"};
      case Op::SwitchToM2:
        return done(rt::switch_model(*h.state, h.app, "m2", options));
      case Op::SwitchToM1:
        return done(rt::switch_model(*h.state, h.app, "m1", options));
      case Op::ApiSwitchToM2ThenStart: {
        const std::string switched = post("/v1/models/switch", R"({"modelId":"m2"})");
        // The start runs only after the switch reported success; otherwise the answer is the
        // switch's reply behind "switch: ".
        if (switched.find("\"success\":true") == std::string::npos) return {"switch: " + switched};
        return route_start();
      }
      case Op::StopRoute:
        return {post("/v1/runtime/stop")};
      case Op::StopCommand: {
        auto stopped = rt::stop_runtime(*h.state);
        return {stopped ? "stopped" : stopped.error().message()};
      }
      case Op::Exit:
        rt::stop_runtime_at_exit(*h.state);
        return {"done"};
    }
    return {"?"};
  }

  // A missing file reads as no lines, so 0 launches.
  int launches() {
    std::ifstream in(h.dir / "launches");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // Reads the slot even when its lock is poisoned; an empty slot gives 0.
  std::uint32_t slot_pid() {
    auto slot = h.state->runtime_process.lock_even_if_poisoned();
    return slot->process ? slot->process->pid() : 0;
  }

  ApiHarness h;
  rt::RuntimeOptions options;
};

// The stop route's reply, also the answer when nothing was running.
const std::string kStopped = R"({"message":"Runtime stopped","status":"stopped"})";

TEST(RuntimeOperations, OverlapsLeaveTheLastOperationsOutcomeAndEveryCallerTold) {
  struct Case {
    const char* name;
    std::vector<Op> first;
    std::vector<Op> then;
    bool answers;  // whether the servers answer (after 1.5 s of loading) or never do
    std::vector<std::string> first_answers;
    std::vector<std::string> then_answers;
    RuntimeState status;
    const char* model;  // of the running record; empty: no server runs
    int launches;       // servers spawned in all, at most
  };
  // The texts a start route and a start command answer when the server never becomes ready within
  // the probe attempts.
  const std::string route_failed = R"({"message":"Runtime failed to become ready within 30 seconds","status":"error"})";
  const std::string command_failed =
      "Runtime error: Runtime failed to start. Check that the model file exists and the binary is correct.";
  // Answers are listed in the order the operations are; in "a switch during a switch", for
  // instance, the switch to m2 launches, the switch to m1 ends it with a second launch, so two
  // launches, m1 running, and the first switch answers that it was ended.
  const std::vector<Case> cases = {
      {"starts of every kind sent together",
       {Op::StartRoute, Op::StartRoute, Op::StartRoute, Op::StartCommand, Op::StartCommand, Op::AutoStart},
       {},
       true,
       {"running", "running", "running", "running", "running", "done"},
       {},
       RuntimeState::Running,
       "m1",
       1},
      {"starts sent together, the server never answers",
       {Op::StartRoute, Op::StartRoute, Op::StartCommand},
       {},
       false,
       {route_failed, route_failed, command_failed},
       {},
       RuntimeState::Error,
       "",
       1},
      {"starts during the auto-start",
       {Op::AutoStart},
       {Op::StartRoute, Op::StartCommand, Op::StartRoute},
       true,
       {"done"},
       {"running", "running", "running"},
       RuntimeState::Running,
       "m1",
       1},
      {"the auto-start during a start",
       {Op::StartRoute},
       {Op::AutoStart},
       true,
       {"running"},
       {"done"},
       RuntimeState::Running,
       "m1",
       1},
      {"a stop during a start of the window",
       {Op::StartCommand},
       {Op::StopRoute},
       true,
       {"Runtime error: The start was ended by a stop before the server answered"},
       {kStopped},
       RuntimeState::Stopped,
       "",
       1},
      {"a stop during starts through the API",
       {Op::StartRoute, Op::StartRoute},
       {Op::StopCommand},
       false,
       {R"({"message":"Runtime start was ended by a stop","status":"error"})",
        R"({"message":"Runtime start was ended by a stop","status":"error"})"},
       {"stopped"},
       RuntimeState::Stopped,
       "",
       1},
      {"a stop during the auto-start",
       {Op::AutoStart},
       {Op::StopRoute},
       true,
       {"done"},
       {kStopped},
       RuntimeState::Stopped,
       "",
       1},
      {"a switch during a start: the start answers the switch's launch",
       {Op::StartRoute, Op::StartCommand},
       {Op::SwitchToM2},
       true,
       {"running", "running"},
       {"done"},
       RuntimeState::Running,
       "m2",
       2},
      {"a start during a switch joins it",
       {Op::SwitchToM2},
       {Op::StartRoute, Op::StartCommand},
       true,
       {"done"},
       {"running", "running"},
       RuntimeState::Running,
       "m2",
       1},
      {"a stop during a switch",
       {Op::SwitchToM2},
       {Op::StopRoute},
       true,
       {"Runtime error: The switch to 'm2' was ended by a stop"},
       {kStopped},
       RuntimeState::Stopped,
       "",
       1},
      {"a switch during a switch",
       {Op::SwitchToM2},
       {Op::SwitchToM1},
       true,
       {"Runtime error: The switch to 'm2' was ended by a switch to 'm1'"},
       {"done"},
       RuntimeState::Running,
       "m1",
       2},
      {"the API's switch and a start during a start of the old model",
       {Op::StartRoute},
       {Op::ApiSwitchToM2ThenStart},
       true,
       {"running"},
       {"running"},
       RuntimeState::Running,
       "m2",
       2},
      {"the exit during a start",
       {Op::StartRoute},
       {Op::Exit},
       false,
       {R"({"message":"Runtime start was ended by the exit","status":"error"})"},
       {"done"},
       RuntimeState::Starting,
       "",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env;
    // A server that answers becomes ready after 1500 ms, which leaves the second group time to
    // arrive while it still loads.
    if (c.answers)
      env["FAKE_LLAMA_READY_AFTER_MS"] = "1500";
    else
      env["FAKE_LLAMA_NEVER_READY"] = "1";
    Bench b(env);
    if (!c.answers) b.options.timings.probe_attempts = 150;  // 3 s, past every overlap below

    std::vector<std::future<Answer>> first;
    // Each operation runs on its own thread; b outlives them, since every future is waited on
    // before the loop body ends.
    for (Op op : c.first) first.push_back(std::async(std::launch::async, [&b, op] { return b.run(op); }));
    // The second group starts only once a launched server is in the slot, so it overlaps a start
    // already under way.
    ASSERT_TRUE(eventually([&] { return b.slot_pid() != 0; }, std::chrono::seconds(60)));
    // Kept to prove, when only one launch is allowed, that the server left at the end is the first
    // one.
    const std::uint32_t first_pid = b.slot_pid();
    std::vector<std::future<Answer>> then;
    for (Op op : c.then) then.push_back(std::async(std::launch::async, [&b, op] { return b.run(op); }));

    std::vector<Answer> first_answers;
    // get blocks, so past these loops every caller has answered.
    for (auto& f : first) first_answers.push_back(f.get());
    std::vector<Answer> then_answers;
    for (auto& t : then) then_answers.push_back(t.get());

    // Copies the record under its lock, so the checks below see one consistent state.
    const types::RuntimeStatus record = b.h.state->runtime_status.lock_even_if_poisoned().operator*();
    EXPECT_EQ(record.status, c.status) << types::to_string(record.status) << " " << record.error.value_or("");
    // ASSERT here returns from the lambda only, so a size mismatch in one group still lets the
    // other group be checked.
    const auto check = [&](const std::vector<Answer>& got, const std::vector<std::string>& want, const char* group) {
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(std::string(group) + " " + std::to_string(i));
        EXPECT_EQ(got[i].text, want[i]);
        if (got[i].text == "running") {
          EXPECT_EQ(got[i].pid, record.pid.value_or(0)) << "the server that runs";
        }
      }
    };
    check(first_answers, c.first_answers, "first");
    check(then_answers, c.then_answers, "then");

    const std::uint32_t in_slot = b.slot_pid();
    // A non-empty model means one server must run: the record names it, the slot holds it, and
    // eventually it is the only child left.
    if (*c.model) {
      EXPECT_EQ(record.active_model_id.value_or(""), c.model);
      EXPECT_NE(in_slot, 0u);
      EXPECT_EQ(record.pid.value_or(0), in_slot);
      // Waiting covers servers killed by a stop or a switch that take time to end.
      EXPECT_TRUE(eventually([&] { return running_children() == std::vector<std::uint32_t>{in_slot}; },
                             std::chrono::seconds(60)));
    } else {
      EXPECT_EQ(in_slot, 0u);
      EXPECT_TRUE(eventually([] { return running_children().empty(); }, std::chrono::seconds(60)));
    }
    // With at most one launch and a server running, it must be the very pid seen first.
    if (c.launches == 1 && *c.model) {
      EXPECT_EQ(in_slot, first_pid) << "one launch";
    }
    // A server killed at once may go before its launcher wrote its line.
    EXPECT_LE(b.launches(), c.launches);
    // Every case begins with a launch, whose line may be missing only if that server was killed at
    // once, and each case has one that stays long enough to write it.
    EXPECT_GE(b.launches(), 1);
    // Stopping the remaining server, and checking the stop's reply, keeps it from outliving its
    // case.
    if (in_slot != 0) {
      EXPECT_EQ(b.post("/v1/runtime/stop"), kStopped);
    }
  }
}

}  // namespace
}  // namespace zolvar::testing
