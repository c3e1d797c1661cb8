#include "dispatch/dispatcher.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "dispatch/command_table.hpp"
#include "infra/executor.hpp"
#include "support/fake_app_handle.hpp"

namespace zolvar::dispatch {
namespace {

// What the test handlers saw; handlers are plain functions, so the record is
// process-wide and reset by the fixture.
struct Seen {
  std::mutex mutex;
  int calls = 0;
  std::thread::id thread;
  Json args;
};
Seen seen;

CommandResult echo_handler(CommandContext&, const Json& args) {
  std::lock_guard lock(seen.mutex);
  ++seen.calls;
  seen.thread = std::this_thread::get_id();
  seen.args = args;
  return OrderedJson{{"echo", args}};
}

CommandResult failing_handler(CommandContext&, const Json&) { return fail(ZolvarError::model_not_found("nope")); }

CommandResult throwing_handler(CommandContext&, const Json&) { throw std::runtime_error("boom"); }

// Holds its worker until the test opens the gate, so that the workers of
// earlier calls are still busy when later calls arrive.
std::atomic<bool> gate_open{false};
CommandResult gated_handler(CommandContext&, const Json&) {
  while (!gate_open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return OrderedJson(nullptr);
}

struct TestHandler {
  std::string_view name;
  CommandHandler handler;
};

const TestHandler kTestHandlers[] = {
    {"get_config", echo_handler},       {"install_model", echo_handler},          {"send_chat_message", echo_handler},
    {"check_for_update", echo_handler}, {"update_config", echo_handler},          {"set_active_model", failing_handler},
    {"list_models", throwing_handler},  {"get_runtime_status", throwing_handler},
};

// The real table (names, arguments, modes) with the test handlers above in
// place of the real ones; every other entry has none.
std::vector<CommandSpec> test_table() {
  std::vector<CommandSpec> table(command_table().begin(), command_table().end());
  for (auto& spec : table) {
    spec.handler = nullptr;
    for (const auto& h : kTestHandlers)
      if (h.name == spec.name) spec.handler = h.handler;
  }
  return table;
}

const std::vector<CommandSpec> kHandlers = test_table();

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(seen.mutex);
    seen.calls = 0;
    seen.thread = {};
    seen.args = nullptr;
  }

  struct Call {
    bool handled;
    Answer answer;
    std::thread::id answered_on;
  };

  // Dispatches and waits for the one answer (tasks are joined first).
  Call call(std::string_view name, const Json& args) {
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<std::pair<Answer, std::thread::id>>>();
    auto future = promise->get_future();
    bool handled = dispatch_command(
        ctx, name, args,
        [promise, answered](Answer a) {
          ++*answered;
          promise->set_value({std::move(a), std::this_thread::get_id()});
        },
        kHandlers);
    app.join_tasks();
    if (!handled) return {false, {}, {}};
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto [answer, thread] = future.get();
    EXPECT_EQ(*answered, 1);
    return {true, std::move(answer), thread};
  }

  int handler_calls() {
    std::lock_guard lock(seen.mutex);
    return seen.calls;
  }

  testing::FakeAppHandle app;
  CommandContext ctx = app.context(nullptr, false);
};

TEST(CommandTable, HoldsTheFullTableWithItsRunModes) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 43u);
  size_t sync = 0;
  std::set<std::string_view> names;
  for (const auto& c : table) {
    names.insert(c.name);
    if (c.mode == RunMode::Sync) ++sync;
  }
  EXPECT_EQ(names.size(), 43u) << "names are unique";
  EXPECT_EQ(sync, 20u);  // read_runtime_logs reads files: it runs as a task
  EXPECT_EQ(find_command("get_session")->mode, RunMode::Sync);
  EXPECT_EQ(find_command("restart_app")->mode, RunMode::Async);
  EXPECT_EQ(find_command("install_skill_pack")->args.size(), 9u);
}

TEST_F(DispatcherTest, NamesOutsideTheTableAreNotHandled) {
  for (const char* name : {"Get_config", "GET_CONFIG", "get_config ", " get_config", "get_conf", "list_extensions",
                           "install_extension", "uninstall_extension", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call(name, Json::object()).handled);
  }
  EXPECT_EQ(handler_calls(), 0);
}

TEST_F(DispatcherTest, AnswerCallRejectsUnknownNamesWithPlainText) {
  std::optional<Answer> got;
  answer_call(
      ctx, "Get_config", Json::object(), [&](Answer a) { got = std::move(a); }, kHandlers);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ok);
  EXPECT_EQ(got->value, OrderedJson("Command Get_config not found"));
}

TEST_F(DispatcherTest, ArgumentErrorsRejectBeforeTheHandlerRuns) {
  struct Case {
    const char* name;
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {"install_model", Json::object(),
       "invalid args `modelId` for command `install_model`: command install_model missing "
       "required key modelId"},
      {"install_model", Json::parse(R"({"modelId": 7})"),
       "invalid args `modelId` for command `install_model`: invalid type: integer `7`, expected "
       "a string"},
      {"install_model", Json::parse(R"({"modelId": null})"),
       "invalid args `modelId` for command `install_model`: invalid type: null, expected a "
       "string"},
      {"send_chat_message", Json::parse(R"({"message": "hi", "modelId": "m", "conversationId": 3})"),
       "invalid args `conversationId` for command `send_chat_message`: invalid type: integer `3`, "
       "expected a string or null"},
      // Arguments are read in table order: the first bad one is named.
      {"send_chat_message", Json::parse(R"({"conversationId": 3})"),
       "invalid args `message` for command `send_chat_message`: command send_chat_message "
       "missing required key message"},
      {"update_config", Json::object(),
       "invalid args `patch` for command `update_config`: command update_config missing "
       "required key patch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.args.dump());
    Call r = call(c.name, c.args);
    ASSERT_TRUE(r.handled);
    EXPECT_FALSE(r.answer.ok);
    EXPECT_EQ(r.answer.value, OrderedJson(c.text));
  }
  EXPECT_EQ(handler_calls(), 0);
}

TEST_F(DispatcherTest, AcceptedArgumentShapesReachTheHandlerUnchanged) {
  const Json cases[] = {
      Json::parse(R"({"message": "hi", "modelId": "m"})"),
      Json::parse(R"({"message": "hi", "modelId": "m", "conversationId": null})"),
      Json::parse(R"({"message": "hi", "modelId": "m", "conversationId": "c1", "extra": [1]})"),
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.dump());
    Call r = call("send_chat_message", args);
    ASSERT_TRUE(r.answer.ok);
  }
  EXPECT_EQ(handler_calls(), 3);
}

TEST_F(DispatcherTest, PatchMayBeAnyPresentValue) {
  for (const char* patch : {"null", "5", R"({"a": {"b": 1}})"}) {
    Json args{{"patch", Json::parse(patch)}};
    Call r = call("update_config", args);
    ASSERT_TRUE(r.answer.ok) << patch;
    EXPECT_EQ(r.answer.value["echo"]["patch"], OrderedJson::parse(patch));
  }
}

TEST_F(DispatcherTest, SyncRunsOnCallingThreadAsyncOnItsTask) {
  Call s = call("get_config", Json::object());
  ASSERT_TRUE(s.answer.ok);
  EXPECT_EQ(s.answered_on, std::this_thread::get_id());
  EXPECT_EQ(seen.thread, std::this_thread::get_id());

  Call a = call("check_for_update", Json::object());
  ASSERT_TRUE(a.answer.ok);
  EXPECT_NE(a.answered_on, std::this_thread::get_id());
  EXPECT_EQ(a.answered_on, seen.thread) << "answered from the thread that ran it";
}

TEST_F(DispatcherTest, AsyncArgumentErrorIsAnsweredFromTheTask) {
  Call r = call("install_model", Json::object());
  EXPECT_FALSE(r.answer.ok);
  EXPECT_NE(r.answered_on, std::this_thread::get_id());
}

TEST_F(DispatcherTest, CommandFailuresRejectWithErrorPayload) {
  struct Case {
    const char* name;
    Json args;
    OrderedJson payload;
  };
  const Case cases[] = {
      {"set_active_model", Json{{"modelId", "x"}}, ZolvarError::model_not_found("nope").payload()},
      {"list_models", Json::object(), ZolvarError::generic("command list_models failed: boom").payload()},
      {"get_runtime_status", Json::object(), ZolvarError::generic("command get_runtime_status failed: boom").payload()},
      {"start_runtime", Json::object(), ZolvarError::not_implemented("start_runtime").payload()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Call r = call(c.name, c.args);
    EXPECT_FALSE(r.answer.ok);
    ASSERT_TRUE(r.answer.value.is_object());
    EXPECT_EQ(r.answer.value, c.payload);
    EXPECT_EQ(r.answer.value.begin().key(), "code");
  }
}

TEST_F(DispatcherTest, TwoAsyncCallsAreBothAnswered) {
  std::atomic<int> answers{0};
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(dispatch_command(
        ctx, "check_for_update", Json::object(), [&](Answer a) { answers += a.ok; }, kHandlers));
  app.join_tasks();
  EXPECT_EQ(answers, 2);
}

// No call is left unanswered when no thread can be started for it.
TEST_F(DispatcherTest, AnAsyncCallThatCannotStartIsRejected) {
  infra::Executor refusing([](std::function<void()>) -> Status {
    return fail(ZolvarError::io(std::error_code(EAGAIN, std::generic_category())));
  });
  ctx.tasks = &refusing;
  Call r = call("install_model", Json{{"modelId", "m"}});
  EXPECT_FALSE(r.answer.ok);
  EXPECT_EQ(
      r.answer.value,
      ZolvarError::generic("command install_model could not be started: Resource temporarily unavailable").payload());
  EXPECT_EQ(handler_calls(), 0);
  // Synchronous commands do not need the executor.
  EXPECT_TRUE(call("get_config", Json::object()).answer.ok);
}

// The same under a real process limit: a child process that may start only
// a few threads dispatches 60 calls whose handlers hold their workers until
// all are dispatched, so some calls must be refused; every one is answered
// (resolved or rejected). Root ignores the limit, so the child gives up root
// first.
TEST(DispatcherUnderProcessLimit, EveryCallIsAnswered) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const rlimit limit{4, 4};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(4);
    testing::FakeAppHandle app;
    infra::Executor tasks;
    CommandContext ctx = app.context(nullptr);
    ctx.tasks = &tasks;
    std::vector<CommandSpec> table = kHandlers;
    for (auto& spec : table)
      if (spec.name == "check_for_update") spec.handler = gated_handler;
    std::atomic<int> answered{0};
    std::atomic<int> rejected{0};
    for (int i = 0; i < 60; ++i)
      dispatch_command(
          ctx, "check_for_update", Json::object(),
          [&](Answer a) {
            if (!a.ok) ++rejected;
            ++answered;
          },
          table);
    gate_open = true;
    tasks.wait_idle();
    ::_exit(answered == 60 && rejected > 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a call unanswered or none refused, 3/4: the limit could not be set";
}

}  // namespace
}  // namespace zolvar::dispatch
