// POST /v1/chat/tools: what the inference server is sent and every reply,
// against a scripted server and the fake llama-server.
#include <gtest/gtest.h>

#include "api/router.hpp"
#include "api_harness.hpp"
#include "commands/chat/prompts.hpp"
#include "state/app_state.hpp"
#include "support/fake_http_servers.hpp"

namespace zolvar::testing {
namespace {

// h.point_at directs the harness at a port. fake is a scripted server that records every request
// it receives.
class ToolsRoute : public ::testing::Test {
 protected:
  // Runtime failures are expected as 200 JSON bodies too. When serve itself fails, an empty string
  // comes back.
  std::string call(const std::string& body) {
    auto reply = api::serve(h.context(), h.post_json("/v1/chat/tools", body));
    EXPECT_TRUE(reply);
    if (!reply) return {};
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("content-type").value_or(""), "application/json");
    return reply->body;
  }
  // Exactly one request must have reached the fake. When none did, a null Json is returned so the
  // test goes on to report its mismatches.
  Json sent() {
    const auto reqs = fake.requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? Json() : Json::parse(reqs.back().body);
  }
  ApiHarness h;
  FakeHttpServer fake;
};

TEST_F(ToolsRoute, NotRunningAsksNobody) {
  h.point_at(fake.port());
  // Each status other than running gets the same error object, and the fake must record no request
  // (checked below).
  for (const std::string status : {"stopped", "starting", "error"}) {
    h.set_runtime_status(status);
    EXPECT_EQ(call(R"({"messages":[]})"),
              R"({"choices":[],"error":"Runtime is not running. Start it from Zolvar Manager."})");
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ToolsRoute, RequestBodyAndRelayedReplyInKeyOrder) {
  h.point_at(fake.port());
  h.set_runtime_status("running");
  // The scripted reply has keys out of order at two levels. It is relayed with keys sorted at
  // every level: a, choices, z and, inside a, c before d.
  fake.on_post(
      "/v1/chat/completions",
      FakeReply::text(200, R"({"z":1,"choices":[{"message":{"role":"assistant","content":"x"}}],"a":{"d":2,"c":3}})",
                      "application/json"));
  const std::string tools = R"([{"type":"function","function":{"name":"f"}}])";
  // The client asks for stream true and sends a bare 5 as a message. What goes out has stream
  // false, keeps the 5 as it is, puts the default system prompt first, passes tools with
  // tool_choice auto, and uses model "local" and max_tokens 4096.
  EXPECT_EQ(
      call(R"({"messages":[{"role":"user","content":[{"type":"text"}]},5],"tools":)" + tools + R"(,"stream":true})"),
      R"({"a":{"c":3,"d":2},"choices":[{"message":{"content":"x","role":"assistant"}}],"z":1})");
  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("content-type").value_or(""), "application/json");
  const Json body = Json::parse(reqs[0].body);
  // The last user message's content is no text: the choice is made for "".
  EXPECT_EQ(
      body,
      (Json{{"max_tokens", 4096},
            {"messages",
             Json::array({Json{{"content", std::string(commands::chat::DEFAULT_ASSISTANT_PROMPT)}, {"role", "system"}},
                          Json{{"role", "user"}, {"content", Json::array({{{"type", "text"}}})}}, 5})},
            {"model", "local"},
            {"stream", false},
            {"tool_choice", "auto"},
            {"tools", Json::parse(tools)}}));
  // Keys go out in ascending order.
  EXPECT_EQ(reqs[0].body.rfind(R"({"max_tokens":4096,"messages":)", 0), 0u) << reqs[0].body;
}

// A system message anywhere in the list, here second, stops the default prompt being added. An
// empty tools array sends neither tools nor tool_choice. The model name is the configured active
// id.
TEST_F(ToolsRoute, ClientsSystemMessageAndEmptyToolsGoAsTheyAre) {
  h.point_at(fake.port());
  h.set_runtime_status("running");
  {
    auto config = h.state->config.write();
    (*config)->active_model_id = "qwen";
  }
  fake.on_post("/v1/chat/completions", FakeReply::json(200, Json{{"ok", true}}));
  EXPECT_EQ(call(R"({"messages":[{"role":"user","content":"a"},{"role":"system","content":"mine"}],"tools":[]})"),
            R"({"ok":true})");
  const Json body = sent();
  EXPECT_EQ(body["messages"], Json::parse(R"([{"role":"user","content":"a"},{"role":"system","content":"mine"}])"));
  EXPECT_EQ(body["model"], "qwen");
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_FALSE(body.contains("tool_choice"));
}

TEST_F(ToolsRoute, FailuresAsErrorObjects) {
  h.set_runtime_status("running");
  struct Case {
    std::string name;
    FakeReply reply;
    std::string expected;  // whole reply, or prefix when it ends with "*"
  };
  // Each case gets a fresh server so scripted replies do not carry over. 599 has no reason phrase
  // and is named "<unknown status code>". Parse failures are checked only up to the fixed prefix,
  // because the parser's detail follows it.
  const std::vector<Case> cases = {
      {"error status", FakeReply::text(500, "boom"),
       R"({"choices":[],"error":"Runtime returned 500 Internal Server Error: boom"})"},
      {"unknown status", FakeReply::text(599, "odd"),
       R"({"choices":[],"error":"Runtime returned 599 <unknown status code>: odd"})"},
      {"not JSON", FakeReply::text(200, "not json"), R"({"choices":[],"error":"Failed to parse runtime response: *)"},
      {"body cut off", FakeReply::dropped("{\"a\":", 100),
       R"({"choices":[],"error":"Failed to parse runtime response: *)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.on_post("/v1/chat/completions", c.reply);
    h.point_at(server.port());
    const std::string got = call(R"({"messages":[]})");
    if (c.expected.back() == '*') {
      EXPECT_EQ(got.rfind(c.expected.substr(0, c.expected.size() - 1), 0), 0u) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
  // A refused connection is reported as "Failed to connect to runtime:" followed by detail.
  h.point_at_refused_port();
  EXPECT_EQ(call(R"({"messages":[]})").rfind(R"({"choices":[],"error":"Failed to connect to runtime: )", 0), 0u);
}

TEST_F(ToolsRoute, SlowServerMeetsTheLimit) {
  // The 300 ms limit runs out long before the 3000 ms delay ends, and the timeout is reported with
  // the same prefix as a refused connection.
  h.limits.tools_timeout = std::chrono::milliseconds(300);
  h.set_runtime_status("running");
  FakeReply late = FakeReply::json(200, Json::object());
  late.delay_before_head = std::chrono::milliseconds(3000);
  fake.on_post("/v1/chat/completions", late);
  h.point_at(fake.port());
  EXPECT_EQ(call(R"({"messages":[]})").rfind(R"({"choices":[],"error":"Failed to connect to runtime: )", 0), 0u);
}

// Without tool support the fake llama-server answers 500 with a JSON body, and that body is
// relayed inside the error text.
TEST_F(ToolsRoute, LlamaServerWithoutToolSupportAnswers500AndThatIsRelayed) {
  h.start_server();  // started without --jinja
  h.set_runtime_status("running");
  const std::string got = call(
      R"({"messages":[{"role":"user","content":"hi"}],"tools":[{"type":"function","function":{"name":"f","parameters":{}}}]})");
  EXPECT_EQ(got.rfind(R"({"choices":[],"error":"Runtime returned 500 Internal Server Error: {)", 0), 0u) << got;

  // A second harness is needed to start a server with different environment settings. With jinja
  // on and a scripted tool call, finish_reason "tool_calls" comes through.
  ApiHarness jinja;
  jinja.start_server({{"FAKE_LLAMA_JINJA", "1"}, {"FAKE_LLAMA_TOOL_CALL", R"({"name":"f","arguments":"{\"x\":1}"})"}});
  jinja.set_runtime_status("running");
  auto reply = api::serve(
      jinja.context(),
      jinja.post_json(
          "/v1/chat/tools",
          R"({"messages":[{"role":"user","content":"hi"}],"tools":[{"type":"function","function":{"name":"f","parameters":{}}}]})"));
  ASSERT_TRUE(reply);
  const Json body = Json::parse(reply->body);
  EXPECT_EQ(body["choices"][0]["finish_reason"], "tool_calls") << reply->body;
}

}  // namespace
}  // namespace zolvar::testing
