/*
 * Checks enhance_prompt against an in-process HTTP server that records each request and answers
 * with scripted replies, with the runtime settings pointed at that server's port. The checks cover
 * the exact JSON body sent for a trimmed prompt, how the answer is cleaned, prompt checks that
 * fail before any request, and a poisoned config lock that stops the call before sending. They
 * also cover replies with no usable text, and how missing listeners, error statuses, broken bodies
 * and late replies map to error kinds and messages.
 */
#include "commands/chat/enhance_prompt.hpp"

#include <gtest/gtest.h>

#include "commands/chat/prompts.hpp"
#include "state/app_state.hpp"
#include "support/fake_http_servers.hpp"
#include "support/llama_stand_in.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::commands::chat {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeReply;

constexpr const char* kPath = "/v1/chat/completions";

// Builds a reply shaped like a chat completion whose choices[0].message.content is any JSON value,
// so tests can put null or a number there as well as text.
Json answer(const Json& content) { return Json{{"choices", Json::array({Json{{"message", {{"content", content}}}}})}}; }

class EnhancePromptTest : public ::testing::Test {
 protected:
  // dir_ is declared before state_, so the temporary directory exists before the state is built
  // from its path; the server is running before the body points the runtime at its port.
  EnhancePromptTest() : state_(testing::make_test_state(dir_.path())) { point_at(server_.port()); }

  // ASSERT_TRUE in a helper returns only from the helper, but the fatal failure still marks the
  // test as failed.
  void point_at(int port) { ASSERT_TRUE(testing::point_runtime_at(*state_, port)); }

  // Every call uses model "m1" and a 300 ms limit, so the 1500 ms delay below is well past it.
  Result<std::string> enhance(const std::string& prompt) { return enhance_prompt(*state_, prompt, "m1", 300ms); }

  testing::TempDir dir_;
  std::shared_ptr<AppState> state_;
  FakeHttpServer server_;
};

TEST_F(EnhancePromptTest, SendsTheTrimmedPromptAndCleansTheAnswer) {
  server_.on_post(kPath, FakeReply::json(200, answer("Sure, here is a clearer prompt:\nWrite   a parser.\nSure")));
  auto result = enhance("  fix my parser \n");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, "Write a parser.");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type").value_or(""), "application/json");
  // The system prompt goes through Json so its escaped form matches the dump. Keys come out in
  // ascending order, and the user text is the prompt trimmed to "fix my parser" after a fixed
  // instruction.
  const std::string expected =
      R"({"max_tokens":180,"messages":[{"content":)" + Json(std::string(PROMPT_REWRITE_SYSTEM_PROMPT)).dump() +
      R"(,"role":"system"},{"content":"Rewrite this into a better prompt for an AI coding assistant. Return only the rewritten prompt:\n\nfix my parser","role":"user"}],"model":"m1","repeat_penalty":1.1,"stream":false,"temperature":0.1,"top_p":0.8})";
  EXPECT_EQ(requests[0].body, expected);
}

// Length counts characters after trimming: "  ab  " leaves 2, and the 4-byte, 2-character case
// also fails. Only the last case reaches the server, so exactly one request is recorded.
TEST_F(EnhancePromptTest, ChecksThePromptBeforeSending) {
  struct Case {
    std::string prompt;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {" \n\t ", "Prompt cannot be empty"},
      {"  ab  ", "Prompt is too short to enhance. Please enter at least 3 characters."},
      {"\xC3\xA9\xC3\xA9",
       "Prompt is too short to enhance. Please enter at least 3 characters."},  // 4 bytes, 2 characters
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", std::nullopt},                   // three characters are enough
  };
  server_.on_post(kPath, FakeReply::json(200, answer("Rewritten")));
  for (const auto& c : cases) {
    auto result = enhance(c.prompt);
    if (c.error) {
      ASSERT_FALSE(result) << c.prompt;
      EXPECT_EQ(result.error(), ZolvarError::generic(*c.error));
    } else {
      EXPECT_TRUE(result) << c.prompt;
    }
  }
  EXPECT_EQ(server_.requests().size(), 1u);
}

// A poisoned config lock is reported as a generic error before any request goes out.
TEST_F(EnhancePromptTest, PoisonedConfigLockFailsBeforeSending) {
  server_.on_post(kPath, FakeReply::json(200, answer("Rewritten")));
  state_->config.poison();
  auto result = enhance("make it better");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ZolvarError::generic("Config lock: poisoned lock: another task failed inside"));
  EXPECT_TRUE(server_.requests().empty());
}

// Each reply lacks text: no choices, an empty list, null or numeric content, a non-object message,
// or content that cleans to nothing, as "sure" and "SURE" plus a separator line do. All of them
// give the same error.
TEST_F(EnhancePromptTest, RepliesWithoutUsableTextFail) {
  const std::vector<Json> replies = {
      Json::object(),
      Json{{"choices", Json::array()}},
      answer(nullptr),
      answer(42),
      answer("sure"),
      answer("  SURE\n---\n"),
      Json{{"choices", Json::array({Json{{"message", "not an object"}}})}},
  };
  for (const auto& reply : replies) {
    server_.on_post(kPath, FakeReply::json(200, reply));
    auto result = enhance("make it better");
    ASSERT_FALSE(result) << reply.dump();
    EXPECT_EQ(result.error(), ZolvarError::generic("No content in enhancement response")) << reply.dump();
  }
}

// The status decides the error: a 503 gives RuntimeError even when its body breaks off or stalls.
// A 200 with an unparseable or cut body gives NetworkError, and no listener gives
// RuntimeNotRunning.
TEST_F(EnhancePromptTest, TransportAndStatusFailuresMapToTheirErrors) {
  struct Case {
    std::string name;
    std::optional<FakeReply> reply;  // none: nothing listens
    ErrorKind kind;
    std::string message_prefix;
  };
  FakeReply late = FakeReply::json(200, answer("late"));
  late.delay_before_head = 1500ms;
  // Refusals whose bodies break off or stall: the status is what counts.
  FakeReply refused_cut = FakeReply::dropped(R"({"error":)", 400);
  // The status is set to 503 after building the reply, so the cut body comes with a refusal.
  refused_cut.status = 503;
  FakeReply refused_stalled = FakeReply::trickle(R"({"error":"busy"})", 4, 1s);
  refused_stalled.status = 503;
  const std::vector<Case> cases = {
      {"no server", std::nullopt, ErrorKind::RuntimeNotRunning, "Runtime not running"},
      {"error status", FakeReply::json(503, Json{{"error", "busy"}}), ErrorKind::RuntimeError,
       "Runtime error: Runtime returned status 503 Service Unavailable"},
      {"error status, body cut", refused_cut, ErrorKind::RuntimeError,
       "Runtime error: Runtime returned status 503 Service Unavailable"},
      {"error status, body stalled", refused_stalled, ErrorKind::RuntimeError,
       "Runtime error: Runtime returned status 503 Service Unavailable"},
      {"not json", FakeReply::text(200, "<html>"), ErrorKind::NetworkError,
       "Network error: Failed to parse response: "},
      {"body cut", FakeReply::dropped(R"({"choices":)", 400), ErrorKind::NetworkError,
       "Network error: Failed to parse response: "},
      {"time-out", late, ErrorKind::NetworkError, "Network error: Enhancement request timed out after 30 seconds"},
  };
  // Each case points the runtime again, because a "no server" case leaves the state aimed at the
  // refused port.
  for (const auto& c : cases) {
    if (c.reply) {
      point_at(server_.port());
      server_.on_post(kPath, *c.reply);
    } else {
      point_at(testing::refused_port());
    }
    auto result = enhance("make it better");
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), c.kind) << c.name;
    // Only prefixes are compared, since parse failures add the parser's own text after "Failed to
    // parse response: ".
    EXPECT_TRUE(result.error().message().starts_with(c.message_prefix)) << c.name << ": " << result.error().message();
  }
}

}  // namespace
}  // namespace zolvar::commands::chat
