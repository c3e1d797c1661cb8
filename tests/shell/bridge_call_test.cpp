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

}  // namespace
}  // namespace zolvar::shell
