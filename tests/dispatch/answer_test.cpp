// answer() and answer_json(): how a command's typed value becomes the JSON a
// handler answers with, the same way for every area.
#include <gtest/gtest.h>

#include "commands/registration.hpp"
#include "types/runtime.hpp"

namespace zolvar::commands {
namespace {

using types::RuntimeState;
using types::RuntimeStatus;

// A default RuntimeStatus is stopped with every other field null, and its keys come out in
// declaration order, not sorted.
constexpr const char* kStopped =
    R"({"status":"stopped","pid":null,"port":null,"activeModelId":null,"startedAt":null,"error":null})";

TEST(AnswerJson, EachKindOfValue) {
  RuntimeStatus running;
  running.status = RuntimeState::Running;
  running.port = 11435;
  // Each case pairs a label with the produced JSON and the exact text it must dump to.
  const struct {
    const char* name;
    OrderedJson json;
    std::string expected;
  } cases[] = {
      {"record", answer_json(RuntimeStatus{}), kStopped},
      {"absent record", answer_json(std::optional<RuntimeStatus>()), "null"},
      {"present record", answer_json(std::optional<RuntimeStatus>(RuntimeStatus{})), kStopped},
      {"list of records", answer_json(std::vector<RuntimeStatus>{RuntimeStatus{}, running}),
       std::string("[") + kStopped +
           R"(,{"status":"running","pid":null,"port":11435,"activeModelId":null,"startedAt":null,"error":null}])"},
      {"empty list", answer_json(std::vector<RuntimeStatus>()), "[]"},
      {"list of strings", answer_json(std::vector<std::string>{"b", "a"}), R"(["b","a"])"},
      {"absent string", answer_json(std::optional<std::string>()), "null"},
      {"string", answer_json(std::string("x")), R"("x")"},
      {"boolean", answer_json(true), "true"},
      {"number", answer_json(std::int64_t{-3}), "-3"},
      // A JSON value keeps its own key order.
      {"JSON value", answer_json(OrderedJson{{"z", 1}, {"a", 2}}), R"({"z":1,"a":2})"},
  };
  // Comparing the dumped text rather than the values makes key order and element order part of
  // each check.
  for (const auto& c : cases) EXPECT_EQ(c.json.dump(), c.expected) << c.name;
}

TEST(Answer, ErrorRejectsValueAnswersStatusIsNull) {
  // An error Result comes out as the unexpected side and keeps its error kind.
  const auto rejected = answer(Result<RuntimeStatus>(fail(ZolvarError::model_not_found("m"))));
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().kind(), ErrorKind::ModelNotFound);
  EXPECT_EQ(answer(Result<RuntimeStatus>(RuntimeStatus{}))->dump(), kStopped);
  // A successful Status answers JSON null.
  EXPECT_EQ(answer(Status{})->dump(), "null");
}

}  // namespace
}  // namespace zolvar::commands
