#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/bridge_call.hpp"

namespace zolvar::shell {
namespace {

TEST(BridgeCall, ReadsNameAndArguments) {
  struct Case {
    const char* text;
    const char* name;
    Json args;
  };
  const Case cases[] = {
      {R"({"cmd":"get_config","args":{"a":[1,2]}})", "get_config", Json{{"a", {1, 2}}}},
      {R"({"cmd":"get_config"})", "get_config", Json::object()},
      {R"({"cmd":"get_config","args":null})", "get_config", Json::object()},
      // The arguments' shape is the dispatcher's to judge.
      {R"({"cmd":"x","args":[1]})", "x", Json::array({1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto call = parse_bridge_call(c.text);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->name, c.name);
    EXPECT_EQ(call->args, c.args);
  }
}

TEST(BridgeCall, RefusesWhatIsNotACall) {
  for (const char* text : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"x"} trailing)"}) {
    SCOPED_TRACE(text);
    auto call = parse_bridge_call(text);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), "malformed call");
  }
}

// A value nested thousands of levels deep used to reach the dispatcher, whose
// copy of the arguments and the configuration merge recursed until the stack
// ran out. It is refused here, where the page's text is read, with the same
// text at every depth (the reader never recurses, however deep the text).
TEST(BridgeCall, RefusesArgumentsNestedBeyondTheLimit) {
  const auto deep_objects = [](std::size_t depth) {
    std::string text;
    text.reserve(depth * 6 + 1);
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
  };
  const auto deep_arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string name;
    std::string text;
  };
  std::vector<Case> cases;
  for (std::size_t depth : {20'000, 100'000, 1'000'000}) {
    const std::string n = std::to_string(depth);
    cases.push_back({"update_config, patch " + n + " objects deep",
                     R"({"cmd":"update_config","args":{"patch":)" + deep_objects(depth) + "}}"});
    cases.push_back({"write_settings, a member " + n + " arrays deep",
                     R"({"cmd":"write_settings","args":{"settings":{"theme":)" + deep_arrays(depth) + "}}}"});
    // Unclosed: the text ends before the nesting does.
    cases.push_back(
        {"get_config, " + n + " arrays left open", R"({"cmd":"get_config","args":)" + std::string(depth, '[')});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = parse_bridge_call(c.text);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), "malformed call: nested deeper than 128 levels");
  }
  // The call object is the first level: arguments may go 127 levels deeper.
  const std::string at_limit = R"({"cmd":"x","args":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(parse_bridge_call(at_limit));
}

}  // namespace
}  // namespace zolvar::shell
