/*
 * Checks that ChatTokenPayloads, made once per conversation id, gives for each token text that is
 * byte for byte the serialisation of a fresh Json object holding the id, every token so far
 * joined, and that token. next() both appends and returns the text, while append(),
 * escaped_piece() and payload() add pieces without producing one. The inputs cover escapes,
 * control bytes, multi-byte UTF-8 and ill-formed sequences.
 */
#include "commands/chat/token_payload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infra/json.hpp"
#include "shell/app_handle.hpp"

namespace zolvar::commands::chat {
namespace {

// The payload as it was written before: a Json object serialised whole.
std::string serialised_whole(const std::string& id, const std::string& full, const std::string& token) {
  // The reference is built from scratch for each token, so any drift in escaping or key order
  // between the two paths fails the comparison.
  Json payload = Json::object();
  payload["conversationId"] = id;
  payload["fullContent"] = full;
  payload["token"] = token;
  return shell::event_payload_text(payload);
}

TEST(ChatTokenPayloads, EveryPayloadIsTheBytesOfTheWholeObject) {
  // The ids cover an empty one, one needing quote, backslash and newline escapes plus UTF-8, and
  // one holding a stray 0xff byte.
  const std::vector<std::string> ids = {"0b5e5b39-9a5c-4d6e-8f3a-2b1c9d8e7f60", "", "c\"1\\\n\xc3\xa9", "bad\xff"};
  const std::vector<std::string> tokens = {
      "Hel",
      "lo",
      "",
      " \"quoted\"",
      "\\",
      "\n\r\t\b\f",
      std::string("\x00\x01\x1f\x7f", 4),
      "w\xc3\xb6rld",
      "\xe4\xb8\xad",
      "\xf0\x9f\x98\x80",
      "\xe2\x80\xa8",
      "</script>",
      " ",
      // ill-formed pieces, each whole in itself
      "\xff",
      "x\xc0\xaf",
      "\xed\xa0\x80",
      "a\xc3",
      "b",
  };
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    ChatTokenPayloads payloads(id);
    std::string full;
    for (const auto& token : tokens) {
      full += token;
      // ASSERT stops at the first mismatch, and the message gives how many content bytes had been
      // joined by then.
      ASSERT_EQ(payloads.next(token), serialised_whole(id, full, token)) << "after " << full.size() << " bytes";
    }
  }
}

TEST(ChatTokenPayloads, LongReplyStaysExact) {
  ChatTokenPayloads payloads("c");
  std::string full;
  std::string last;
  // Every seventh token (i divisible by 7) adds quote and newline escapes; the last, i = 2999,
  // leaves 3 after dividing by 7, so it is " w\xc3\xb6rd".
  for (int i = 0; i < 3000; ++i) {
    const std::string token = i % 7 == 0 ? "\"q\"\n" : " w\xc3\xb6rd";
    full += token;
    last = payloads.next(token);
  }
  EXPECT_EQ(last, serialised_whole("c", full, " w\xc3\xb6rd"));
  // Parsing the text back shows the joined content survives a round trip as well as matching byte
  // for byte.
  EXPECT_EQ(Json::parse(last)["fullContent"], full);
}

TEST(ChatTokenPayloads, PiecesAppendedWithoutPayloadsStillMakeTheWholeOne) {
  ChatTokenPayloads payloads("c");
  const std::vector<std::string> tokens = {"a", "\n", "\xc3\xa9", "\"b\""};
  for (const auto& token : tokens) payloads.append(token);
  // escaped_piece() is the last appended token in escaped form only: "b" in quotes becomes \"b\".
  EXPECT_EQ(payloads.escaped_piece(), R"(\"b\")");
  EXPECT_EQ(payloads.payload(), serialised_whole("c", "a\n\xc3\xa9\"b\"", "\"b\""));
  // next() after plain appends carries on from the content they built.
  EXPECT_EQ(payloads.next("!"), serialised_whole("c", "a\n\xc3\xa9\"b\"!", "!"));
}

}  // namespace
}  // namespace zolvar::commands::chat
