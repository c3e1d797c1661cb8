// The request records of the JSON routes: accepted forms and every refusal
// with its status and text, as the client receives them.
#include <gtest/gtest.h>

#include "api/router.hpp"
#include "api/routes/chat.hpp"
#include "api/routes/models.hpp"

namespace zolvar::testing {
namespace {

using api::routes::chat::ChatRequest;
using api::routes::chat::ChatWithToolsRequest;
using api::routes::models::SwitchModelRequest;

// Checks the JSON readers of the chat, chat-with-tools and model-switch records: a table of bodies
// each reader must refuse, and bodies each must accept. Refusals go through read_json_body as a
// route's would, so each case checks the status, the exact text after its prefix and the content
// type; accepted bodies go straight through the streaming reader, and the test inspects the filled
// record. Rec picks the reader for a case, refuse dispatches on it to the templated refusal_of,
// and a Refusal is one row of the table. The rows show that objects and positional arrays are both
// read, that a syntax fault gives 400 before any record fault can give 422, and that each text
// ends with the line and column where reading stopped.
enum class Rec { Chat, Tools, Switch };

// One row of the refusal table; name only labels the trace, and status is 400 or 422, which also
// picks the prefix that text lacks.
struct Refusal {
  std::string name;
  Rec record;
  std::string body;
  int status;
  std::string text;  // after the 400/422 prefix
};

// Wraps the body in an otherwise default ApiRequest and runs the same read_json_body a route runs,
// so the reply carries status, prefixed text and content type together; a successful read gives
// nullopt, which the test reports as an acceptance.
template <class T>
std::optional<api::ApiReply> refusal_of(const std::string& body, const api::BodyReader<T>& reader) {
  api::ApiRequest r;
  r.body = body;
  auto read = api::read_json_body(r, reader);
  if (read) return std::nullopt;
  return read.error();
}

std::optional<api::ApiReply> refuse(Rec rec, const std::string& body) {
  switch (rec) {
    case Rec::Chat:
      return refusal_of(body, api::routes::chat::chat_request_reader());
    case Rec::Tools:
      return refusal_of(body, api::routes::chat::chat_with_tools_request_reader());
    case Rec::Switch:
      return refusal_of(body, api::routes::models::switch_model_request_reader());
  }
  // Reached only for a value outside the three enumerators; the caller then sees an acceptance and
  // fails that case.
  return std::nullopt;
}

TEST(RequestRecords, RefusalsWithPathAndPosition) {
  // Columns count the characters read when the fault is found: "null" gives column 4, the empty
  // body column 0, and {"model":"x"} is 13 characters, so its missing `messages` is reported at
  // column 13, after the closing brace.
  const std::vector<Refusal> cases = {
      {"message without content", Rec::Chat, R"({"messages":[{"role":"user","content":"a"},{"role":"user"}]})", 422,
       "messages[1]: missing field `content` at line 1 column 58"},
      {"content null", Rec::Chat, R"({"messages":[{"role":"user","content":null}]})", 422,
       "messages[0].content: invalid type: null, expected a string at line 1 column 42"},
      {"content as parts", Rec::Chat, R"({"messages":[{"role":"user","content":[{"type":"text"}]}]})", 422,
       "messages[0].content: invalid type: sequence, expected a string at line 1 column 39"},
      {"stream null", Rec::Chat, R"({"messages":[],"stream":null})", 422,
       "stream: invalid type: null, expected a boolean at line 1 column 28"},
      {"stream as text", Rec::Chat, R"({"messages":[],"stream":"yes"})", 422,
       "stream: invalid type: string \"yes\", expected a boolean at line 1 column 29"},
      {"messages twice", Rec::Chat, R"({"messages":[],"messages":[]})", 422,
       "duplicate field `messages` at line 1 column 25"},
      {"no messages", Rec::Chat, R"({"model":"x"})", 422, "missing field `messages` at line 1 column 13"},
      {"messages as object", Rec::Chat, R"({"messages":{}})", 422,
       "messages: invalid type: map, expected a sequence at line 1 column 13"},
      {"empty array form", Rec::Chat, "[]", 422,
       "invalid length 0, expected struct ChatRequest with 3 elements at line 1 column 2"},
      {"array form too long", Rec::Chat, "[[],null,true,1]", 400, "trailing characters at line 1 column 15"},
      {"message array too short", Rec::Chat, R"({"messages":[["user"]]})", 422,
       "messages[0]: invalid length 1, expected struct ChatMessage with 2 elements at line 1 column 21"},
      {"file without content", Rec::Chat, R"({"messages":[],"context":{"files":[{"path":"a"}]}})", 422,
       "context.files[0]: missing field `content` at line 1 column 47"},
      {"file array too short", Rec::Chat, R"({"messages":[],"context":{"files":[["a"]]}})", 422,
       "context.files[0]: invalid length 1, expected struct FileContext with 3 elements at line 1 column 40"},
      {"workingDir null", Rec::Chat, R"({"messages":[],"context":{"workingDir":null}})", 422,
       "context.workingDir: invalid type: null, expected a string at line 1 column 43"},
      {"files null", Rec::Chat, R"({"messages":[],"context":{"files":null}})", 422,
       "context.files: invalid type: null, expected a sequence at line 1 column 38"},
      {"context as text", Rec::Chat, R"({"messages":[],"context":"x"})", 422,
       "context: invalid type: string \"x\", expected struct ChatContext at line 1 column 28"},
      {"null body", Rec::Chat, "null", 422, "invalid type: null, expected struct ChatRequest at line 1 column 4"},
      {"null tools body", Rec::Tools, "null", 422,
       "invalid type: null, expected struct ChatWithToolsRequest at line 1 column 4"},
      {"tools as object", Rec::Tools, R"({"messages":[],"tools":{}})", 422,
       "tools: invalid type: map, expected a sequence at line 1 column 24"},
      {"tools stream null", Rec::Tools, R"({"messages":[],"stream":null})", 422,
       "stream: invalid type: null, expected a boolean at line 1 column 28"},
      {"tools without messages", Rec::Tools, "{}", 422, "missing field `messages` at line 1 column 2"},
      {"tools empty array", Rec::Tools, "[]", 422,
       "invalid length 0, expected struct ChatWithToolsRequest with 3 elements at line 1 column 2"},
      {"null switch body", Rec::Switch, "null", 422,
       "invalid type: null, expected struct SwitchModelRequest at line 1 column 4"},
      {"model id as number", Rec::Switch, R"({"modelId":5})", 422,
       "modelId: invalid type: integer `5`, expected a string at line 1 column 12"},
      {"snake case key", Rec::Switch, R"({"model_id":"a"})", 422, "missing field `modelId` at line 1 column 16"},
      {"switch empty array", Rec::Switch, "[]", 422,
       "invalid length 0, expected struct SwitchModelRequest with 1 element at line 1 column 2"},
      {"empty body", Rec::Switch, "", 400, "EOF while parsing a value at line 1 column 0"},
      {"text ends early", Rec::Chat, R"({"messages":[)", 400, "EOF while parsing a value at line 1 column 13"},
      {"unexpected character", Rec::Switch, "{'modelId':1}", 400, "expected value at line 1 column 2"},
      {"after the value", Rec::Switch, R"({"modelId":"a"} x)", 400, "trailing characters at line 1 column 17"},
      {"second line position", Rec::Switch, "{\n  \"modelId\": 7\n}", 422,
       "modelId: invalid type: integer `7`, expected a string at line 2 column 14"},
      // The syntax is checked before the record: a body that is not JSON is
      // 400 also where what comes before the fault does not fit.
      {"trailing text after a record that does not fit", Rec::Switch, R"({"messages":[]} x)", 400,
       "trailing characters at line 1 column 17"},
      {"broken off after a member of the wrong kind", Rec::Chat, R"({"messages":[1])", 400,
       "EOF while parsing an object at line 1 column 15"},
      {"broken off after a duplicate", Rec::Tools, R"({"messages":[],"messages":[)", 400,
       "EOF while parsing a value at line 1 column 27"},
      {"bad token after a missing member", Rec::Chat, R"([[["user"]], x])", 400, "expected value at line 1 column 14"},
  };
  // Every row runs even after an expectation fails, and SCOPED_TRACE tags each failure with the
  // row's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = refuse(c.record, c.body);
    // ASSERT returns from the whole test function, so an accepted body stops the remaining rows as
    // well.
    ASSERT_TRUE(reply) << "accepted: " << c.body;
    EXPECT_EQ(reply->status, c.status);
    // Only 400 means the text failed as JSON; any other status, here only 422, means it parsed but
    // did not fit the record.
    const std::string prefix = c.status == 400 ? "Failed to parse the request body as JSON: "
                                               : "Failed to deserialize the JSON body into the target type: ";
    EXPECT_EQ(reply->body, prefix + c.text);
    // A missing header reads as "", which never matches, so its absence fails too.
    EXPECT_EQ(reply->header("content-type").value_or(""), "text/plain; charset=utf-8");
  }
}

TEST(RequestRecords, ChatRequestForms) {
  const auto& reader = api::routes::chat::chat_request_reader();
  // Reads with the streaming reader, not read_json_body; a failure is only a nonfatal expectation,
  // and a default ChatRequest is returned so the checks that follow still run.
  auto read = [&](const std::string& body) {
    auto r = infra::json::stream::read_text(body, reader);
    EXPECT_TRUE(r) << body << ": " << (r ? "" : r.error().describe());
    return r.value_or(ChatRequest{});
  };

  const ChatRequest only_messages = read(R"({"messages":[]})");
  EXPECT_TRUE(only_messages.messages.empty());
  EXPECT_FALSE(only_messages.context);
  // An absent stream reads as true in ChatRequest.
  EXPECT_TRUE(only_messages.stream);

  // Unknown keys, a repeated unknown "model" and a message's extra "name" of any type are skipped;
  // only a repeated known field such as messages is refused.
  const ChatRequest extra =
      read(R"({"model":"gpt","messages":[{"role":"tool","content":"x","name":1}],"temperature":0.2,"model":null})");
  ASSERT_EQ(extra.messages.size(), 1u);
  EXPECT_EQ(extra.messages[0].role, "tool");
  EXPECT_EQ(extra.messages[0].content, "x");

  // context null reads as absent, while context {} further down reads as present with every member
  // defaulted.
  EXPECT_FALSE(read(R"({"messages":[],"context":null})").context);
  EXPECT_FALSE(read(R"({"messages":[],"stream":false})").stream);

  const ChatRequest ctx =
      read(R"({"messages":[],"context":{"files":[{"path":"a.rs","content":""}],"gitDiff":null,"language":""}})");
  ASSERT_TRUE(ctx.context);
  ASSERT_EQ(ctx.context->files.size(), 1u);
  EXPECT_EQ(ctx.context->files[0].path, "a.rs");
  // An absent file language and a null gitDiff both read as empty optionals, but an empty language
  // string stays present, and working_dir is a plain string that reads as "" when absent.
  EXPECT_FALSE(ctx.context->files[0].language);
  EXPECT_FALSE(ctx.context->git_diff);
  EXPECT_EQ(ctx.context->language, std::optional<std::string>(""));
  EXPECT_EQ(ctx.context->working_dir, "");
  EXPECT_TRUE(read(R"({"messages":[],"context":{}})").context);

  // Positional forms, mixed with objects at any level.
  const ChatRequest positional = read(R"([[["user","hi"],{"content":"yo","role":"assistant"}],{},false])");
  ASSERT_EQ(positional.messages.size(), 2u);
  EXPECT_EQ(positional.messages[0].content, "hi");
  EXPECT_EQ(positional.messages[1].role, "assistant");
  EXPECT_TRUE(positional.context);
  EXPECT_FALSE(positional.stream);
  // A one-element array fills messages only and the other two take their defaults, whereas "[]" is
  // refused in the table as invalid length 0.
  const ChatRequest one_empty = read("[[]]");
  EXPECT_TRUE(one_empty.messages.empty());
  EXPECT_TRUE(one_empty.stream);
}

TEST(RequestRecords, ToolsAndSwitchForms) {
  // In this record each message is kept as a raw JSON value of any kind, and tools null reads as
  // absent.
  auto tools = infra::json::stream::read_text(R"({"messages":[5,"text",{"role":"user"}],"tools":null})",
                                              api::routes::chat::chat_with_tools_request_reader());
  ASSERT_TRUE(tools);
  ASSERT_EQ(tools->messages.size(), 3u);
  EXPECT_EQ(tools->messages[0], Json(5));
  EXPECT_EQ(tools->messages[1], Json("text"));
  EXPECT_FALSE(tools->tools);
  // Here an absent stream reads as false, unlike ChatRequest's true.
  EXPECT_FALSE(tools->stream);

  // Positional form [messages, tools, stream], with tools kept as a list of raw values.
  auto with_tools = infra::json::stream::read_text(R"([[],[{"type":"function"}],true])",
                                                   api::routes::chat::chat_with_tools_request_reader());
  ASSERT_TRUE(with_tools);
  ASSERT_TRUE(with_tools->tools);
  EXPECT_EQ(with_tools->tools->size(), 1u);

  // A one-element array fills model_id, the record's only field.
  auto sw = infra::json::stream::read_text(R"(["qwen"])", api::routes::models::switch_model_request_reader());
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw->model_id, "qwen");
}

}  // namespace
}  // namespace zolvar::testing
