/*
 * Checks the nesting limit on JSON text read from outside. parse_outside_json accepts arrays,
 * objects or a mix up to kMaxJsonDepth levels and refuses one level more as TooDeep. It also
 * refuses any text that is not exactly one valid value as Syntax, and the record reader's
 * parse_text must cut off at the same depth. Two helpers build nested text of a given depth.
 */
#include <string>

#include <gtest/gtest.h>

#include "infra/json_limits.hpp"
#include "infra/json_reader.hpp"

namespace zolvar::infra {
namespace {

// nested_arrays(3) is "[[[]]]": the depth counts the opening brackets.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// nested_objects(2) is {"a":{"a":1}}, depth levels of objects around the number 1.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

TEST(OutsideJson, AcceptsUpToTheLimitAndRefusesBeyond) {
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  // "mixed one past" wraps kMaxJsonDepth arrays in one object, which makes limit + 1 levels.
  const Case cases[] = {
      {"scalar", "5", true},
      {"arrays at the limit", nested_arrays(kMaxJsonDepth), true},
      {"objects at the limit", nested_objects(kMaxJsonDepth), true},
      {"arrays one past", nested_arrays(kMaxJsonDepth + 1), false},
      {"objects one past", nested_objects(kMaxJsonDepth + 1), false},
      {"mixed one past", "{\"p\":" + nested_arrays(kMaxJsonDepth) + "}", false},
      {"20,000 arrays", nested_arrays(20000), false},
      {"20,000 objects", nested_objects(20000), false},
      // Unclosed: refused at the depth, before the text runs out.
      {"20,000 unclosed", std::string(20000, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_outside_json(c.text);
    ASSERT_EQ(parsed.has_value(), c.accepted);
    if (c.accepted) {
      // An accepted text must parse to the same value a plain Json::parse gives.
      EXPECT_EQ(*parsed, Json::parse(c.text));
    } else {
      EXPECT_EQ(parsed.error().kind, JsonTextError::Kind::TooDeep);
      // The message fixes kMaxJsonDepth at 128.
      EXPECT_EQ(parsed.error().message, "nested deeper than 128 levels");
    }
  }
}

TEST(OutsideJson, RefusesWhatIsNotOneValue) {
  // Each text is refused as Syntax: empty, unclosed, a trailing comma, two values, trailing junk,
  // or a lone high surrogate escape.
  for (const char* text : {"", "  ", "{", "[1,]", "{} {}", "1 x", "\"\\ud800\""}) {
    SCOPED_TRACE(text);
    auto parsed = parse_outside_json(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, JsonTextError::Kind::Syntax);
    EXPECT_FALSE(parsed.error().message.empty());
  }
}

// The record reader and the outside-value parser draw the line at the same
// depth, so a value that passed one never fails the other for its nesting.
TEST(OutsideJson, RecordReaderHasTheSameLimit) {
  EXPECT_TRUE(json::parse_text(nested_arrays(kMaxJsonDepth)).has_value());
  EXPECT_FALSE(json::parse_text(nested_arrays(kMaxJsonDepth + 1)).has_value());
}

}  // namespace
}  // namespace zolvar::infra
