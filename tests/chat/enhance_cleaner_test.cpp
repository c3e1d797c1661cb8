#include "commands/chat/enhance_cleaner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zolvar::commands::chat {
namespace {

struct CleanCase {
  std::string input;
  std::string expected;
};

TEST(CleanEnhancedPromptOutput, TableOfAnswers) {
  const std::vector<CleanCase> cases = {
      // Opening, separator line, labelled prompt line and a closing filler.
      {"Certainly, here is the rewritten prompt:\n---\nPrompt: Write a function that parses ISO dates.\nSure",
       "Write a function that parses ISO dates."},
      // Only the opening loses the whole phrase; later, only "Prompt:" goes.
      {"**Improved Prompt:** Build a CLI.\n**Improved Prompt:** again", "Build a CLI. **Improved ** again"},
      {"sure", ""},
      {"  SuRe \r\n", ""},
      {"Certainly", ""},
      {"---", ""},
      {"", ""},
      {"Line one\r\n\r\nline   two\t\tend\n", "Line one line two end"},
      {"SURE, HERE IS A CLEARER PROMPT:   Do X", "Do X"},
      {"Here's a clearer prompt: Here's a clearer prompt: X", "Here's a clearer prompt: X"},
      {"**Task:** Write tests\n**Description:** for the parser\n**Expected Output:** passing",
       "Write tests for the parser passing"},
      {"Improved prompt\nDo it", "Do it"},
      {"here is the rewritten prompt:\nkeep", "keep"},
      {"\xC2\xA0"
       "Do\xE2\x80\x83it\xC2\xA0",
       "Do it"},
      // Labels are case-sensitive: "task:" stays.
      {"task: lower case stays", "task: lower case stays"},
      // A carriage return inside a line is white space like any other.
      {"a\rb", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_enhanced_prompt_output(c.input), c.expected) << c.input;
}

TEST(CleanEnhancedPromptOutput, NeverReturnsALineBreak) {
  const std::string cleaned = clean_enhanced_prompt_output("Output:\nOne\n\n\nTwo\r\n  Three  \n");
  EXPECT_EQ(cleaned, "One Two Three");
}

}  // namespace
}  // namespace zolvar::commands::chat
