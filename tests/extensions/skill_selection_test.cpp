/*
 * Tests the fixed prompt texts and the keyword-based choice of an installed skill pack. The size
 * checks pin both prompts in bytes, code points and line feeds, so any edit to their text shows up
 * here. The template test spells out fill_skill_pack_prompt line by line. The scoring table runs
 * detect_skill_pack_from_installed over many message and pack combinations, checking the chosen
 * name and the system message it appends to the conversation.
 */
#include "commands/chat/skill_selection.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/chat/prompts.hpp"
#include "infra/unicode.hpp"

namespace zolvar::commands::chat {
namespace {

using extensions::LocalSkillPack;

LocalSkillPack pack(std::string name, std::vector<std::string> keywords) {
  // The id is the name plus "-id", and the prompt and rules are derived from the name, so each
  // case only has to give a name and keywords.
  return {name + "-id", name, std::move(keywords), name + " prompt", name + " rules", ""};
}

TEST(Prompts, FixedTextsHaveTheirExactSizes) {
  EXPECT_EQ(DEFAULT_ASSISTANT_PROMPT.size(), 1011u);
  // The byte count is 4 above the code-point count, so the text holds characters outside ASCII
  // whose UTF-8 forms add 4 bytes in total.
  EXPECT_EQ(unicode::code_point_count(DEFAULT_ASSISTANT_PROMPT), 1007u);
  EXPECT_EQ(std::count(DEFAULT_ASSISTANT_PROMPT.begin(), DEFAULT_ASSISTANT_PROMPT.end(), '\n'), 17);
  EXPECT_EQ(PROMPT_REWRITE_SYSTEM_PROMPT.size(), 2065u);
  EXPECT_TRUE(PROMPT_REWRITE_SYSTEM_PROMPT.starts_with("\nYou are a strict prompt rewriting engine.\n"));
  EXPECT_TRUE(PROMPT_REWRITE_SYSTEM_PROMPT.ends_with("\nOnly return the rewritten prompt. Nothing else.\n"));
  // One leading line feed, 61 lines joined by 60, one final line feed.
  EXPECT_EQ(std::count(PROMPT_REWRITE_SYSTEM_PROMPT.begin(), PROMPT_REWRITE_SYSTEM_PROMPT.end(), '\n'), 62);
}

TEST(Prompts, SkillPackTemplateLines) {
  // The rules are empty, yet the "Rules to follow strictly:" line and the blank line after it
  // still appear.
  const std::string filled = fill_skill_pack_prompt("Rustacean", "Line A\nLine B", "");
  const std::string expected =
      "You are Zolvar AI, a powerful offline coding assistant. Your responses are private and never leave this "
      "device.\n"
      "\n"
      "You are currently operating as: Rustacean\n"
      "\n"
      "Line A\nLine B\n"
      "\n"
      "Rules to follow strictly:\n"
      "\n"  // empty rules still give line 8
      "\n"
      "Core behavior:\n"
      "- Be direct and concise. No filler phrases\n"
      "- Write production-quality code\n"
      "- Always use markdown code blocks with language tags\n"
      "- Explain WHY, not just WHAT\n"
      "- For complex problems, think through your reasoning inside <think></think> tags before your final answer\n"
      "- Include error handling in production code\n"
      "- Prefer readability over cleverness";
  EXPECT_EQ(filled, expected);
}

struct SelectionCase {
  std::string name;
  std::string message;
  std::vector<LocalSkillPack> packs;
  std::optional<std::string> chosen;
};

TEST(DetectSkillPack, ScoringTable) {
  // A score counts each keyword entry found in the message, case-insensitively and as a substring,
  // and a zero score chooses nothing. For example, in "repeats count once" Rust scores 1 and Both
  // scores 2 (rust, cargo), so Both wins. In "duplicate entries count twice" Pair scores 2, and
  // Dup also scores 2 (rust twice, x never), so the tie goes to the earlier Pair.
  const std::vector<SelectionCase> cases = {
      {"no packs", "write rust", {}, std::nullopt},
      {"all keywords miss", "write python", {pack("Rust", {"rust", "cargo"})}, std::nullopt},
      {"keyword in capitals", "help with rust", {pack("Rust", {"RUST"})}, "Rust"},
      {"message in capitals", "HELP WITH RUST", {pack("Rust", {"rust"})}, "Rust"},
      {"non-ascii case",
       "\xC3\x9C"
       "BERSETZE",
       {pack("German", {"\xC3\xBC"
                        "bersetze"})},
       "German"},
      {"inside a longer word", "trusty code", {pack("Rust", {"rust"})}, "Rust"},
      {"tie goes to the first", "rust and go", {pack("Rust", {"rust"}), pack("Go", {"go"})}, "Rust"},
      {"two hits beat one", "rust with cargo", {pack("Any", {"rust"}), pack("Rust", {"rust", "cargo"})}, "Rust"},
      {"repeats count once", "rust rust rust cargo", {pack("Rust", {"rust"}), pack("Both", {"rust", "cargo"})}, "Both"},
      {"duplicate entries count twice",
       "rust cargo",
       {pack("Pair", {"rust", "cargo"}), pack("Dup", {"rust", "rust", "x"})},
       "Pair"},
      {"duplicates beat a single hit", "rust", {pack("One", {"rust"}), pack("Dup", {"rust", "rust"})}, "Dup"},
      {"empty keyword always occurs", "anything", {pack("Empty", {""})}, "Empty"},
      {"empty keyword on empty message", "", {pack("Empty", {""})}, "Empty"},
      {"empty message without empty keyword", "", {pack("Rust", {"rust"})}, std::nullopt},
      {"empty list is passed over", "rust", {pack("None", {}), pack("Rust", {"rust"})}, "Rust"},
      {"earlier equal score wins over empty keyword", "rust", {pack("Rust", {"rust"}), pack("Empty", {""})}, "Rust"},
  };
  for (const auto& c : cases) {
    // The conversation already holds one message, which checks that the function appends rather
    // than replaces.
    std::vector<Json> messages = {Json{{"content", "earlier"}, {"role", "user"}}};
    const auto chosen = detect_skill_pack_from_installed(c.message, c.packs, messages);
    EXPECT_EQ(chosen, c.chosen) << c.name;
    // A system message is appended whether or not a pack was chosen.
    ASSERT_EQ(messages.size(), 2u) << c.name;
    EXPECT_EQ(messages[0]["content"], "earlier") << c.name;
    const Json& system = messages[1];
    // The dump starts with the content key, so keys are written in ascending order: content comes
    // before role.
    EXPECT_EQ(system.dump().substr(0, 12), "{\"content\":\"") << c.name;  // keys ascending
    EXPECT_EQ(system["role"], "system") << c.name;
    if (c.chosen) {
      // The lookup assumes pack names are unique within each case.
      const auto& winner =
          *std::find_if(c.packs.begin(), c.packs.end(), [&](const LocalSkillPack& p) { return p.name == *c.chosen; });
      EXPECT_EQ(system["content"], fill_skill_pack_prompt(winner.name, winner.system_prompt, winner.rules)) << c.name;
    } else {
      // When no pack is chosen, the system message is the default prompt, unchanged.
      EXPECT_EQ(system["content"], std::string(DEFAULT_ASSISTANT_PROMPT)) << c.name;
    }
  }
}

}  // namespace
}  // namespace zolvar::commands::chat
