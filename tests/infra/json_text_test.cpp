/*
 * Checks that json_quoted and append_json_escaped produce exactly what the JSON writer makes of a
 * string in an event payload. One test runs named cases covering quotes, control characters,
 * non-ASCII and ill-formed UTF-8. Another runs every text of one and two bytes. The last checks
 * that escaping pieces one after another, between quotes added by hand, gives the same result as
 * quoting the joined text.
 */
#include "infra/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infra/json.hpp"
#include "shell/app_handle.hpp"

namespace zolvar::infra {
namespace {

// What the JSON writer makes of a string in an event payload.
std::string written_by_library(const std::string& text) { return shell::event_payload_text(Json(text)); }

TEST(JsonEscaped, MatchesTheLibraryWriterForEveryKindOfText) {
  std::string controls;
  // The string holds all 32 bytes from 0 through 0x1f, so one case covers every control character.
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"plain", "Hello world"},
      {"quotes and backslashes", R"(say "hi" \ \\n /path)"},
      {"every control character", controls},
      {"DEL and the characters around it", "~\x7f\x80"},
      {"non-ASCII of every length", "\xc3\xbc \xe4\xb8\xad \xf0\x9f\x98\x80 \xe2\x80\xa8"},
      {"script text", "</script><!--"},
      {"lone invalid byte",
       "a\xff"
       "b"},
      {"truncated sequence at the end", "x\xe2\x82"},
      {"truncated sequence before ASCII",
       "a\xc3"
       "b"},
      {"overlong form", "\xc0\xaf"},
      {"surrogate", "\xed\xa0\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80"},
      {"stray continuation bytes", "\x80\x80\xbf ok"},
      {"invalid next to escapes", "\"\xfe\n\xc3\xa9\x01"},
  };
  for (const auto& [name, text] : cases) {
    // Names the case in any failure, since every case fails on the same line.
    SCOPED_TRACE(name);
    EXPECT_EQ(json_quoted(text), written_by_library(text));
  }
}

TEST(JsonEscaped, MatchesTheLibraryWriterForEveryPairOfBytes) {
  // Every one- and two-byte text: each escape, each ill-formed start.
  for (int a = 0; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    // ASSERT rather than EXPECT stops at the first mismatch instead of reporting up to 256 + 65536
    // failures.
    ASSERT_EQ(json_quoted(one), written_by_library(one)) << "byte " << a;
    for (int b = 0; b < 256; ++b) {
      const std::string two = one + static_cast<char>(b);
      ASSERT_EQ(json_quoted(two), written_by_library(two)) << "bytes " << a << " " << b;
    }
  }
}

TEST(JsonEscaped, AppendingPiecesGivesTheWholeText) {
  const std::vector<std::string> pieces = {"Hel", "lo \"", "w\xc3\xb6", "rld\n", "", "\x1f\\", "\xf0\x9f\x98\x80"};
  std::string whole;
  // The quotes are added here and at the end, so append_json_escaped must add only escaped
  // content; the empty piece must add nothing.
  std::string escaped = "\"";
  for (const auto& p : pieces) {
    whole += p;
    append_json_escaped(escaped, p);
  }
  escaped += '"';
  EXPECT_EQ(escaped, written_by_library(whole));
}

}  // namespace
}  // namespace zolvar::infra
