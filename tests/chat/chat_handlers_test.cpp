// The conversation commands as the page calls them: through the dispatcher,
// with the answers (resolved values and error objects) byte for byte.
#include "commands/chat/handlers.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>

#include "commands/chat/conversation_store.hpp"
#include "commands/extensions/skill_store.hpp"
#include "dispatch/dispatcher.hpp"
#include "state/app_state.hpp"
#include "support/chat_harness.hpp"
#include "support/fake_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::commands::chat {
namespace {

constexpr const char* kT1 = "2024-05-01T10:00:01+00:00";
constexpr const char* kT2 = "2024-05-01T10:00:02+00:00";

class ConversationCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The title and the user message are both stored as "  Hello  ". The listing below shows the
    // title trimmed to "Hello", while the message content keeps its blanks.
    ASSERT_TRUE(insert_conversation(db(), "c1", "  Hello  ", "m1", kT1));
    ASSERT_TRUE(insert_message(db(), MessageRole::User, "u1", "c1", "  Hello  ", "m1", kT1));
    ASSERT_TRUE(insert_message(db(), MessageRole::Assistant, "a1", "c1", "Hi", "m1", kT2));
  }

  Database& db() { return *state->db; }

  // The one answer of a synchronous command, written compactly.
  std::pair<bool, std::string> call(std::string_view name, const Json& args) {
    // This holds the single answer. If the dispatcher never calls the callback, it stays empty,
    // and the test reports that as a failure instead of dereferencing it.
    std::optional<dispatch::Answer> got;
    // The return value says whether chat_commands() knew the name. For these commands the answer
    // arrives through the callback before dispatch_command returns.
    const bool handled = dispatch::dispatch_command(
        ctx, name, args, [&](dispatch::Answer a) { got = std::move(a); }, chat_commands());
    // An unhandled name fails the test here, but the check for a missing answer below still runs.
    EXPECT_TRUE(handled);
    if (!got) {
      ADD_FAILURE() << name << " was not answered";
      return {false, ""};
    }
    // Values and error objects are compared as their compact dump, so key order and spacing are
    // part of what every test checks.
    return {got->ok, got->value.dump()};
  }

  testing::TempDir dir;
  // Members initialise in declaration order, so dir exists before make_test_state uses its path.
  // ctx is built last, from state and app.
  std::shared_ptr<AppState> state = testing::make_test_state(dir.path());
  testing::FakeAppHandle app;
  commands::CommandContext ctx = app.context(state, false);
};

TEST_F(ConversationCommands, ListOpenAndDelete) {
  // This is the conversation object without its closing brace. The listing closes it with "}", and
  // the full conversation extends it with messages. updatedAt is kT2, the time of the latest
  // message.
  const std::string conversation =
      fmt::format(R"({{"id":"c1","title":"Hello","modelId":"m1","createdAt":"{}","updatedAt":"{}")", kT1, kT2);
  EXPECT_EQ(call("get_conversations", Json::object()), std::make_pair(true, "[" + conversation + "}]"));
  EXPECT_EQ(call("get_conversation", Json{{"conversationId", "c1"}}),
            std::make_pair(
                true, conversation +
                          fmt::format(
                              R"(,"messages":[)"
                              R"({{"id":"u1","role":"user","content":"  Hello  ","timestamp":"{0}","modelId":"m1"}},)"
                              R"({{"id":"a1","role":"assistant","content":"Hi","timestamp":"{1}","modelId":"m1"}}]}})",
                              kT1, kT2)));
  // A successful delete resolves to JSON null.
  EXPECT_EQ(call("delete_conversation", Json{{"conversationId", "c1"}}), std::make_pair(true, std::string("null")));
  EXPECT_EQ(call("get_conversations", Json::object()), std::make_pair(true, std::string("[]")));
  // Once the conversation is gone, the command rejects with the generic error object rather than
  // resolving null.
  EXPECT_EQ(call("get_conversation", Json{{"conversationId", "c1"}}),
            std::make_pair(false, std::string(R"({"code":"GENERIC_ERROR","message":"Conversation not found"})")));
}

TEST_F(ConversationCommands, DeletingAnUnknownIdAnswersNull) {
  // An id that matches nothing still resolves null, and c1 keeps both of its messages.
  EXPECT_EQ(call("delete_conversation", Json{{"conversationId", "never"}}), std::make_pair(true, std::string("null")));
  EXPECT_EQ(load_chat_history(db(), "c1")->size(), 2u);
}

TEST_F(ConversationCommands, MissingOrWrongConversationIdIsRefusedBeforeTheStore) {
  // Three shapes of argument: key absent, wrong type, and explicit null.
  for (const Json& args : {Json::object(), Json{{"conversationId", 7}}, Json{{"conversationId", nullptr}}}) {
    SCOPED_TRACE(args.dump());
    for (const char* name : {"get_conversation", "delete_conversation"}) {
      const auto [ok, value] = call(name, args);
      EXPECT_FALSE(ok);
      // The dispatcher rejects these with a bare JSON string, not a code/message object like the
      // store errors.
      EXPECT_TRUE(Json::parse(value).is_string()) << value;  // the dispatcher's plain text
    }
  }
  // c1 is still listed, so delete_conversation with bad arguments did not reach the store.
  EXPECT_EQ(list_recent_conversations(db())->size(), 1u);
}

TEST_F(ConversationCommands, PoisonedConnectionAnswersTheDatabaseError) {
  db().poison_for_testing();
  // After poisoning, all three commands must reject with exactly this payload.
  const std::string error = Database::poisoned().payload().dump();
  for (const auto& [name, args] :
       std::vector<std::pair<const char*, Json>>{{"get_conversations", Json::object()},
                                                 {"get_conversation", Json{{"conversationId", "c1"}}},
                                                 {"delete_conversation", Json{{"conversationId", "c1"}}}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name, args), std::make_pair(false, error));
  }
}

// send_chat_message runs as a task; its answer is the stored conversation
// with skillPackUsed written last, exactly once.
TEST(SendChatMessageCommand, AnswersTheConversationWithTheChosenPack) {
  testing::ChatHarness h;
  // The server answers with a fixed list of tokens. The reply content "ok" checked below is those
  // two tokens joined.
  h.start_server({{"FAKE_LLAMA_TOKENS", R"(["o","k"])"}});
  // This installs a pack that lists "python". The message "python please" is expected to select
  // it, and the answer reports the pack by its name "Pythonista".
  ASSERT_TRUE(extensions::install_skill_pack(
      *h.state, {"py", "Pythonista", "1", "language", R"(["python"])", "Write Python.", "", "", std::nullopt}));
  commands::CommandContext ctx = h.app.context(h.state, false);
  std::optional<dispatch::Answer> got;
  ASSERT_TRUE(dispatch::dispatch_command(
      ctx, "send_chat_message", Json{{"message", "python please"}, {"modelId", "m1"}, {"conversationId", nullptr}},
      [&](dispatch::Answer a) { got = std::move(a); }, chat_commands()));
  // The command runs as a task, so the answer is read only after every task has been joined.
  h.app.join_tasks();
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->ok) << got->value.dump();
  const OrderedJson& value = got->value;
  // This collects the keys in insertion order to check that skillPackUsed comes after messages.
  std::vector<std::string> keys;
  for (const auto& item : value.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "modelId", "createdAt", "updatedAt", "messages",
                                            "skillPackUsed"}));
  // No conversation id was given, so a new version-4 UUID was generated.
  EXPECT_TRUE(testing::is_uuid_v4(value["id"].get<std::string>()));
  EXPECT_EQ(value["skillPackUsed"], "Pythonista");
  // The two messages are the stored user message and the assistant reply.
  ASSERT_EQ(value["messages"].size(), 2u);
  EXPECT_EQ(value["messages"][1]["content"], "ok");
  EXPECT_FALSE(value["messages"][1].contains("skillPackUsed"));  // stored messages never carry it
}

TEST(SendChatMessageCommand, NoServerRejectsWithTheRuntimeErrorObject) {
  testing::ChatHarness h;
  // Connections to this port are refused, so the send fails without any server answering.
  h.point_at_refused_port();
  commands::CommandContext ctx = h.app.context(h.state, false);
  std::optional<dispatch::Answer> got;
  ASSERT_TRUE(dispatch::dispatch_command(
      ctx, "send_chat_message", Json{{"message", "hi"}, {"modelId", "m1"}},
      [&](dispatch::Answer a) { got = std::move(a); }, chat_commands()));
  h.app.join_tasks();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ok);
  // The failure is wrapped as RUNTIME_ERROR, with its message prefixed by "Runtime error: ".
  EXPECT_EQ(
      got->value.dump(),
      R"({"code":"RUNTIME_ERROR","message":"Runtime error: Runtime is not running. Please start the runtime first."})");
}

}  // namespace
}  // namespace zolvar::commands::chat
