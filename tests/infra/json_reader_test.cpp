// The strict record reader: syntax refusals with positions, record rules
// (duplicates, missing members, unknown members, kinds, widths), paths of
// nested members, the positional form, and reading in-memory values.
#include "infra/json_reader.hpp"
#include "infra/json_token.hpp"

#include <gtest/gtest.h>

namespace zolvar::infra::json {
namespace {

struct Item {
  std::string name;
  std::optional<std::string> tag;
};

// The defaults show what an absent optional member leaves behind: host "default-host", flag true,
// no note and no items.
struct Sample {
  uint16_t port = 0;
  std::string host = "default-host";
  std::optional<std::string> note;
  std::vector<Item> items;
  bool flag = true;
};

// The reader is built once as a function-local static. Its five members, in this order, are also
// the element order of the positional array form.
const Reader<Sample>& sample_reader() {
  static const Reader<Sample> r = Record<Sample>("struct Sample")
                                      .required("port", &Sample::port, u16())
                                      .optional("host", &Sample::host, string_value())
                                      .optional("note", &Sample::note, nullable(string_value()))
                                      .optional("items", &Sample::items,
                                                sequence(Record<Item>("struct Item")
                                                             .required("name", &Item::name, string_value())
                                                             .optional("tag", &Item::tag, nullable(string_value()))
                                                             .reader()))
                                      .optional("flag", &Sample::flag, boolean())
                                      .reader();
  return r;
}

struct ErrorCase {
  const char* text;
  const char* described;  // describe(): message and position
  const char* path;
  bool syntax;
};

// N is deduced from the array, so any fixed-size table of cases can be passed.
template <std::size_t N>
void expect_refusals(const ErrorCase (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_text(c.text, sample_reader());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().describe(), c.described);
    EXPECT_EQ(r.error().path, c.path);
    EXPECT_EQ(r.error().syntax, c.syntax);
  }
}

TEST(JsonReader, RefusesWithMessagePathAndPosition) {
  // Columns are 1-based up to the character at fault. In {"port":1} x the x is the 12th character,
  // and an EOF case reports the last column of the text. Record errors carry the member's path, or
  // "" for the record itself. A positional array with 6 elements for 5 members is a syntax
  // refusal.
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0", "", true},
      {"\xEF\xBB\xBF{\"port\":1}", "expected value at line 1 column 1", "", true},
      {"{\"port\":1} x", "trailing characters at line 1 column 12", "", true},
      {"{\"port\":1}{}", "trailing characters at line 1 column 11", "", true},
      {"{\"port\":1", "EOF while parsing an object at line 1 column 9", "", true},
      {"{\"port\":1,\n\"host\":\"x", "EOF while parsing a string at line 2 column 9", "", true},
      {"{\"port\" 1}", "expected `:` at line 1 column 9", "", true},
      {"{\"port\":1 \"host\":\"x\"}", "expected `,` or `}` at line 1 column 11", "", true},
      {"{\"port\": 1, \"port\": 2}", "duplicate field `port` at line 1 column 18", "", false},
      {"{\"port\":1, \"note\": null, \"note\": \"x\"}", "duplicate field `note` at line 1 column 31", "", false},
      {"{\"port\": null, \"port\": 2}", "invalid type: null, expected u16 at line 1 column 13", "port", false},
      {"{\"port\":1,}", "trailing comma at line 1 column 11", "", true},
      {"{\"host\": \"a\"}", "missing field `port` at line 1 column 13", "", false},
      {"{\"port\": \"x\"}", "invalid type: string \"x\", expected u16 at line 1 column 12", "port", false},
      {"{\"port\": 70000}", "invalid value: integer `70000`, expected u16 at line 1 column 14", "port", false},
      {"{\"port\": -1}", "invalid value: integer `-1`, expected u16 at line 1 column 11", "port", false},
      {"{\"port\": 80.0}", "invalid type: floating point `80.0`, expected u16 at line 1 column 13", "port", false},
      {"{\"port\": 8.5}", "invalid type: floating point `8.5`, expected u16 at line 1 column 12", "port", false},
      {"{\"port\": true}", "invalid type: boolean `true`, expected u16 at line 1 column 13", "port", false},
      {"{\"port\": [1]}", "invalid type: sequence, expected u16 at line 1 column 10", "port", false},
      {"{\"port\": 1, \"host\": null}", "invalid type: null, expected a string at line 1 column 24", "host", false},
      {"{\"port\": 1, \"flag\": 0}", "invalid type: integer `0`, expected a boolean at line 1 column 21", "flag",
       false},
      {"{\"port\": 1, \"items\": {}}", "invalid type: map, expected a sequence at line 1 column 22", "items", false},
      {"{\"port\": 1,\n \"items\": [{\"name\": \"a\"}, {\"tag\": \"t\"}]}", "missing field `name` at line 2 column 38",
       "items[1]", false},
      {"{\"port\": 1, \"items\": [{\"name\": 5}]}", "invalid type: integer `5`, expected a string at line 1 column 32",
       "items[0].name", false},
      {"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3", "", false},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4", "", false},
      {"[]", "invalid length 0, expected struct Sample with 5 elements at line 1 column 2", "", false},
      {"[1, \"h\", null, [], true, 0]", "trailing characters at line 1 column 26", "", true},
  };
  expect_refusals(cases);
}

TEST(JsonReader, ReadsRecordsWithDefaultsUnknownMembersAndPositionalForm) {
  // The unknown "zzz" appears twice, once with nested content, and is skipped without a duplicate
  // error. The second item uses the positional form ["b"].
  auto r = read_text(R"({"zzz": {"deep": [1, {"a": null}]}, "port": 8080, "zzz": 1,
                        "note": null, "items": [{"name": "a", "tag": "t"}, ["b"]]})",
                     sample_reader());
  ASSERT_TRUE(r.has_value()) << r.error().describe();
  EXPECT_EQ(r->port, 8080);
  EXPECT_EQ(r->host, "default-host");
  EXPECT_FALSE(r->note.has_value());
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].tag, "t");
  EXPECT_EQ(r->items[1].name, "b");
  EXPECT_TRUE(r->flag);

  // 65535 is the largest u16. Members left out of the positional array keep their defaults.
  auto positional = read_text(R"([65535, "h"])", sample_reader());
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->port, 65535);
  EXPECT_EQ(positional->host, "h");
}

TEST(JsonReader, ObjectOnlyRecordsRefuseThePositionalForm) {
  struct P {
    uint16_t port = 0;
  };
  // kObjectOnly turns off the positional form, so an array is refused as the wrong kind even for a
  // record whose members are all optional.
  const auto reader = Record<P>("struct P", kObjectOnly).optional("port", &P::port, u16()).reader();
  auto text = read_text("[8080]", reader);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().describe(), "invalid type: sequence, expected struct P at line 1 column 1");
  auto value = read_value(Json::array(), reader);
  ASSERT_FALSE(value.has_value());
  // read_value works on a value in memory, so its description has no "at line … column …" part.
  EXPECT_EQ(value.error().describe(), "invalid type: sequence, expected struct P");
  EXPECT_EQ(read_text(R"({"port": 1})", reader)->port, 1);
}

TEST(JsonReader, ReadsInMemoryValuesInKeyOrderWithoutPosition) {
  // Both members are wrong; keys are visited in ascending order, so "flag"
  // is reported before "port".
  const Json value = {{"port", "x"}, {"flag", 1}};
  auto r = read_value(value, sample_reader());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().describe(), "invalid type: integer `1`, expected a boolean");
  EXPECT_FALSE(r.error().position.has_value());

  // An empty string for the nullable note is kept as "", not treated as null.
  auto ok = read_value(Json{{"port", 0}, {"note", ""}}, sample_reader());
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->note, "");
}

TEST(JsonReader, DescribesFoundValues) {
  const std::pair<Json, const char*> cases[] = {
      {Json(nullptr), "null"},
      {Json(true), "boolean `true`"},
      {Json(5), "integer `5`"},
      {Json(-3), "integer `-3`"},
      {Json(8.5), "floating point `8.5`"},
      {Json("a\"b\\c"), "string \"a\\\"b\\\\c\""},
      {Json::array(), "sequence"},
      {Json::object(), "map"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(describe_found(value), text);
}

TEST(JsonReader, SyntaxErrorsInsideStringsAndNumbers) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\"port\": 1e999}", "number out of range"},
      {"{\"port\": \"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"{\"port\": \"\\q\"}", "invalid escape"},
      {"{\"port\": \"\xFF\"}", "invalid unicode code point"},
      {"{\"port\": tru}", "expected ident"},
      {"{\"port\": x}", "expected value"},
      {"{1: 2}", "key must be a string"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto r = read_text(text, sample_reader());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, message);
    EXPECT_TRUE(r.error().syntax);
  }
}

// What is wrong is told by the parser's position and error kind, never by
// its message text, which quotes the refused token: a string that happens
// to hold a phrase of those messages is diagnosed like any other.
TEST(JsonReader, WhatAStringSaysDoesNotChangeItsDiagnosis) {
  // Each string contains wording from parser messages, yet the diagnosis still points at the real
  // fault inside it. Examples are the \q escape at column 34 and the lone surrogate at column 46.
  const std::pair<const char*, const char*> cases[] = {
      {"{\"port\": \"missing closing quote \\q\"}", "invalid escape at line 1 column 34"},
      {"{\"port\": \"unexpected end of input while parsing value \\u12\"}", "invalid escape at line 1 column 59"},
      {"{\"port\": \"after backslash \xFF\"}", "invalid unicode code point at line 1 column 27"},
      {"{\"port\": \"unexpected end of input \x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 35"},
      {"{\"port\": \"control character, surrogate \\ud800 \"}", "invalid unicode code point at line 1 column 46"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto r = read_text(text, sample_reader());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().describe(), message);
    EXPECT_TRUE(r.error().syntax);
    // check_syntax gives back a problem when it finds one, and here it must match the reader's own
    // description.
    auto checked = check_syntax(text);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->describe(), message);
  }
}

// The token reader the diagnosis rests on, one case per way a token ends.
TEST(JsonToken, FaultsAreTheLexersOwn) {
  // Each case is a text and the fault token_fault reports for a token starting at its first byte.
  // A text starting with a zero byte ends as EndOfInput, and "01" is fine because the token is
  // just 0.
  const std::pair<std::string_view, TokenFault> cases[] = {
      {"", TokenFault::EndOfInput},
      {std::string_view("\0x", 2), TokenFault::EndOfInput},
      {"\"a\\n\\u00e9\\ud83d\\ude00\xC3\xA9\"", TokenFault::None},
      {"\"abc", TokenFault::UnclosedString},
      {"\"a\tb\"", TokenFault::ControlCharacter},
      {"\"\\x\"", TokenFault::InvalidEscape},
      {"\"\\", TokenFault::InvalidEscape},
      {"\"\\u12g4\"", TokenFault::InvalidEscape},
      {"\"\\ud800\\u12\"", TokenFault::InvalidEscape},
      {"\"\\ud800x\"", TokenFault::InvalidUnicode},
      {"\"\\udc00\"", TokenFault::InvalidUnicode},
      {"\"\\ud800\\u0041\"", TokenFault::InvalidUnicode},
      {"\"\xC0\xAF\"", TokenFault::InvalidUnicode},
      {"\"\xED\xA0\x80\"", TokenFault::InvalidUnicode},
      {"\"\xF4\x90\x80\x80\"", TokenFault::InvalidUnicode},
      {"\"\xE2\x82", TokenFault::InvalidUnicode},
      {"-0.5e+10", TokenFault::None},
      {"01", TokenFault::None},  // the number 0, then another token
      {"-", TokenFault::InvalidNumber},
      {"1.", TokenFault::InvalidNumber},
      {"1e+", TokenFault::InvalidNumber},
      {"true", TokenFault::None},
      {"nul", TokenFault::InvalidLiteral},
      {"x", TokenFault::InvalidLiteral},
      {"\xEF\xBB", TokenFault::InvalidByteOrderMark},
      {"}", TokenFault::None},
  };
  for (const auto& [text, fault] : cases) EXPECT_EQ(token_fault(text, 0), fault) << text;
  // A byte order mark may only open the text. A lone 0xEF at offset 1 is an invalid literal, not a
  // broken mark.
  EXPECT_EQ(token_fault(" \xEF", 1), TokenFault::InvalidLiteral) << "a mark only opens the text";
  // From index 1, "-12.5e3" fills indices 1 to 7, so the number ends at 8, just before the comma.
  EXPECT_EQ(scan_number("[-12.5e3,", 1).end, 8u);
  // From index 1 of "[00" the number is the single 0, ending at 2, because a leading zero ends the
  // number.
  EXPECT_EQ(scan_number("[00", 1).end, 2u);
}

TEST(JsonReader, TheFirstProblemInTheTextWins) {
  const ErrorCase cases[] = {
      // A record error before the text breaks off is reported, not the break.
      {"{\"port\": \"x\", ", "invalid type: string \"x\", expected u16 at line 1 column 12", "port", false},
      {"{\"port\": 1, \"items\": [{\"name\": 5}, ", "invalid type: integer `5`, expected a string at line 1 column 32",
       "items[0].name", false},
      {"{\"host\": \"a\"} x", "missing field `port` at line 1 column 13", "", false},
      {"{\"port\": 1, \"items\": \"x\"", "invalid type: string \"x\", expected a sequence at line 1 column 24", "items",
       false},
      // Nothing wrong before the break: the syntax error stands, and members
      // missing from the broken object are not reported.
      {"{\"host\": \"a\", ", "EOF while parsing an object at line 1 column 14", "", true},
      {"{\"port\": 1, \"items\": [{\"tag\": \"t\"", "EOF while parsing an object at line 1 column 33", "", true},
      {"{\"port\": 1, \"note\": ", "EOF while parsing a value at line 1 column 20", "", true},
      {"[1, \"h\"", "EOF while parsing a list at line 1 column 7", "", true},
  };
  expect_refusals(cases);
}

TEST(JsonReader, RefusesNestingBeyondTheLimit) {
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  auto r = parse_text(deep);
  ASSERT_FALSE(r.has_value());
  // This limit trips on 10000 levels, with a message of its own distinct from the TooDeep one.
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

TEST(JsonReader, KeepsDuplicateMapKeysLastWins) {
  struct M {
    std::map<std::string, std::string> m;
  };
  // A string_map keeps the last value of a repeated key. Record members refuse a repeat as a
  // duplicate field.
  const auto reader = Record<M>("struct M").optional("m", &M::m, string_map(string_value())).reader();
  auto r = read_text(R"({"m": {"k": "1", "k": "2"}})", reader);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->m.at("k"), "2");
}

}  // namespace
}  // namespace zolvar::infra::json
