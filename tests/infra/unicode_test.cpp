/*
 * Checks the Unicode-aware text helpers: white-space classification against ICU's White_Space
 * property, trimming, full lower-case mapping, counting and cutting text by code point, and
 * collapsing white-space runs. Inputs and expected values are UTF-8 byte strings, so each case
 * compares exact bytes.
 */
#include "infra/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>
#include <vector>

namespace zolvar::unicode {
namespace {

TEST(WhiteSpace, MatchesTheUnicodePropertyForEveryCodePoint) {
  // The loop covers every code point up to U+10FFFF, surrogates included; ASSERT stops at the
  // first mismatch and prints that code point in hex.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const bool expected = u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
    ASSERT_EQ(is_white_space(cp), expected) << std::hex << static_cast<uint32_t>(cp);
  }
}

// An input and expected output pair, reused by the lower-case cases below.
struct TrimCase {
  std::string input;
  std::string expected;
};

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::vector<TrimCase> cases = {
      {"", ""},
      {"   ", ""},
      {"  word  ", "word"},
      {"\t\r\n word \r\n", "word"},
      {"\xC2\x85next line\xC2\x85", "next line"},    // U+0085
      {"\x0Bvertical tab\x0B", "vertical tab"},      // U+000B
      {"\xC2\xA0no-break\xE3\x80\x80", "no-break"},  // U+00A0, U+3000
      {"\xE2\x80\xA8 a b \xE2\x80\xA9", "a b"},      // U+2028, U+2029
      {"inner  spaces stay", "inner  spaces stay"},
      {"\xE2\x80\x8Bzero width\xE2\x80\x8B", "\xE2\x80\x8Bzero width\xE2\x80\x8B"},  // U+200B is not white space
      {" \xFF ", "\xFF"},                                                            // an invalid byte is kept
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.expected) << c.input;
}

TEST(ToLower, UsesTheFullMapping) {
  const std::vector<TrimCase> cases = {
      {"HELLO World", "hello world"},
      {"\xC3\x84PFEL", "\xC3\xA4pfel"},                                                          // ÄPFEL
      {"\xCE\xA3\xCE\x99\xCE\x93\xCE\x9C\xCE\x91", "\xCF\x83\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1"},  // ΣΙΓΜΑ
      {"\xC4\xB0", "i\xCC\x87"},  // İ -> i + combining dot above
      {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2",
       "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},      // ПРИВЕТ
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // no case
  };
  // With the full mapping one code point may become several, so the result can be longer in bytes
  // than the input.
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.input;
}

TEST(CodePoints, CountAndPrefixNeverSplitACharacter) {
  const std::string text = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";  // a é 日 😀
  EXPECT_EQ(code_point_count(text), 4u);
  EXPECT_EQ(first_code_points(text, 0), "");
  EXPECT_EQ(first_code_points(text, 2), "a\xC3\xA9");
  EXPECT_EQ(first_code_points(text, 3), "a\xC3\xA9\xE6\x97\xA5");
  // A count beyond the number of code points returns the whole text; every prefix ends only after
  // a complete sequence.
  EXPECT_EQ(first_code_points(text, 10), text);
}

TEST(CollapseWhiteSpace, OneBlankPerRunAndTrimmedEnds) {
  // Runs of any white space, multi-byte ones included, become one ASCII space, and runs at either
  // end vanish.
  EXPECT_EQ(collapse_white_space("  a \n\t b\xC2\xA0\xC2\xA0"
                                 "c  "),
            "a b c");
  EXPECT_EQ(collapse_white_space(" \n "), "");
}

}  // namespace
}  // namespace zolvar::unicode
