/*
 * Runs send_chat_message end to end through ChatHarness, which starts a streaming chat server set
 * up by FAKE_LLAMA_* environment values and records the app's emitted events. The tests check the
 * order and payloads of the chat-skill-pack, chat-token and chat-stream-done events, the exact
 * request body, and that the returned conversation matches what the database holds. They also
 * check that each reply stream is ended exactly once. On failure, the stored user message is kept
 * and no reply or done event appears. Blank input and a poisoned config lock are refused before
 * anything is stored, sent or emitted, and long histories are cut to the newest messages.
 */
#include "commands/chat/send_chat.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <optional>
#include <regex>

#include "commands/chat/prompts.hpp"
#include "commands/extensions/skill_store.hpp"
#include "state/app_state.hpp"
#include "support/chat_harness.hpp"
#include "support/fake_http_servers.hpp"

namespace zolvar::commands::chat {
namespace {

using testing::ChatHarness;

// Event names in emission order, for comparing whole sequences at once.
std::vector<std::string> names(const std::vector<testing::EmittedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

// Accepts only UTC times written with a "+00:00" offset, with either no fraction or one of 3, 6 or
// 9 digits.
bool is_rfc3339_utc(const std::string& text) {
  static const std::regex pattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  return std::regex_match(text, pattern);
}

// Json objects dump with keys in ascending order, so "content" comes before "role" as in the
// request bodies.
Json system_message(const std::string& content) { return Json{{"content", content}, {"role", "system"}}; }

// The message has spaces around it. The title is trimmed to "Hello there", while the stored user
// content and the sent body keep the text as typed.
TEST(SendChatMessage, StreamsStoresAndReturnsTheConversation) {
  ChatHarness h;
  h.start_server({{"FAKE_LLAMA_TOKENS", R"(["Hel","lo"," wör","ld"])"}});
  const std::string message = "  Hello there  ";
  auto result = send_chat_message(*h.state, h.app, message, "m1", std::nullopt);
  ASSERT_TRUE(result) << result.error().message();

  const std::string id = result->conversation.id;
  EXPECT_TRUE(testing::is_uuid_v4(id)) << id;
  EXPECT_EQ(result->conversation.title, "Hello there");
  EXPECT_EQ(result->conversation.model_id, "m1");
  ASSERT_EQ(result->messages.size(), 2u);
  const auto& user = result->messages[0];
  const auto& assistant = result->messages[1];
  EXPECT_EQ(user.role, "user");
  EXPECT_EQ(user.content, message);  // stored as typed
  EXPECT_EQ(assistant.role, "assistant");
  EXPECT_EQ(assistant.content, "Hello wörld");
  EXPECT_TRUE(testing::is_uuid_v4(user.id));
  EXPECT_TRUE(testing::is_uuid_v4(assistant.id));
  EXPECT_NE(user.id, assistant.id);
  for (const auto& m : result->messages) {
    EXPECT_EQ(m.model_id, "m1");
    EXPECT_TRUE(is_rfc3339_utc(m.timestamp)) << m.timestamp;
  }
  // The conversation's created_at is the user message's time and updated_at is the assistant's, so
  // one send sets both.
  EXPECT_EQ(result->conversation.created_at, user.timestamp);
  EXPECT_EQ(result->conversation.updated_at, assistant.timestamp);
  EXPECT_LE(user.timestamp, assistant.timestamp);
  EXPECT_FALSE(to_json(*result).contains("skillPackUsed"));

  // Tokens carry the text so far; the done event comes last.
  const auto events = h.app.events();
  EXPECT_EQ(names(events),
            (std::vector<std::string>{"chat-token", "chat-token", "chat-token", "chat-token", "chat-stream-done"}));
  // fullContent accumulates: after "Hel" and "lo" it is "Hello", and after "ld" it is "Hello
  // wörld", the stored reply.
  const std::vector<std::pair<std::string, std::string>> expected_tokens = {
      {"Hel", "Hel"}, {"lo", "Hello"}, {" wör", "Hello wör"}, {"ld", "Hello wörld"}};
  for (std::size_t i = 0; i < expected_tokens.size(); ++i) {
    EXPECT_EQ(events[i].payload, (Json{{"conversationId", id},
                                       {"fullContent", expected_tokens[i].second},
                                       {"token", expected_tokens[i].first}}));
  }
  EXPECT_EQ(events.back().payload, (Json{{"conversationId", id}}));

  // The request body byte for byte: keys ascending, default prompt first.
  const auto requests = h.requests();
  ASSERT_EQ(requests.size(), 1u);
  // With no skill pack the default assistant prompt leads. Only max_tokens, messages, model and
  // stream are sent.
  const Json expected_body = {{"max_tokens", 2048},
                              {"messages", Json::array({system_message(std::string(DEFAULT_ASSISTANT_PROMPT)),
                                                        Json{{"content", message}, {"role", "user"}}})},
                              {"model", "m1"},
                              {"stream", true}};
  EXPECT_EQ(requests[0], expected_body.dump());

  // What was returned is what is stored.
  auto stored = load_conversation_with_messages(*h.state->db, id);
  // Loading the conversation again must give the same JSON as the returned value.
  ASSERT_TRUE(stored);
  EXPECT_EQ(to_json(*stored), to_json(*result));
}

// The message mentions rust and the installed pack is chosen. Its chat-skill-pack event goes out
// before any token, and its filled prompt replaces the default system message.
TEST(SendChatMessage, AnnouncesTheChosenSkillPackFirst) {
  ChatHarness h;
  h.start_server({{"FAKE_LLAMA_TOKENS", R"(["ok"])"}});
  extensions::SkillPackInstall pack{"rust",        "Rustacean",  "1.0", "language",  R"(["cargo","RUST"])",
                                    "Write Rust.", "No unsafe.", "",    std::nullopt};
  ASSERT_TRUE(extensions::install_skill_pack(*h.state, pack));

  auto result = send_chat_message(*h.state, h.app, "help with rust", "m1", std::string("conv-1"));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->conversation.id, "conv-1");  // an unknown id is used as given
  EXPECT_EQ(result->skill_pack_used, "Rustacean");
  EXPECT_EQ(to_json(*result)["skillPackUsed"], "Rustacean");

  const auto events = h.app.events();
  EXPECT_EQ(names(events), (std::vector<std::string>{"chat-skill-pack", "chat-token", "chat-stream-done"}));
  EXPECT_EQ(events[0].payload, (Json{{"conversationId", "conv-1"}, {"skillPackName", "Rustacean"}}));

  const Json body = Json::parse(h.requests().at(0));
  EXPECT_EQ(body["messages"][0], system_message(fill_skill_pack_prompt("Rustacean", "Write Rust.", "No unsafe.")));
}

// Notes how many messages were stored when each event went out.
class StoreWatchingShell : public testing::FakeAppHandle {
 public:
  explicit StoreWatchingShell(Database& db) : db_(db) {}
  void record(testing::EmittedEvent event) override {
    const auto id = event.payload.at("conversationId").get<std::string>();
    auto loaded = load_conversation_with_messages(db_, id);
    stored_at_event.emplace_back(event.name, loaded ? loaded->messages.size() : 0);
    FakeAppHandle::record(std::move(event));
  }
  std::vector<std::pair<std::string, std::size_t>> stored_at_event;

 private:
  Database& db_;
};

// Every event, the done event included, sees exactly one stored message. The user message is
// stored before the first event, and the reply only after chat-stream-done.
TEST(SendChatMessage, EveryEventPrecedesTheStoredReply) {
  ChatHarness h;
  h.start_server({{"FAKE_LLAMA_TOKENS", R"(["a","b"])"}});
  extensions::SkillPackInstall pack{"p", "Pack", "1", "language", R"(["word"])", "", "", "", std::nullopt};
  ASSERT_TRUE(extensions::install_skill_pack(*h.state, pack));
  StoreWatchingShell shell(*h.state->db);
  auto result = send_chat_message(*h.state, shell, "a word", "m1", std::nullopt);
  ASSERT_TRUE(result) << result.error().message();
  using Seen = std::vector<std::pair<std::string, std::size_t>>;
  EXPECT_EQ(shell.stored_at_event,
            (Seen{{"chat-skill-pack", 1}, {"chat-token", 1}, {"chat-token", 1}, {"chat-stream-done", 1}}));
  EXPECT_EQ(result->messages.size(), 2u);
}

// The tokens "", " " and "\n" are still emitted as they come, with fullContent " \n", but a reply
// of only white space is stored as "No response generated.".
TEST(SendChatMessage, BlankReplyIsStoredAsNoResponse) {
  ChatHarness h;
  h.start_server({{"FAKE_LLAMA_TOKENS", R"(["", " ", "\n"])"}});
  auto result = send_chat_message(*h.state, h.app, "hi", "m1", std::nullopt);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->messages.at(1).content, "No response generated.");
  const auto tokens = h.app.events_named("chat-token");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].payload["token"], "");
  EXPECT_EQ(tokens[2].payload["fullContent"], " \n");
  EXPECT_EQ(h.app.events_named("chat-stream-done").size(), 1u);
}

// Each event's text must match event_payload_text for the whole payload object. The tokens include
// quotes, backslashes, control characters, a surrogate pair, U+2028 and "</script>", and the
// conversation id has quotes and a backslash.
TEST(SendChatMessage, TokenEventsCarryTheBytesOfTheWholePayloadObject) {
  ChatHarness h;
  h.start_server(
      {{"FAKE_LLAMA_TOKENS",
        R"(["Say \"hi\"", " \\ back", "\n\t\u0001\u001f", " w\u00f6rld", " \ud83d\ude00", "\u2028", "</script>"])"}});
  const std::string id = "conv \"quoted\" \\ \u00e9";
  auto result = send_chat_message(*h.state, h.app, "hi", "m1", id);
  ASSERT_TRUE(result) << result.error().message();
  const auto tokens = h.app.events_named("chat-token");
  ASSERT_EQ(tokens.size(), 7u);
  std::string full;
  for (const auto& e : tokens) {
    const std::string token = e.payload.at("token").get<std::string>();
    full += token;
    Json whole = Json::object();
    whole["conversationId"] = id;
    whole["fullContent"] = full;
    whole["token"] = token;
    EXPECT_EQ(e.text, shell::event_payload_text(whole));
  }
  EXPECT_EQ(full, "Say \"hi\" \\ back\n\t\x01\x1f w\u00f6rld \U0001F600\u2028</script>");
  EXPECT_EQ(result->messages.at(1).content, full);
}

// A sink may keep a reply's latest payload until the reply's end, so every
// reply is ended once, after its last piece, also when its stream fails.
TEST(SendChatMessage, EveryReplyIsEndedOnceAfterItsLastPiece) {
  // Each entry pairs a stream with a flag that is set only on its end. The no-server case still
  // logs one end, and log.size() - 1 equals the token count, so each token adds one piece and the
  // end adds one.
  const std::vector<std::pair<std::string, std::map<std::string, std::string>>> cases = {
      {"whole reply", {{"FAKE_LLAMA_TOKENS", R"(["a","b","c"])"}}},
      {"stream cut mid-body", {{"FAKE_LLAMA_TOKENS", R"(["a","b","c","d"])"}, {"FAKE_LLAMA_CUT_AFTER", "2"}}},
      {"no server", {}},
  };
  for (const auto& [name, env] : cases) {
    SCOPED_TRACE(name);
    ChatHarness h;
    if (env.empty()) {
      h.point_at_refused_port();
    } else {
      h.start_server(env);
    }
    (void)send_chat_message(*h.state, h.app, "question", "m1", std::string("c1"));
    const auto log = h.app.reply_log();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().second) << "the reply's end comes last";
    for (std::size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].first, log.back().first) << "one stream per call";
      if (i + 1 < log.size()) EXPECT_FALSE(log[i].second) << "one end, after every piece";
    }
    EXPECT_EQ(log.size() - 1, h.app.events_named("chat-token").size());
  }
}

// The failures after the user's message was stored: that message stays, no
// reply is stored and the done event is never sent.
struct FailureCase {
  std::string name;
  // With an empty map and no reply, the runtime is pointed at a port nothing listens on.
  std::map<std::string, std::string> server_env;  // no server when empty (and no reply)
  ErrorKind kind;
  std::string detail_prefix;
  // chat-token events expected before the failure, such as 2 when FAKE_LLAMA_CUT_AFTER is "2".
  std::size_t tokens_before_failure;
  // Answered by an in-process server instead of the fake llama-server.
  std::optional<testing::FakeReply> reply = std::nullopt;
  // The first field is the idle limit used by the silence cases; the second, 64 << 10 = 65536, is
  // the line limit named in the expected message.
  ChatOptions options = {};
};

// The fake's streamed line for one token.
std::string token_line(const std::string& token) {
  // One server-sent-events data line for a single delta, ended by a blank line.
  return "data: " + Json{{"choices", Json::array({Json{{"delta", Json{{"content", token}}}}})}}.dump() + "\n\n";
}

// The head comes only after 5 s, well past the 1 s idle limit used with it.
testing::FakeReply silent_before_head() {
  auto reply = testing::FakeReply::text(200, token_line("late"), "text/event-stream");
  reply.delay_before_head = std::chrono::seconds(5);
  return reply;
}

// The slow case's first piece is exactly the first token line, so one token arrives before the 5 s
// stall. In the long-line case, a 1 MiB line sent in 16 KiB pieces passes the 65536-byte limit
// after the "a" token.
TEST(SendChatMessage, FailuresAfterTheUserMessageKeepIt) {
  const std::vector<FailureCase> cases = {
      {"no server", {}, ErrorKind::RuntimeError, "Runtime is not running. Please start the runtime first.", 0},
      {"error status",
       {{"FAKE_LLAMA_CHAT_ERROR_STATUS", "503"}, {"FAKE_LLAMA_CHAT_ERROR_MESSAGE", "busy"}},
       ErrorKind::RuntimeError,
       "Runtime returned status 503 Service Unavailable",
       0},
      {"stream cut mid-body",
       {{"FAKE_LLAMA_TOKENS", R"(["a","b","c","d"])"}, {"FAKE_LLAMA_CUT_AFTER", "2"}},
       ErrorKind::NetworkError,
       "Stream error: ",
       2},
      // Silence for the idle limit fails the stream, before the head and after
      // it (libcurl measures over a window of a few seconds, so the stalls
      // are well past a 1 s limit).
      {"silent before the head",
       {},
       ErrorKind::NetworkError,
       "Stream error: ",
       0,
       silent_before_head(),
       ChatOptions{std::chrono::seconds(1)}},
      {"silent after a token",
       {},
       ErrorKind::NetworkError,
       "Stream error: ",
       1,
       testing::FakeReply::trickle(token_line("a") + token_line("b"), token_line("a").size(), std::chrono::seconds(5)),
       ChatOptions{std::chrono::seconds(1)}},
      {"line without end past the limit",
       {},
       ErrorKind::NetworkError,
       "Stream error: a stream line is longer than 65536 bytes",
       1,
       testing::FakeReply::chunked(token_line("a") + "data: " + std::string(1 << 20, 'x'), 16 << 10),
       ChatOptions{std::nullopt, 64 << 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatHarness h;
    testing::FakeHttpServer server;
    // Each case gets a fresh harness and server, so stored rows and events from one case never
    // reach the next.
    if (c.reply) {
      server.on_post("/v1/chat/completions", *c.reply);
      h.point_at(server.port());
    } else if (c.server_env.empty()) {
      h.point_at_refused_port();
    } else {
      h.start_server(c.server_env);
    }
    auto result = send_chat_message(*h.state, h.app, "question", "m1", std::string("c1"), c.options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_TRUE(result.error().detail().starts_with(c.detail_prefix)) << result.error().detail();
    EXPECT_EQ(h.app.events_named("chat-token").size(), c.tokens_before_failure);
    EXPECT_TRUE(h.app.events_named("chat-stream-done").empty());
    // The conversation "c1" must still exist holding only the user's "question".
    auto stored = load_conversation_with_messages(*h.state->db, "c1");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->messages.size(), 1u);
    EXPECT_EQ(stored->messages[0].content, "question");
  }
}

// Text the code treats as blank is refused with a generic error, leaving no conversation, request
// or event.
TEST(SendChatMessage, BlankMessageIsRefusedBeforeAnythingIsStored) {
  ChatHarness h;
  h.start_server();
  auto result = send_chat_message(*h.state, h.app, " \n\t\xC2\xA0", "m1", std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ZolvarError::generic("Message cannot be empty"));
  EXPECT_TRUE(list_recent_conversations(*h.state->db)->empty());
  EXPECT_TRUE(h.requests().empty());
  EXPECT_TRUE(h.app.events().empty());
}

// The lock error carries the code "GENERIC_ERROR" and is raised before any row, request or event.
TEST(SendChatMessage, PoisonedConfigLockIsRefusedBeforeAnythingIsStored) {
  ChatHarness h;
  h.start_server();
  h.state->config.poison();
  auto result = send_chat_message(*h.state, h.app, "hello", "m1", std::string("c1"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ZolvarError::generic("Config lock: poisoned lock: another task failed inside"));
  EXPECT_EQ(result.error().code(), "GENERIC_ERROR");
  EXPECT_TRUE(list_recent_conversations(*h.state->db)->empty());
  EXPECT_TRUE(h.requests().empty());
  EXPECT_TRUE(h.app.events().empty());
}

// 30 history messages plus the new one make 31. Only the newest 20 go out, m12 to m30 and then
// "latest", after the system message. The row keeps its first title and creation time, and the
// body uses the model passed in, "m2".
TEST(SendChatMessage, LongConversationSendsTheNewestTwentyAndKeepsItsRow) {
  ChatHarness h;
  h.start_server({{"FAKE_LLAMA_TOKENS", R"(["fine"])"}});
  for (int i = 1; i <= 30; ++i) {
    h.store_message("long", i % 2 ? "user" : "assistant", "m" + std::to_string(i),
                    fmt::format("2020-01-01T00:00:{:02}+00:00", i));
  }
  auto result = send_chat_message(*h.state, h.app, "latest", "m2", std::string("long"));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->conversation.title, "m1");
  EXPECT_EQ(result->conversation.model_id, "m");
  EXPECT_EQ(result->conversation.created_at, "2020-01-01T00:00:01+00:00");
  // 30 stored messages plus the new user message and the reply give 32.
  EXPECT_EQ(result->messages.size(), 32u);

  const Json body = Json::parse(h.requests().at(0));
  const Json& sent = body["messages"];
  ASSERT_EQ(sent.size(), 21u);  // system message + 20 newest
  EXPECT_EQ(sent[0]["role"], "system");
  EXPECT_EQ(sent[1]["content"], "m12");
  EXPECT_EQ(sent[19]["content"], "m30");
  EXPECT_EQ(sent[20], (Json{{"content", "latest"}, {"role", "user"}}));
  EXPECT_EQ(body["model"], "m2");
}

}  // namespace
}  // namespace zolvar::commands::chat
