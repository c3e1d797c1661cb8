// POST /v1/chat against the fake llama-server, read off a real connection:
// the event sequences byte for byte, what the inference server is sent, and
// what happens when the client goes away.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/event_channel.hpp"
#include "api/router.hpp"
#include "api/routes/chat.hpp"
#include "api_harness.hpp"
#include "commands/chat/prompts.hpp"
#include "commands/extensions/skill_store.hpp"
#include "infra/http_client.hpp"
#include "state/app_state.hpp"
#include "support/fake_http_servers.hpp"

namespace zolvar::testing {
namespace {

// Every chat stream opens with this event, and it is the only event sent when the status lock is
// poisoned. Each event is "data: " plus JSON and ends in a blank line, the "\n\n" that events_of
// splits on.
const std::string kProcessing = R"(data: {"type":"status","message":"Processing request..."})"
                                "\n\n";
const std::string kEnhancing = R"(data: {"type":"status","message":"Enhancing prompt..."})"
                               "\n\n";

// The argument is already JSON text, so callers pass quoted strings such as R"("Hel")"; an empty
// token becomes content "".
std::string token(const std::string& json_text) { return R"(data: {"type":"token","content":)" + json_text + "}\n\n"; }
// promptTokens is 0 in every expectation here; completionTokens counts the relayed tokens, e.g. 4
// for ["Hel","lo"," wörld",""], the empty one included.
std::string done(int n) {
  return R"(data: {"type":"done","usage":{"promptTokens":0,"completionTokens":)" + std::to_string(n) + "}}\n\n";
}

// Splits a stream body into its events' JSON, checking the wire form.
std::vector<Json> events_of(const std::string& body) {
  std::vector<Json> out;
  std::size_t at = 0;
  // Each pass checks the "data: " prefix at `at`, parses the JSON between it and the next "\n\n",
  // and steps past that terminator. For "data: {}\n\n", end is 8, substr(6, 2) gives "{}", and at
  // becomes 10, ending the loop. A tail with no terminator is reported and not parsed.
  while (at < body.size()) {
    EXPECT_EQ(body.compare(at, 6, "data: "), 0) << body.substr(at);
    const std::size_t end = body.find("\n\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated event: " << body.substr(at);
      break;
    }
    out.push_back(Json::parse(body.substr(at + 6, end - at - 6)));
    at = end + 2;
  }
  return out;
}

class ChatStream : public ::testing::Test {
 protected:
  void SetUp() override { h.start_api(); }

  // A failed send is recorded and an empty response is returned, so the following body comparisons
  // fail instead of dereferencing an empty result.
  infra::HttpResponse chat(const std::string& body) {
    auto res = infra::HttpClient().send(h.chat_request(body));
    EXPECT_TRUE(res) << (res ? "" : res.error().message);
    return res.value_or(infra::HttpResponse{});
  }

  ApiHarness h;
};

TEST_F(ChatStream, RelaysTokensAndEndsWithUsage) {
  // The last of the four tokens is empty but is still relayed and counted, which is why done(4)
  // follows.
  h.start_server({{"FAKE_LLAMA_TOKENS", R"(["Hel","lo"," wörld",""])"}});
  h.set_runtime_status("running");
  // "stream":false does not change the reply: the assertions below still expect an event stream.
  const auto res = chat(R"({"messages":[{"role":"user","content":"hi"}],"stream":false})");
  EXPECT_EQ(res.head.status, 200);
  EXPECT_EQ(res.head.header("content-type").value_or(""), "text/event-stream");
  EXPECT_EQ(res.head.header("cache-control").value_or(""), "no-cache");
  EXPECT_EQ(res.head.header("access-control-allow-origin").value_or(""), "*");
  EXPECT_EQ(res.body, kProcessing + kEnhancing + token(R"("Hel")") + token(R"("lo")") + token(R"(" wörld")") +
                          token(R"("")") + done(4));

  // The server was asked with the default prompt in front and model "local".
  const auto sent = h.requests();
  // One client chat makes exactly one request to the inference server.
  ASSERT_EQ(sent.size(), 1u);
  const Json req = Json::parse(sent[0]);
  EXPECT_EQ(req["max_tokens"], 2048);
  EXPECT_EQ(req["model"], "local");
  EXPECT_EQ(req["stream"], true);
  ASSERT_EQ(req["messages"].size(), 2u);
  EXPECT_EQ(req["messages"][0]["role"], "system");
  EXPECT_EQ(req["messages"][0]["content"], std::string(commands::chat::DEFAULT_ASSISTANT_PROMPT));
  EXPECT_EQ(req["messages"][1], (Json{{"role", "user"}, {"content", "hi"}}));
}

TEST_F(ChatStream, NotRunningGivesTwoEventsWithStatus200) {
  // In each state that is not running, only the processing event and an error follow, with no
  // enhancing event, and the status stays 200 because the error travels inside the stream.
  for (const std::string status : {"stopped", "starting", "error"}) {
    SCOPED_TRACE(status);
    h.set_runtime_status(status);
    const auto res = chat(R"({"messages":[]})");
    EXPECT_EQ(res.head.status, 200);
    EXPECT_EQ(res.body,
              kProcessing +
                  R"(data: {"type":"error","message":"Runtime is not running. Start it from Zolvar Manager."})"
                  "\n\n");
  }
}

TEST_F(ChatStream, ErrorEventsAfterTheTwoStatusEvents) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;  // empty: nothing listens
    std::string prefix;
    std::size_t tokens;
  };
  const std::vector<Case> cases = {
      {"nothing listens", {}, "Failed to connect to runtime: ", 0},
      {"server refuses",
       {{"FAKE_LLAMA_CHAT_ERROR_STATUS", "500"}, {"FAKE_LLAMA_CHAT_ERROR_MESSAGE", "boom"}},
       R"(Runtime returned 500 Internal Server Error: {"error":{"code":500,"message":"boom","type":"server_error"}})",
       0},
      {"stream breaks off", {{"FAKE_LLAMA_CUT_AFTER", "2"}}, "Stream error: ", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own harness, so a refused port or a server environment does not carry
    // over to the fixture's harness or the next case.
    ApiHarness local;
    local.start_api();
    if (c.env.empty()) {
      local.point_at_refused_port();
    } else {
      local.start_server(c.env);
    }
    local.set_runtime_status("running");
    auto res = infra::HttpClient().send(local.chat_request(R"({"messages":[{"role":"user","content":"x"}]})"));
    ASSERT_TRUE(res);
    const auto events = events_of(res->body);
    // The count is the two status events, the tokens relayed before the failure, and one final
    // error; the cut after 2 tokens gives 5 events.
    ASSERT_EQ(events.size(), 3 + c.tokens);
    EXPECT_EQ(res->body.substr(0, kProcessing.size() + kEnhancing.size()), kProcessing + kEnhancing);
    for (std::size_t i = 2; i < 2 + c.tokens; ++i) EXPECT_EQ(events[i]["type"], "token");
    const Json& last = events.back();
    EXPECT_EQ(last["type"], "error");
    // The error event carries only its type and message.
    EXPECT_EQ(last.size(), 2u);
    const std::string message = last["message"];
    // Only the refusal message is fully fixed. The other two end in a detail that depends on the
    // transport, so only their prefix and a non-empty remainder are checked.
    if (c.name == "server refuses") {
      EXPECT_EQ(message, c.prefix);
    } else {
      EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << message;
      EXPECT_GT(message.size(), c.prefix.size());
    }
  }
}

TEST_F(ChatStream, AnOverlongReplyLineEndsTheStreamWithAnError) {
  // "a", a line past the 16 MiB line limit, "b", then the end marker: the
  // stream ends with one error after "a"; "b" and done never come.
  const auto line = [](const std::string& text) {
    return "data: " + Json{{"choices", Json::array({{{"delta", {{"content", text}}}}})}}.dump() + "\n";
  };
  // 17u << 20 is 17 MiB of 'x', past the 16 MiB (16777216-byte) limit. Sent in 1 MiB chunks, the
  // line arrives in many pieces.
  const std::string body = line("a") + "data: " + std::string(17u << 20, 'x') + "\n" + line("b") + "data: [DONE]\n";
  FakeHttpServer upstream;
  upstream.on_post("/v1/chat/completions", FakeReply::chunked(body, 1 << 20));
  h.point_at(upstream.port());
  h.set_runtime_status("running");
  const auto res = chat(R"({"messages":[]})");
  EXPECT_EQ(res.body,
            kProcessing + kEnhancing + token(R"("a")") +
                R"(data: {"type":"error","message":"Stream error: a stream line is longer than 16777216 bytes"})"
                "\n\n");
}

TEST_F(ChatStream, SkillPackAndContextComeBeforeTheClientsMessages) {
  h.start_server({{"FAKE_LLAMA_TOKENS", R"(["ok"])"}});
  h.set_runtime_status("running");
  {
    auto config = h.state->config.write();
    (*config)->active_model_id = "qwen";
  }
  // The keyword list ["cargo"] is what the last message, "run cargo", matches.
  commands::extensions::SkillPackInstall pack{"rust",           "Rustacean", "1.0", "language",  R"(["cargo"])",
                                              "You know Rust.", "Be brief.", "",    std::nullopt};
  ASSERT_TRUE(commands::extensions::install_skill_pack(*h.state, pack));

  // The pack is matched on the last message, whatever its role.
  const auto res = chat(R"({"messages":[{"role":"user","content":"hello"},{"role":"system","content":"run cargo"}],
    "context":{"workingDir":"/w","command":"x","language":"rust","framework":"axum",
      "files":[{"path":"src/main.rs","content":"fn main() {}","language":"rust"},{"path":"n.txt","content":""}],
      "gitDiff":"+a"}})");
  EXPECT_EQ(res.body, kProcessing + kEnhancing + token(R"("ok")") + done(1));

  const Json req = Json::parse(h.requests().at(0));
  EXPECT_EQ(req["model"], "qwen");
  // The order is the pack's prompt in place of the default one, then the context as a second
  // system message, then the client's messages unchanged.
  ASSERT_EQ(req["messages"].size(), 4u);
  EXPECT_EQ(req["messages"][0]["content"],
            commands::chat::fill_skill_pack_prompt("Rustacean", "You know Rust.", "Be brief."));
  EXPECT_EQ(req["messages"][1]["role"], "system");
  // workingDir and command do not appear. A file without a language gets a bare fence, and empty
  // content leaves an empty line inside it.
  EXPECT_EQ(req["messages"][1]["content"],
            "Context from the user's project:\n\nLanguage: rust\n\nFramework: axum\n\n"
            "File: src/main.rs\n```rust\nfn main() {}\n```\n\nFile: n.txt\n```\n\n```\n\n"
            "Git diff:\n```diff\n+a\n```");
  EXPECT_EQ(req["messages"][2], (Json{{"role", "user"}, {"content", "hello"}}));
  EXPECT_EQ(req["messages"][3], (Json{{"role", "system"}, {"content", "run cargo"}}));
}

TEST(ChatContextMessage, PartsThatAreThere) {
  using api::routes::chat::ChatContext;
  using api::routes::chat::context_message;
  // Working dir and command alone give no context message, because neither is ever rendered; a
  // language that is present but empty still yields a "Language: " part.
  ChatContext unused;
  unused.working_dir = "/w";
  unused.command = "build";
  EXPECT_FALSE(context_message(unused));
  ChatContext empty_language;
  empty_language.language = "";
  EXPECT_EQ(context_message(empty_language), "Context from the user's project:\n\nLanguage: ");
}

TEST_F(ChatStream, EmptyMessagesSendOnlyTheSystemMessage) {
  h.start_server({{"FAKE_LLAMA_TOKENS", R"(["a"])"}});
  h.set_runtime_status("running");
  EXPECT_EQ(chat(R"({"messages":[]})").body, kProcessing + kEnhancing + token(R"("a")") + done(1));
  const Json req = Json::parse(h.requests().at(0));
  ASSERT_EQ(req["messages"].size(), 1u);
  EXPECT_EQ(req["messages"][0]["role"], "system");
}

TEST_F(ChatStream, ClientThatLeavesEndsTheProducerAndTheRequest) {
  // 2,000 tokens 10 ms apart would stream for 20 s.
  h.start_server(
      {{"FAKE_LLAMA_TOKENS", Json(std::vector<std::string>(2000, " w")).dump()}, {"FAKE_LLAMA_TOKEN_DELAY_MS", "10"}});
  h.set_runtime_status("running");
  // Calling serve directly skips the socket and hands the test the stream object, so the receiver
  // can be closed by hand.
  auto reply = api::serve(h.context(), h.post_json("/v1/chat", R"({"messages":[]})"));
  ASSERT_TRUE(reply && reply->stream);
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reply->stream->pop());  // two status events, one token
  reply->stream->close_receiver();
  // The poll stops at 15 s, below the 20 s the whole stream would take, so finishing within it
  // shows the producer stopped because the receiver closed.
  while (!reply->stream->finished() && std::chrono::steady_clock::now() - started < std::chrono::seconds(15))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(reply->stream->finished()) << "the producer kept reading the inference server";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST_F(ChatStream, PoisonedStatusLockEndsTheStreamWithoutErrorOrDone) {
  // With the status lock poisoned the stream ends right after the first event, so the status is
  // read only after "Processing request..." has been sent.
  h.state->runtime_status.poison();
  EXPECT_EQ(chat(R"({"messages":[]})").body, kProcessing);
}

TEST_F(ChatStream, RefusedBodiesNeverReachTheProducer) {
  // A message without content is refused with 422 and a plain-text reason giving the field path
  // and position, and no stream is started.
  const auto res = chat(R"({"messages":[{"role":"user"}]})");
  EXPECT_EQ(res.head.status, 422);
  EXPECT_EQ(res.body,
            "Failed to deserialize the JSON body into the target type: messages[0]: missing field `content` at "
            "line 1 column 28");
}

}  // namespace
}  // namespace zolvar::testing
