#include <string>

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
// ran out. It is refused here, where the page's text is read.
TEST(BridgeCall, RefusesArgumentsNestedBeyondTheLimit) {
  std::string deep_patch;
  for (int i = 0; i < 20000; ++i) deep_patch += "{\"a\":";
  deep_patch += "1" + std::string(20000, '}');
  const std::string deep_member = std::string(20000, '[') + std::string(20000, ']');
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"update_config, patch 20,000 objects deep", R"({"cmd":"update_config","args":{"patch":)" + deep_patch + "}}"},
      {"write_settings, a member 20,000 arrays deep",
       R"({"cmd":"write_settings","args":{"settings":{"theme":)" + deep_member + "}}}"},
  };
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
