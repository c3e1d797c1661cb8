#include "dispatch/dispatcher.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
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

// A test handler sees the call's argument object as it came.
using RawHandler = CommandResult (*)(CommandContext&, const Json&);

struct TestHandler {
  std::string_view name;
  RawHandler handler;
};

const TestHandler kTestHandlers[] = {
    {"get_config", echo_handler},       {"install_model", echo_handler},          {"send_chat_message", echo_handler},
    {"check_for_update", echo_handler}, {"update_config", echo_handler},          {"set_active_model", failing_handler},
    {"list_models", throwing_handler},  {"get_runtime_status", throwing_handler}, {"write_settings", echo_handler},
};

// `spec` with `raw` in place of its handler. The entry's own record still
// reads the call's arguments, so the entry refuses what it refuses; a call
// it accepts reaches `raw` with the argument object as it came. A null `raw`
// binds accepted calls to no handler, which the dispatcher answers
// NOT_IMPLEMENTED.
CommandSpec with_handler(CommandSpec spec, RawHandler raw) {
  spec.bind = [read = spec.bind, raw](const Json& args) -> commands::Binding {
    auto bound = read(args);
    if (!bound) return tl::unexpected(std::move(bound).error());
    if (!raw) return commands::BoundCall();
    return commands::BoundCall([raw, args](CommandContext& ctx) { return raw(ctx, args); });
  };
  return spec;
}

// The real table (names, arguments, modes) with the test handlers above in
// place of the real ones; every other entry has none.
std::vector<CommandSpec> test_table() {
  std::vector<CommandSpec> table;
  for (const auto& spec : command_table()) {
    RawHandler raw = nullptr;
    for (const auto& h : kTestHandlers)
      if (h.name == spec.name) raw = h.handler;
    table.push_back(with_handler(spec, raw));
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

  // A call that must be refused before any handler runs.
  struct Refusal {
    const char* name;
    Json args;
    std::string text;
  };
  // Dispatches each and checks that it was refused with exactly its text and
  // that no handler ran.
  void expect_refused(const std::vector<Refusal>& refusals) {
    for (const auto& c : refusals) {
      SCOPED_TRACE(c.name + std::string(" ") + c.args.dump());
      Call r = call(c.name, c.args);
      ASSERT_TRUE(r.handled);
      EXPECT_FALSE(r.answer.ok);
      EXPECT_EQ(r.answer.value, OrderedJson(c.text));
    }
    EXPECT_EQ(handler_calls(), 0);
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
  // read_runtime_logs reads files and get_session may wait for the keyring
  // to be unlocked: both run as tasks.
  EXPECT_EQ(sync, 19u);
  EXPECT_EQ(find_command("get_session")->mode, RunMode::Async);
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
  const std::vector<Refusal> cases = {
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
  expect_refused(cases);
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

// One argument of each kind, given every kind of JSON value: a required
// string (install_model's modelId), an optional string (send_chat_message's
// conversationId), the patch of update_config (any value) and the settings
// record of write_settings. The other arguments of each call are valid, and
// a member no command takes rides along everywhere. An empty text means the
// call reaches its handler.
TEST_F(DispatcherTest, EachKindOfArgumentAnswersItsExactText) {
  const Json settings = Json::parse(R"({"storageDirectory": "/d", "updateCheckFrequency": "daily",
      "launchAtStartup": false, "defaultView": "chat",
      "notifications": {"updateAlerts": true, "downloadComplete": false}})");
  struct Argument {
    const char* command;
    const char* key;
    Json others;
  };
  const Argument model_id{"install_model", "modelId", Json::object()};
  const Argument conversation_id{"send_chat_message", "conversationId", Json{{"message", "hi"}, {"modelId", "m"}}};
  const Argument patch{"update_config", "patch", Json::object()};
  const Argument settings_arg{"write_settings", "settings", Json::object()};
  const std::optional<Json> missing;
  auto with = [](Json object, const char* key, const char* field, Json value) {
    object[key][field] = std::move(value);
    return object;
  };
  auto without = [](Json object, const char* key, const char* field) {
    object[key].erase(field);
    return object;
  };

  struct Case {
    const Argument& arg;
    std::optional<Json> value;  // nullopt: the key is absent
    std::string reason;         // after "invalid args `key` for command `name`: "
  };
  const Case cases[] = {
      {model_id, missing, "command install_model missing required key modelId"},
      {model_id, Json(nullptr), "invalid type: null, expected a string"},
      {model_id, Json(7), "invalid type: integer `7`, expected a string"},
      {model_id, Json(-2), "invalid type: integer `-2`, expected a string"},
      {model_id, Json(1.5), "invalid type: floating point `1.5`, expected a string"},
      {model_id, Json(true), "invalid type: boolean `true`, expected a string"},
      {model_id, Json::array({"m"}), "invalid type: sequence, expected a string"},
      {model_id, Json{{"id", "m"}}, "invalid type: map, expected a string"},
      {model_id, Json("m"), ""},
      {model_id, Json(""), ""},

      {conversation_id, missing, ""},
      {conversation_id, Json(nullptr), ""},
      {conversation_id, Json("c1"), ""},
      {conversation_id, Json(3), "invalid type: integer `3`, expected a string or null"},
      {conversation_id, Json(false), "invalid type: boolean `false`, expected a string or null"},
      {conversation_id, Json::array(), "invalid type: sequence, expected a string or null"},
      {conversation_id, Json::object(), "invalid type: map, expected a string or null"},

      {patch, missing, "command update_config missing required key patch"},
      {patch, Json(nullptr), ""},
      {patch, Json(5), ""},
      {patch, Json(true), ""},
      {patch, Json("x"), ""},
      {patch, Json::array({1}), ""},
      {patch, Json{{"a", {{"b", 1}}}}, ""},

      {settings_arg, missing, "command write_settings missing required key settings"},
      {settings_arg, Json(nullptr), "invalid type: null, expected struct AppSettings"},
      {settings_arg, Json(5), "invalid type: integer `5`, expected struct AppSettings"},
      {settings_arg, Json(true), "invalid type: boolean `true`, expected struct AppSettings"},
      {settings_arg, Json("x"), "invalid type: string \"x\", expected struct AppSettings"},
      {settings_arg, Json::array({settings}), "invalid type: sequence, expected struct AppSettings"},
      {settings_arg, Json::object(), "missing field `storageDirectory`"},
      {settings_arg, with(settings, "notifications", "extra", 1), ""},
      {settings_arg, settings, ""},
      {settings_arg,
       [&] {
         Json s = settings;
         s["launchAtStartup"] = "yes";
         return s;
       }(),
       "invalid type: string \"yes\", expected a boolean"},
      {settings_arg, without(settings, "notifications", "downloadComplete"), "missing field `downloadComplete`"},
      {settings_arg, with(settings, "notifications", "updateAlerts", nullptr),
       "invalid type: null, expected a boolean"},
  };
  int reached = 0;
  for (const auto& c : cases) {
    Json args = c.arg.others;
    args["unused"] = Json::array({1, {{"x", nullptr}}});
    if (c.value) args[c.arg.key] = *c.value;
    SCOPED_TRACE(std::string(c.arg.command) + " " + args.dump());
    Call r = call(c.arg.command, args);
    ASSERT_TRUE(r.handled);
    if (c.reason.empty()) {
      EXPECT_TRUE(r.answer.ok) << r.answer.value.dump();
      ++reached;
    } else {
      EXPECT_FALSE(r.answer.ok);
      EXPECT_EQ(r.answer.value,
                OrderedJson(fmt::format("invalid args `{}` for command `{}`: {}", c.arg.key, c.arg.command, c.reason)));
    }
  }
  EXPECT_EQ(handler_calls(), reached) << "a refused call never reaches its handler";
}

// Arguments that are not an object have no members, and a call with
// several bad arguments is refused for the first in the command's order,
// whatever order the members came in.
TEST_F(DispatcherTest, TheFirstBadArgumentInDeclarationOrderIsNamed) {
  const std::vector<Refusal> cases = {
      {"install_model", Json(nullptr),
       "invalid args `modelId` for command `install_model`: command install_model missing required key modelId"},
      {"install_model", Json::array({"m"}),
       "invalid args `modelId` for command `install_model`: command install_model missing required key modelId"},
      {"send_chat_message", Json{{"modelId", 1}, {"message", 2}, {"conversationId", 3}},
       "invalid args `message` for command `send_chat_message`: invalid type: integer `2`, expected a string"},
      {"send_chat_message", Json{{"message", "hi"}, {"conversationId", 3}},
       "invalid args `modelId` for command `send_chat_message`: command send_chat_message missing required key "
       "modelId"},
      {"enhance_prompt", Json{{"modelId", 1}},
       "invalid args `prompt` for command `enhance_prompt`: command enhance_prompt missing required key prompt"},
      {"verify_phone", Json{{"email", "e"}, {"code", 5}},
       "invalid args `phone` for command `verify_phone`: command verify_phone missing required key phone"},
      {"install_skill_pack",
       Json{{"id", "i"},
            {"name", "n"},
            {"version", "v"},
            {"skillType", "t"},
            {"keywords", "[]"},
            {"systemPrompt", "p"},
            {"rules", "r"},
            {"downloadUrl", 1}},
       "invalid args `description` for command `install_skill_pack`: command install_skill_pack missing required key "
       "description"},
  };
  expect_refused(cases);
}

// A typed handler receives the record its entry reads: absent and null
// optional members as none, members it does not take left out.
struct NoteArgs {
  std::string title;
  std::optional<std::string> body;
  Json extra;
};
infra::json::Record<NoteArgs> note_args() {
  return infra::json::Record<NoteArgs>("struct NoteArgs")
      .required("title", &NoteArgs::title, infra::json::string_value())
      .optional("noteBody", &NoteArgs::body, commands::optional_string())
      .optional("extra", &NoteArgs::extra, infra::json::any_json());
}
CommandResult note_handler(CommandContext&, const NoteArgs& args) {
  return OrderedJson{{"title", args.title},
                     {"body", args.body ? OrderedJson(*args.body) : OrderedJson(nullptr)},
                     {"extra", OrderedJson::parse(args.extra.dump())}};
}

TEST_F(DispatcherTest, TypedHandlersReceiveTheirRecord) {
  const std::vector<CommandSpec> table = {{"note", note_args(), RunMode::Sync, note_handler}};
  ASSERT_EQ(table[0].args.size(), 3u);
  EXPECT_EQ(table[0].args[0].key, "title");
  EXPECT_FALSE(table[0].args[0].optional);
  EXPECT_EQ(table[0].args[1].key, "noteBody");
  EXPECT_TRUE(table[0].args[1].optional);
  struct Case {
    Json args;
    const char* answer;
  };
  const Case cases[] = {
      {Json{{"title", "t"}}, R"({"title":"t","body":null,"extra":null})"},
      {Json{{"title", "t"}, {"noteBody", nullptr}}, R"({"title":"t","body":null,"extra":null})"},
      {Json{{"title", "t"}, {"noteBody", "b"}, {"other", 1}}, R"({"title":"t","body":"b","extra":null})"},
      {Json{{"extra", {1, 2}}, {"title", ""}}, R"({"title":"","body":null,"extra":[1,2]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    std::optional<Answer> got;
    ASSERT_TRUE(dispatch_command(
        ctx, "note", c.args, [&](Answer a) { got = std::move(a); }, table));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->value.dump(), c.answer);
  }
  // Binding names the first argument that cannot be read, and the
  // dispatcher words it for the page.
  const commands::Binding refused = table[0].bind(Json{{"noteBody", "b"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "title");
  EXPECT_EQ(refused.error().invalid, std::nullopt);
  std::optional<Answer> got;
  ASSERT_TRUE(dispatch_command(
      ctx, "note", Json{{"noteBody", "b"}}, [&](Answer a) { got = std::move(a); }, table));
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ok);
  EXPECT_EQ(got->value,
            OrderedJson("invalid args `title` for command `note`: command note missing required key title"));
}

// A call's arguments are read once, whether it is refused, runs on the
// calling thread or runs as a task; the task runs with the record read on
// the calling thread.
std::atomic<int> title_reads{0};
infra::json::Record<NoteArgs> counted_note_args() {
  const infra::json::Reader<std::string> text = infra::json::string_value();
  return infra::json::Record<NoteArgs>("struct NoteArgs")
      .required("title", &NoteArgs::title,
                infra::json::Reader<std::string>(
                    [text](const infra::json::Node& node, std::string& out, infra::json::Walk& walk) {
                      ++title_reads;
                      return text(node, out, walk);
                    }));
}

TEST_F(DispatcherTest, ArgumentsAreReadOncePerCall) {
  const std::vector<CommandSpec> table = {{"note_now", counted_note_args(), RunMode::Sync, note_handler},
                                          {"note_later", counted_note_args(), RunMode::Async, note_handler}};
  struct Case {
    const char* name;
    Json args;
    bool ok;
  };
  const Case cases[] = {
      {"note_now", Json{{"title", "t"}}, true},
      {"note_later", Json{{"title", "t"}}, true},
      {"note_now", Json{{"title", 1}}, false},
      {"note_later", Json{{"title", 1}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    title_reads = 0;
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    ASSERT_TRUE(dispatch_command(
        ctx, c.name, c.args, [promise](Answer a) { promise->set_value(std::move(a)); }, table));
    app.join_tasks();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Answer answer = future.get();
    EXPECT_EQ(answer.ok, c.ok) << answer.value.dump();
    if (c.ok) {
      EXPECT_EQ(answer.value["title"], "t");
    }
    EXPECT_EQ(title_reads, 1);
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

// An asynchronous command's bad argument is refused on the calling thread
// before dispatch_command returns: no task is started for it.
TEST_F(DispatcherTest, AsyncArgumentErrorIsAnsweredAtOnce) {
  std::atomic<int> submitted{0};
  infra::Executor counting([&submitted](std::function<void()>) -> Status {
    ++submitted;
    return {};
  });
  ctx.tasks = &counting;
  std::optional<Answer> got;
  std::thread::id answered_on;
  ASSERT_TRUE(dispatch_command(
      ctx, "install_model", Json::object(),
      [&](Answer a) {
        got = std::move(a);
        answered_on = std::this_thread::get_id();
      },
      kHandlers));
  ASSERT_TRUE(got) << "answered before dispatch_command returned";
  EXPECT_FALSE(got->ok);
  EXPECT_EQ(got->value, OrderedJson("invalid args `modelId` for command `install_model`: command install_model "
                                    "missing required key modelId"));
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  EXPECT_EQ(submitted, 0);
  EXPECT_EQ(handler_calls(), 0);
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
      if (spec.name == "check_for_update") spec = with_handler(spec, gated_handler);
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
