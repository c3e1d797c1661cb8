// RFC 3339 time text, UUID v4 text, UTF-8 validation and lossy decoding,
// and the ASCII helpers for protocol text.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "infra/text.hpp"
#include "infra/time.hpp"
#include "infra/utf8.hpp"
#include "infra/uuid.hpp"

namespace zolvar::infra {
namespace {

// Each expected string shows the rule: the fraction gets 3, 6 or 9 digits, the fewest that hold
// the value exactly, so 120 ms prints as .120 rather than .12, 5 ns needs all nine, and a whole
// second has no fraction.
TEST(Time, UsesAsFewFractionDigitsAsNeeded) {
  using namespace std::chrono;
  const auto base = sys_days{2025y / January / 31} + 17h + 5min + 9s;
  // The last case lies before the epoch: 500 ms earlier prints as the previous second plus .500,
  // so the fraction counts forward from the floored second.
  const std::pair<system_clock::time_point, const char*> cases[] = {
      {base, "2025-01-31T17:05:09+00:00"},
      {base + 120ms, "2025-01-31T17:05:09.120+00:00"},
      {base + 1us, "2025-01-31T17:05:09.000001+00:00"},
      {base + 5ns, "2025-01-31T17:05:09.000000005+00:00"},
      {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
      {system_clock::time_point{} - 500ms, "1969-12-31T23:59:59.500+00:00"},
  };
  for (const auto& [when, text] : cases) EXPECT_EQ(format_rfc3339(when), text);
  // The current time can only be checked by its shape: UTC offset, and either no fraction or 3, 6
  // or 9 digits.
  EXPECT_TRUE(std::regex_match(now_rfc3339(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
}

TEST(Uuid, IsVersionFourAndUnique) {
  // The third group starts with the version digit 4 and the fourth with one of 8, 9, a or b, all
  // in lower-case hex.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // A set keeps one copy of each string, so a size of 100 means no two of the 100 ids were equal.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Utf8, ValidatesAndReplacesIllFormedSequences) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                                  // truncated
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xE2\x82", "\xEF\xBF\xBD"},                                              // truncated three-byte
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
    // Validity is derived from the table: an input counts as valid exactly when lossy decoding
    // leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
  // Path bytes go through the same lossy decoding, so a path that is not UTF-8 still gives text.
  EXPECT_EQ(path_to_text(std::filesystem::path("/tmp/\xFFx")), "/tmp/\xEF\xBF\xBDx");
}

// Only ASCII counts: bytes of UTF-8 sequences, form feed and vertical tab
// are neither white space nor letters, whatever the C locale says.
TEST(AsciiText, SpaceLowerAndTrimKnowOnlyAscii) {
  // Every byte value is checked, including those above 127 that become negative as a signed char.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_EQ(is_ascii_space(ch), c == ' ' || c == '\t' || c == '\n' || c == '\r') << c;
    EXPECT_EQ(ascii_lower(ch), c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : ch) << c;
  }
  EXPECT_EQ(ascii_lower("Content-Type: TEXT/Plain; \xC3\x89T\xC3\x89"), "content-type: text/plain; \xC3\x89t\xC3\x89");
  const std::pair<std::string_view, std::string_view> trims[] = {
      {" \t\r\n a b \r\n", "a b"},
      {"", ""},
      {" \t ", ""},
      {"\f x \v", "\f x \v"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
  };
  // Trimming drops only the four ASCII blanks, so form feed, vertical tab and multi-byte sequences
  // at the ends stay.
  for (const auto& [in, out] : trims) EXPECT_EQ(trim_ascii_space(in), out);
}

}  // namespace
}  // namespace zolvar::infra
